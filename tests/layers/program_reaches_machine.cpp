// The program reaches the machine only through the services.
#include "platform/machine/machine.h"
