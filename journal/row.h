#pragma once
// What the journal keeps, whichever store holds it: a row a transfer, looked up by a key of its
// own so that the row written at the start and the one completed at the end are the same row
// in any store, however many servers write there; and the state of each line, which every
// server writes and any server reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kald::journal {

// A row's direction: a transfer's, or an action taken on a machine's programs or sends, which
// moves nothing on the line (a release or a rejection of a program held for review, a send
// paused, resumed or cancelled) and which no count of transfers counts.
inline constexpr std::string_view kTransferDirections[] = {"send", "receive"};
inline constexpr std::string_view kActionDirections[] = {"release", "reject", "pause", "resume", "cancel"};
bool IsActionDirection(std::string_view direction);

struct Row {
    std::int64_t id = 0;                     // as the store numbered it; 0 before it is written
    std::string key = {};                    // unique across servers and processes
    std::optional<std::string> server = {};  // the server that ran it; none in older rows
    std::string started = {};                // UTC, ISO 8601, to the millisecond
    std::optional<std::string> ended = {};
    std::string direction = {};  // one of kTransferDirections or kActionDirections
    std::string port = {};
    std::string settings = {};
    std::optional<std::string> machine = {};
    std::string hostPath = {};
    std::string dosName = {};
    std::int64_t lineBytes = 0;
    std::int64_t programBytes = 0;
    std::int64_t blocks = 0;
    std::optional<std::string> sha256 = {};
    std::int64_t parityFaults = 0;
    std::string parityBlocks = {};  // the first faults' block numbers, comma-separated
    std::int64_t lineErrors = 0;
    std::optional<std::string> result = {};  // empty while unfinished
    std::optional<std::string> fromBlock = {};  // a send restarted from a block: "N1020"
    // Who asked for it: a web view's user, or the local user of a kald queue or kald review;
    // none for what the menu, a subcommand or a control's own request started, and in older rows.
    std::optional<std::string> by = {};
};

// Which rows are asked for: newest first, each given filter narrowing them.
struct Query {
    std::optional<std::string> machine = {};
    std::optional<std::string> program = {};    // a part of the DOS name or the host path
    std::optional<std::string> direction = {};  // as Row's
    std::optional<std::string> result = {};     // "done", "error" (any number), "error 57", "unfinished"...
    std::optional<std::string> since = {};      // started at or after: a time or a day, "2027-01-02"
    std::optional<std::string> until = {};      // started before
    std::optional<std::string> sha256 = {};     // the transfers of one version of a program
    std::optional<std::int64_t> limit = {};     // empty: all of them
    std::int64_t offset = 0;                    // rows of the newest skipped: the page
};

struct Page {
    std::vector<Row> rows = {};
    // Rows of this host that wait for the database and are not among them yet: the journal is
    // behind by as many.
    std::int64_t waiting = 0;
};

struct LineState {
    std::string server = {};
    std::string machine = {};
    std::string state = {};    // JSON text, as the server that runs the line writes it
    std::string updated = {};  // UTC, as the rows' times
};

}  // namespace kald::journal
