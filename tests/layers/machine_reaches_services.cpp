// The machine knows nothing of the services built on it.
#include "platform/console.h"
