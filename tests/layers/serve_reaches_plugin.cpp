// A plugin is loaded only by the process that needs it: the server reaches its code through
// the interface it implements, never through its own header.
#include "postgres/postgres_store.h"
