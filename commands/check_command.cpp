// kald check: what the control may reject, file by file.

#include <iostream>

#include "program/check.h"
#include "commands/commands.h"
#include "commands/program_file.h"
#include "commands/report.h"

namespace kald::commands {

// The exit status holds one value for the whole list. Findings set 3 only while it is still 0,
// whereas an unreadable file overwrites it: a program with findings, then a missing file, ends
// with 53, not 3.
int Check(const host::Options& o) {
    int status = 0;
    for (const std::string& file : o.files) {
        const CheckedFile program = CheckProgramFile(file, o.maxBlock);
        if (!program.report) {
            Say("check: \"" + file + "\": " + program.why);
            status = program.status;
            continue;
        }
        const app::CheckReport& report = *program.report;
        std::cout << (o.json ? CheckJson(file, report) : CheckText(file, report));
        if (!report.findings.empty() && status == 0) status = 3;
    }
    return status;
}

}  // namespace kald::commands
