// kald check: what the control may reject, file by file.

#include <iostream>

#include "app/check.h"
#include "app/commands/commands.h"
#include "app/commands/program_file.h"
#include "app/commands/report.h"

namespace kald::commands {

int Check(const host::Options& o) {
    int status = 0;
    for (const std::string& file : o.files) {
        const ProgramFile program = ReadProgramFile(file);
        if (!program.text) {
            Say("check: \"" + file + "\": " + program.why);
            // The last unreadable file decides the status, even over earlier findings: findings in
            // the first file and a missing second end in 53. The files after it are still checked.
            status = program.status;
            continue;
        }
        const app::CheckReport report = app::CheckProgram(*program.text, o.maxBlock);
        std::cout << (o.json ? CheckJson(file, report) : CheckText(file, report));
        // Set only while the status is 0, so findings never hide a read failure.
        if (!report.findings.empty() && status == 0) status = 3;
    }
    return status;
}

}  // namespace kald::commands
