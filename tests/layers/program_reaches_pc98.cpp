// The program reaches the PC-98 stand-in only through the services.
#include "pc98/pc98.h"
