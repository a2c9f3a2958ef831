// The PC-98 stand-in knows nothing of the services built on it.
#include "services/console.h"
