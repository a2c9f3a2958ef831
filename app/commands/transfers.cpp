// kald send and kald receive: the menu's transfers, from a script.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <utility>
#include <vector>

#include "app/check.h"
#include "app/commands/commands.h"
#include "app/commands/program_file.h"
#include "app/commands/report.h"
#include "app/commands/session.h"
#include "platform/errors.h"

namespace kald::commands {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

}  // namespace

int Send(const host::Options& o, const station::Line& line, TransferWatcher* journal) {
    // Every file is read and checked before the line is opened for any of them.
    std::vector<std::pair<std::string, std::string>> files;  // as named, and as the program names it
    bool refused = false;
    for (const std::string& file : o.files) {
        const ProgramFile program = ReadProgramFile(file);
        if (!program.text) {
            Say("send: " + Quoted(file) + ": " + program.why);
            return program.status;
        }
        const app::CheckReport report = app::CheckProgram(*program.text);
        if (!report.findings.empty()) {
            std::cerr << CheckText(file, report);
            refused = refused || !o.force;
        }
        auto dos = DosName(file);
        if (!dos) {
            Say("send: " + Quoted(file) + ": the path has a name that KALD cannot give in Shift-JIS");
            return err::BadFileName;
        }
        files.emplace_back(file, std::move(*dos));
    }
    if (refused) {
        Say("send: nothing sent: the check found what the control may reject (--force sends it all the same)");
        return 3;
    }
    Session session(o, line, journal);
    return session.Run([&](app::Program& program) {
        for (const auto& [file, dos] : files) {
            session.Name(file);
            program.SendProgram(dos);
        }
    });
}

int Receive(const host::Options& o, const station::Line& line, TransferWatcher* journal) {
    const std::string file = o.files.front();
    const std::string partial = file + ".partial";
    std::error_code ec;
    if (fs::exists(fs::symlink_status(file, ec)) && !o.force) {
        Say("receive: " + Quoted(file) + " exists: --force replaces it");
        return err::FileAlreadyExists;
    }
    const auto dos = DosName(partial);
    if (!dos) {
        Say("receive: " + Quoted(file) + ": the path has a name that KALD cannot give in Shift-JIS");
        return err::BadFileName;
    }
    // A partial file of an earlier try is this command's own: what it held was told then.
    fs::remove(partial, ec);

    Session session(o, line, journal);
    session.Name(file);
    if (o.timeoutSeconds)
        session.Port().SetSilenceLimit(std::chrono::milliseconds(std::llround(*o.timeoutSeconds * 1000)));
    bool whole = false;
    const int status = session.Run([&](app::Program& program) { whole = program.ReceiveProgram(*dos); });

    if (status == 0 && whole) {
        fs::rename(partial, file, ec);
        if (!ec) {
            // The journal keeps the name the program is kept by.
            std::error_code where;
            const fs::path kept = fs::absolute(file, where);
            if (!where) session.Watch().Moved(kept.string());
            return 0;
        }
        Say("receive: the program is in " + Quoted(partial) + ": it cannot take the place of " + Quoted(file) + ": " +
            ec.message());
        return err::PathAccessError;
    }
    const auto size = fs::file_size(partial, ec);
    const bool recorded = !ec && size > 0;
    if (recorded) {
        Say("receive: the program did not come to its second '%': what came is in " + Quoted(partial));
    } else {
        fs::remove(partial, ec);
        if (status == 0) {
            std::ostringstream seconds;
            seconds << *o.timeoutSeconds;
            Say("receive: nothing came in " + seconds.str() + " s of silence");
        }
    }
    // The reception was given up: only --timeout gives one up here, there is no operator.
    return status == 0 ? 4 : status;
}

}  // namespace kald::commands
