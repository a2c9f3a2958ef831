// The machine knows nothing of the host that implements its interfaces.
#include "platform/host/signals.h"
