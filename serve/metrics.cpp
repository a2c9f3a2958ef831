/*
 * Turns server events into running figures for each line and renders them as Prometheus text.
 * Heard updates a line's record under the mutex, passing what happened to Count; Text takes the
 * same mutex and writes the records out. Time in a state is added up only when the next state
 * event comes, so Text adds the span still open. A removed line's record is dropped, and its
 * figures start from 0 if the name comes back.
 */
#include "serve/metrics.h"

#include <chrono>
#include <cstdio>

namespace kald::serve {

namespace {

// A pause with no holder named counts for nobody, and the operator's own pause is not the NC's.
bool HeldByNc(LineStatus state, const std::optional<Holder>& holder) {
    return state == LineStatus::Paused && holder && *holder != Holder::Operator;
}

// A label's value as the format quotes it.
std::string Quoted(const std::string& value) {
    std::string text = "\"";
    // A quote in a machine's name would otherwise end the label early and spoil the scrape: a"b is
    // written "a\"b", and a line break becomes a backslash and an n.
    for (const char c : value) {
        if (c == '\\' || c == '"') text += '\\';
        if (c == '\n') text += "\\n";
        else text += c;
    }
    return text + '"';
}

std::string Number(double value) {
    // Three decimals, so 1.5 gives "1.500"; snprintf cuts at the buffer's end rather than run over
    // it.
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", value);
    return text;
}

}  // namespace

// Changes the record without locking: Heard calls it with the mutex held.
void Metrics::Count(PerLine& line, const Happening& h) {
    using W = Happening::What;
    switch (h.what) {
    case W::Received:
        line.received += h.bytes;
        ++line.filed;
        ++line.transfers[{"receive", "done"}];
        break;
    case W::Failed:
        // The bytes of a failed reception count as well, so the received total can be more than
        // what was filed.
        line.received += h.bytes;
        ++line.failed;
        ++line.transfers[{"receive", "error"}];
        break;
    case W::Sent:
        line.sent += h.bytes;
        ++line.transfers[{"send", "done"}];
        break;
    case W::Answered:
    case W::NotFound:
        // An answer goes out as a send, whether it holds what was asked for or says that it is not
        // there: both add to the bytes sent and to send/done, then each to its own counter.
        line.sent += h.bytes;
        ++(h.what == W::Answered ? line.answered : line.notFound);
        ++line.transfers[{"send", "done"}];
        break;
    // One happening can report several faults, so their number is added, not 1.
    case W::Parity: line.parity += h.faults; break;
    case W::Review: break;
    }
}

void Metrics::Heard(const ServerEvent& event) {
    const Line& l = event.line;
    const std::lock_guard lock(mutex_);
    // Tested before the lookup below, which would make the erased record anew.
    if (l.state.state == LineStatus::Removed) {
        lines_.erase(l.name);
        return;
    }
    // The first event of a line makes its record, with the state Opening and no since.
    PerLine& line = lines_[l.name];
    switch (event.kind) {
    case ServerEvent::Kind::State: {
        const auto now = clock_.Now();
        // With no since there has been no state event yet, and so no span to close. The span that
        // ends now belongs to the old state and holder, so it is added before they are
        // overwritten: down at 10 s and idle at 25 s adds 15 to down. A second event with the same
        // state only splits the span, and the sum stays the same.
        if (line.since != Clock::TimePoint{}) {
            const double seconds = std::chrono::duration<double>(now - line.since).count();
            if (line.state == LineStatus::Down) line.down += seconds;
            if (HeldByNc(line.state, line.holder)) line.held += seconds;
        }
        line.state = l.state.state;
        line.holder = l.state.pausedBy;
        line.since = now;
        // Copied, not counted: the line keeps the total itself.
        line.restarts = l.restarts;
        break;
    }
    // An event of this kind must carry its happening.
    case ServerEvent::Kind::Happened: Count(line, *event.happening); break;
    case ServerEvent::Kind::SendEnded:
        // A send that ended well is counted as sent, with its bytes.
        if (event.result != SendResult::Done) ++line.transfers[{"send", std::string(NameOf(event.result))}];
        break;
    case ServerEvent::Kind::Down:
    case ServerEvent::Kind::Up: break;
    }
}

std::string Metrics::Text() const {
    std::string out;
    // The two lines that head a metric, written once before its samples.
    const auto family = [&](const char* name, const char* type, const char* help) {
        out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n";
    };
    // Read before the lock: the spool is a file, and the supervisor's thread must not wait on it.
    const std::int64_t spooled = spooled_ ? spooled_() : 0;
    const std::lock_guard lock(mutex_);
    // Taken once, so the open spans of all lines end at the same moment.
    const auto now = clock_.Now();
    const auto labels = [&](const std::string& machine) {
        return "machine=" + Quoted(machine) + ",server=" + Quoted(server_);
    };
    const auto each = [&](const char* name, const char* type, const char* help, auto value) {
        family(name, type, help);
        for (const auto& [machine, line] : lines_) out += std::string(name) + "{" + labels(machine) + "} " + value(line) + "\n";
    };
    const auto whole = [](std::int64_t n) { return std::to_string(n); };
    // Seconds since the last state event, or 0 for a line that has had none.
    const auto open = [&](const PerLine& line) {
        return line.since == Clock::TimePoint{} ? 0.0 : std::chrono::duration<double>(now - line.since).count();
    };

    // Each line gets a sample for every state but Removed, 1 for the present one and 0 for the
    // others, so that a state just left reads 0 instead of vanishing.
    family("kald_line_state", "gauge", "Whether the line is in the state (1) or not (0).");
    for (const auto& [machine, line] : lines_)
        for (const auto& [state, word] : kLineStatusNames)
            if (state != LineStatus::Removed)
                out += "kald_line_state{" + labels(machine) + ",state=" + Quoted(std::string(word)) + "} " +
                       (line.state == state ? "1" : "0") + "\n";
    each("kald_received_bytes_total", "counter", "Bytes of programs received.", [&](const PerLine& l) { return whole(l.received); });
    each("kald_sent_bytes_total", "counter", "Bytes of programs sent.", [&](const PerLine& l) { return whole(l.sent); });
    // A direction and result appear once the first such transfer has ended, not as a 0 before it.
    family("kald_transfers_total", "counter", "Transfers ended, by direction and result.");
    for (const auto& [machine, line] : lines_)
        for (const auto& [key, n] : line.transfers)
            out += "kald_transfers_total{" + labels(machine) + ",direction=" + Quoted(key.first) +
                   ",result=" + Quoted(key.second) + "} " + whole(n) + "\n";
    each("kald_programs_filed_total", "counter", "Programs received and filed under their number.",
         [&](const PerLine& l) { return whole(l.filed); });
    each("kald_failed_files_total", "counter", "Receptions that failed, kept as FAILED- files.",
         [&](const PerLine& l) { return whole(l.failed); });
    each("kald_requests_answered_total", "counter", "Requests answered with a program or the listing.",
         [&](const PerLine& l) { return whole(l.answered); });
    each("kald_not_found_answers_total", "counter", "Requests answered that what they asked for is not there.",
         [&](const PerLine& l) { return whole(l.notFound); });
    // With 12 s held in closed spans and a hold by the NC begun 3.5 s ago this gives "15.500". The
    // next state event moves the open part into held, so the counter neither drops nor counts it
    // twice.
    each("kald_held_by_nc_seconds_total", "counter", "Seconds a send was held by the NC (DC3 or CTS).",
         [&](const PerLine& l) { return Number(l.held + (HeldByNc(l.state, l.holder) ? open(l) : 0)); });
    each("kald_down_seconds_total", "counter", "Seconds the line was down.",
         [&](const PerLine& l) { return Number(l.down + (l.state == LineStatus::Down ? open(l) : 0)); });
    each("kald_restarts_total", "counter", "Times the line's station was started again.",
         [&](const PerLine& l) { return whole(l.restarts); });
    each("kald_parity_faults_total", "counter", "Characters received with a parity fault.",
         [&](const PerLine& l) { return whole(l.parity); });
    // Written without a spool too, as 0.
    family("kald_journal_spooled_rows", "gauge", "Journal rows waiting for the database.");
    out += "kald_journal_spooled_rows{server=" + Quoted(server_) + "} " + whole(spooled) + "\n";
    family("kald_build_info", "gauge", "The build of kald that serves.");
    out += "kald_build_info{server=" + Quoted(server_) + ",version=" + Quoted(version_) + "} 1\n";
    return out;
}

}  // namespace kald::serve
