#include "app/program.h"

namespace kald::app {

// Sending needs the file selection dialog; until it is there the choice comes straight
// back to the menu, which draws itself afresh.
void Program::SendToNc() {}

}  // namespace kald::app
