// The program's own way down: the services, and the leaf.
#include "base/sjis.h"
#include "services/services.h"
