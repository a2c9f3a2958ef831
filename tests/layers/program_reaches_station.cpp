// The program is run on a station; it never reaches up to the one that wires it.
#include "station/station.h"
