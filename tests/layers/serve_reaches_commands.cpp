// The server runs stations; it never reaches up to the subcommands beside it.
#include "commands/commands.h"
