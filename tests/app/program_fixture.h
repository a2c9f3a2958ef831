#pragma once
// The whole program on the scripted machine of the services tests.

#include "app/program.h"
#include "support/services_fixture.h"

namespace kald::testing {

class ProgramTest : public ServicesTest {
protected:
    // Runs the program from its start; the script sees the screen at every poll for keys.
    int Run(FakeTerminal::Script script) {
        return RunServices(std::move(script), [](Services& services) -> Body {
            auto program = std::make_shared<app::Program>(services);
            return [program] { program->StartUp(); };
        });
    }
};

}  // namespace kald::testing
