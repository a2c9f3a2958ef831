// The PC-98 stand-in knows nothing of the host that implements its interfaces.
#include "host/signals.h"
