// kald send and kald receive: the menu's transfers, from a script.

#include <chrono>
#include <cmath>
#include <filesystem>
#include <iostream>
#include <optional>
#include <sstream>
#include <utility>
#include <vector>

#include "program/check.h"
#include "commands/commands.h"
#include "commands/program_file.h"
#include "commands/report.h"
#include "commands/session.h"
#include "services/errors.h"

namespace kald::commands {

namespace fs = std::filesystem;

namespace {

std::string Quoted(const std::string& path) { return "\"" + path + "\""; }

// Why what stands at a reception's name must not be replaced by it, with the status that
// says so; nothing when the name is free, or holds a regular file and --force is given.
// Only a regular file is replaced: a rename over a device, a FIFO or a directory would put
// the program where the system, or another program, expects something else.
std::optional<std::pair<int, std::string>> Unreplaceable(const std::string& file, bool force) {
    std::error_code ec;
    const fs::file_status at = fs::symlink_status(file, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return std::pair{err::PathAccessError, ": " + ec.message()};
    if (!fs::exists(at)) return std::nullopt;
    if (!force) return std::pair{err::FileAlreadyExists, " exists: --force replaces it"};
    const fs::file_status target = fs::status(file, ec);
    if (!fs::is_regular_file(target))
        return std::pair{err::PathAccessError, " is not a regular file: --force replaces only a regular file"};
    return std::nullopt;
}

}  // namespace

int Send(const host::Options& o, const station::Line& line, TransferWatcher* journal) {
    // Every file is read and checked before the line is opened for any of them.
    std::vector<std::pair<std::string, std::string>> files;  // as named, and as the program names it
    bool refused = false;
    for (const std::string& file : o.files) {
        const CheckedFile program = CheckProgramFile(file);
        if (!program.report) {
            Say("send: " + Quoted(file) + ": " + program.why);
            return program.status;
        }
        const app::CheckReport& report = *program.report;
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
    // A line that cannot be set up ends the send before its first file: the summary names
    // that file, as it would had the line failed on it.
    session.Name(files.front().first);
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
    if (const auto refused = Unreplaceable(file, o.force)) {
        Say("receive: " + Quoted(file) + refused->second);
        return refused->first;
    }
    const auto dos = DosName(partial);
    if (!dos) {
        Say("receive: " + Quoted(file) + ": the path has a name that KALD cannot give in Shift-JIS");
        return err::BadFileName;
    }
    // A partial file of an earlier try is this command's own: what it held was told then.
    // Anything else at that name (a directory, a FIFO, a device) is somebody else's.
    std::error_code ec;
    const fs::file_status earlier = fs::symlink_status(partial, ec);
    if (fs::exists(earlier) && !fs::is_regular_file(earlier) && !fs::is_symlink(earlier)) {
        Say("receive: " + Quoted(partial) + " is not a regular file: only a partial file of an earlier try is removed");
        return err::PathAccessError;
    }
    fs::remove(partial, ec);

    Session session(o, line, journal);
    session.Name(file);
    // The reception is done when its program has its name, not before.
    session.Watch().EndWhenNamed(true);
    if (o.timeoutSeconds)
        session.Port().SetSilenceLimit(std::chrono::milliseconds(std::llround(*o.timeoutSeconds * 1000)));
    bool whole = false;
    const int status = session.Run([&](app::Program& program) { whole = program.ReceiveProgram(*dos); });

    if (status == 0 && whole) {
        // What stands at the name may have changed while the program came.
        auto refused = Unreplaceable(file, o.force);
        if (!refused && !o.force) {
            // A link is made only where nothing is: what came to be there since the look above
            // is not replaced either. A file system without links is given the rename.
            fs::create_hard_link(partial, file, ec);
            if (ec == std::errc::file_exists) refused = {err::FileAlreadyExists, " exists: --force replaces it"};
            else if (!ec) fs::remove(partial, ec);
        }
        if (!refused && (o.force || ec)) {
            fs::rename(partial, file, ec);
            if (ec) refused = {err::PathAccessError, ": it cannot take its place: " + ec.message()};
        }
        if (!refused) {
            // The journal keeps the name the program is kept by.
            std::error_code where;
            const fs::path kept = fs::absolute(file, where);
            session.Watch().Moved(where ? file : kept.string());
            return 0;
        }
        session.Watch().NotMoved(refused->first);
        Say("receive: the program is in " + Quoted(partial) + ": " + Quoted(file) + refused->second);
        return refused->first;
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
