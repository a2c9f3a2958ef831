#include "serve/recording.h"

#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <random>
#include <vector>

#include "base/utc.h"
#include "journal/journal.h"
#include "serve/filing.h"
#include "services/transfer_watch.h"

namespace kald::serve {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPrefix = "KR";
constexpr std::string_view kSuffix = ".TMP";
// The one name every reception shared before each had its own.
constexpr std::string_view kShared = "KALDRECV.TMP";

bool IsHex(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); }

// The journal's row of the recording, left open by the station that made it, closed now.
// The recording's name is the station's own and unique, so it finds its row alone.
void CloseRow(journal::Store& store, const std::string& leaf, const std::string& result, const fs::path& kept,
              std::uint64_t bytes, const std::function<void(const std::string&)>& tell) {
    std::string why;
    journal::Query query;
    query.program = leaf;
    query.result = "unfinished";
    const auto page = store.List(query, &why);
    if (!page) {
        tell("the journal's row of " + leaf + " could not be read: " + why);
        return;
    }
    for (journal::Row row : page->rows) {
        if (fs::path(row.hostPath).filename() != leaf && row.dosName != leaf) continue;
        row.ended = UtcNow(UtcForm::kMillis);
        row.result = result;
        row.programBytes = static_cast<std::int64_t>(bytes);
        row.hostPath = kept.empty() ? std::string() : kept.string();
        row.dosName = kept.empty() ? row.dosName : kept.filename().string();
        if (store.Write(row, &why) == journal::Written::No)
            tell("the journal's row of " + leaf + " could not be closed: " + why);
    }
}

// The send's row, left open by the station that sent the file. Its host path is the file's
// own (a queued send's is a copy of its own), so it finds its row alone; an answer made for a
// request is kept nowhere and names no file, and is left as it is.
void CloseSendRow(journal::Store& store, const fs::path& sent, const std::string& result,
                  const std::function<void(const std::string&)>& tell) {
    if (sent.filename() == kAnswerFile) return;
    std::string why;
    journal::Query query;
    query.program = sent.filename().string();
    query.direction = "send";
    query.result = "unfinished";
    const auto page = store.List(query, &why);
    if (!page) {
        tell("the journal's row of the send of " + sent.string() + " could not be read: " + why);
        return;
    }
    for (journal::Row row : page->rows) {
        if (row.hostPath != sent.string()) continue;
        row.ended = UtcNow(UtcForm::kMillis);
        row.result = result;
        if (store.Write(row, &why) == journal::Written::No)
            tell("the journal's row of the send of " + sent.string() + " could not be closed: " + why);
    }
}

}  // namespace

std::string NewRecordingName(const fs::path& folder) {
    static std::mt19937 draw{std::random_device{}()};
    for (;;) {
        char name[16];
        std::snprintf(name, sizeof name, "KR%06X.TMP", static_cast<unsigned>(draw() & 0xFFFFFF));
        std::error_code ec;
        if (!fs::exists(fs::symlink_status(folder / name, ec))) return name;
    }
}

bool IsRecordingName(std::string_view leaf) {
    if (leaf == kShared) return true;
    if (leaf.size() != kPrefix.size() + 6 + kSuffix.size() || !leaf.starts_with(kPrefix) || !leaf.ends_with(kSuffix))
        return false;
    for (char c : leaf.substr(kPrefix.size(), 6))
        if (!IsHex(c)) return false;
    return true;
}

bool HoldsProgram(std::string_view tape) {
    for (const char c : tape) {
        switch (c) {
        case '\0': case '%': case ' ': case '\t': case '\r': case '\n': case '\x7F': case '\x1A': continue;
        default: return true;
        }
    }
    return false;
}

std::string EndedResult(int waitStatus) {
    if (WIFSIGNALED(waitStatus)) return ResultText(TransferResult::Signal, WTERMSIG(waitStatus));
    if (WIFEXITED(waitStatus) && WEXITSTATUS(waitStatus) > 128)
        return ResultText(TransferResult::Signal, WEXITSTATUS(waitStatus) - 128);
    return ResultText(TransferResult::GivenUp, 0);
}

void KeepLeftRecordings(const fs::path& folder, const std::string& result, const journal::StorePlace& journal,
                        const std::function<void(const std::string&)>& tell) {
    std::vector<fs::path> left;
    std::error_code ec;
    for (auto it = fs::directory_iterator(folder, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
        if (IsRecordingName(it->path().filename().string()) && it->is_regular_file()) left.push_back(it->path());
    // A station that ended in a send leaves the link it sent through, to the file it sent.
    const fs::path sendLink = folder / kSendLink;
    std::error_code linkError;
    const fs::path sent = fs::read_symlink(sendLink, linkError);
    if (left.empty() && linkError) return;
    std::unique_ptr<journal::Store> store;
    if (!journal.where.empty()) {
        std::string why;
        store = journal::OpenStore(journal, true, &why);
        if (!store) tell("the journal cannot be opened to close a row: " + why);
    }
    if (!linkError) {
        if (store) CloseSendRow(*store, sent, result, tell);
        fs::remove(sendLink, linkError);
    }
    for (const fs::path& recording : left) {
        const std::string leaf = recording.filename().string();
        std::string tape;
        {
            std::ifstream in(recording, std::ios::binary);
            tape.assign(std::istreambuf_iterator<char>(in), {});
        }
        fs::path kept;
        if (HoldsProgram(tape)) {
            try {
                kept = fs::absolute(FileAs(folder, FailedName(std::chrono::system_clock::now()), recording));
                tell("a reception cut short (" + result + "): kept as " + kept.filename().string() + " (" +
                     std::to_string(tape.size()) + " bytes)");
            } catch (const fs::filesystem_error& e) {
                tell("a reception cut short (" + result + ") could not be kept: " + e.what());
                continue;
            }
        } else {
            std::error_code ignored;
            fs::remove(recording, ignored);
        }
        if (store) CloseRow(*store, leaf, result, kept.lexically_normal(), tape.size(), tell);
    }
}

}  // namespace kald::serve
