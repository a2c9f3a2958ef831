/*
 * Turns commands, events, queue requests, answers and shared line states into JSON text and back.
 * Each Encode builds an object and passes it to Dump. Each DecodeX function gives Decode a lambda
 * that picks the fields out with the small readers here; what they throw becomes an empty result
 * with the reason in why. The word tables serve both directions, so writer and reader agree on the
 * words. Fields a reader does not know are ignored, while a known one of the wrong type mostly
 * refuses the whole message.
 */
#include "serve/protocol.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

namespace kald::serve {

namespace {

using nlohmann::json;

// Why a message is refused; thrown only between the readers here and Decode below.
struct Bad {
    std::string why;
};

// Lists a table's words for a refusal, in the table's order: kFlows gives "none, xon-xoff or
// rts-cts".
template <typename E, std::size_t N>
std::string Choices(const std::array<std::pair<E, std::string_view>, N>& table) {
    std::string text;
    for (std::size_t i = 0; i < N; ++i) {
        if (i > 0) text += i + 1 == N ? " or " : ", ";
        text += table[i].second;
    }
    return text;
}

std::string Quoted(const char* key) { return std::string("\"") + key + "\""; }

// The reference points into j, which must outlive it. A null counts as present here and is left to
// the caller's check of its type.
const json& Field(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end()) throw Bad{"no " + Quoted(key)};
    return *it;
}
// Null is taken as absent. A field that is not required gives an empty string when absent, but one
// of another type is refused all the same. An empty string passes even where the field is
// required, so callers that need more test for it.
std::string Text(const json& j, const char* key, bool required = true) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) {
        if (required) throw Bad{"no " + Quoted(key)};
        return {};
    }
    if (!it->is_string()) throw Bad{Quoted(key) + " is not a string"};
    return it->get<std::string>();
}
// A number written with a fraction is refused, even 3.0.
std::int64_t Number(const json& j, const char* key) {
    const json& v = Field(j, key);
    if (!v.is_number_integer()) throw Bad{Quoted(key) + " is not a whole number"};
    return v.get<std::int64_t>();
}
// Only an absent or null field gives none; anything else must pass Number, so "7" in quotes is an
// error and not a missing number.
std::optional<std::int64_t> MaybeNumber(const json& j, const char* key) {
    const auto it = j.find(key);
    if (it == j.end() || it->is_null()) return std::nullopt;
    return Number(j, key);
}
// The bounds, both allowed, make the cast to int lossless; 1000001 is refused.
int SmallNumber(const json& j, const char* key) {
    const std::int64_t n = Number(j, key);
    if (n < -1000000 || n > 1000000) throw Bad{Quoted(key) + " is out of range"};
    return static_cast<int>(n);
}
bool Flag(const json& j, const char* key) {
    const json& v = Field(j, key);
    if (!v.is_boolean()) throw Bad{Quoted(key) + " is not true or false"};
    return v.get<bool>();
}
const json& Array(const json& j, const char* key) {
    const json& v = Field(j, key);
    if (!v.is_array()) throw Bad{Quoted(key) + " is not an array"};
    return v;
}
// Like Array, checks the kind before the caller looks inside, so that a refusal names the field.
const json& Object(const json& j, const char* key) {
    const json& v = Field(j, key);
    if (!v.is_object()) throw Bad{Quoted(key) + " is not an object"};
    return v;
}

// Finds the enum value for a required word. what ends the sentence of the refusal: an unknown "op"
// of "stop" gives "op" "stop" is not, followed by what.
template <typename E, std::size_t N>
E Word(const json& j, const char* key, const std::array<std::pair<E, std::string_view>, N>& table, const char* what) {
    const std::string word = Text(j, key);
    const auto e = NamedIn(table, word);
    // The word is shown as JSON writes it, and not at any length: a refusal stays one line.
    if (!e) throw Bad{Quoted(key) + " " + json(word.substr(0, 40)).dump(-1, ' ', false, json::error_handler_t::replace) +
                      " is not " + what};
    return *e;
}

// Writes none as null instead of leaving the field out; MaybeNumber reads both alike.
json Nullable(const std::optional<std::int64_t>& v) { return v ? json(*v) : json(nullptr); }

json Parse(std::string_view text) {
    // The false turns the parser's exceptions off: bad text comes back as a discarded value, which
    // gets a short reason of its own.
    json j = json::parse(text, nullptr, false);
    if (j.is_discarded()) throw Bad{"not JSON"};
    // The readers look fields up by key, so an array or a bare number is refused here, before any
    // of them runs.
    if (!j.is_object()) throw Bad{"not a JSON object"};
    return j;
}

// Gives one line, as a line break inside a string is escaped. By default dump throws on text that
// is not UTF-8; replace puts a substitute character there, so a file's name in another charset
// cannot stop a message.
std::string Dump(const json& j) { return j.dump(-1, ' ', false, json::error_handler_t::replace); }

// The one place where a refusal is caught. The readers' own Bad gives its why; an exception of the
// JSON library, from a conversion they did not check, gives its what(). why may be null, and is
// left as it was on success.
template <typename T, typename F>
std::optional<T> Decode(std::string_view text, std::string* why, F&& decode) {
    try {
        return decode(Parse(text));
    } catch (const Bad& bad) {
        if (why) *why = bad.why;
    } catch (const json::exception& e) {
        if (why) *why = e.what();
    }
    return std::nullopt;
}

const std::array<std::pair<Command::Op, std::string_view>, 5> kCommandOps = {{
    {Command::Op::Queue, "queue"},
    {Command::Op::Pause, "pause"},
    {Command::Op::Resume, "resume"},
    {Command::Op::Cancel, "cancel"},
    {Command::Op::Setup, "setup"},
}};
const std::array<std::pair<Event::Kind, std::string_view>, 5> kEventKinds = {{
    {Event::Kind::State, "state"},
    {Event::Kind::Queue, "queue"},
    {Event::Kind::Done, "done"},
    {Event::Kind::Log, "log"},
    {Event::Kind::Happened, "happened"},
}};
const std::array<std::pair<Happening::What, std::string_view>, 7> kHappenings = {{
    {Happening::What::Received, "received"},
    {Happening::What::Sent, "sent"},
    {Happening::What::Failed, "failed"},
    {Happening::What::Parity, "parity"},
    {Happening::What::Answered, "answered"},
    {Happening::What::NotFound, "not-found"},
    {Happening::What::Review, "review"},
}};
// Metrics also uses these words, through NameOf, as the result label of sends that did not end
// well, so a change here shows in the figures too.
const std::array<std::pair<SendResult, std::string_view>, 3> kSendResults = {{
    {SendResult::Done, "done"},
    {SendResult::Error, "error"},
    {SendResult::Cancelled, "cancelled"},
}};
// A refused request names these words in this order.
const std::array<std::pair<QueueRequest::Op, std::string_view>, 8> kRequestOps = {{
    {QueueRequest::Op::Queue, "queue"},
    {QueueRequest::Op::List, "list"},
    {QueueRequest::Op::Pause, "pause"},
    {QueueRequest::Op::Resume, "resume"},
    {QueueRequest::Op::Cancel, "cancel"},
    {QueueRequest::Op::Waiting, "waiting"},
    {QueueRequest::Op::Release, "release"},
    {QueueRequest::Op::Reject, "reject"},
}};
const std::array<std::pair<FlowControl, std::string_view>, 3> kFlows = {{
    {FlowControl::None, "none"},
    {FlowControl::XonXoff, "xon-xoff"},
    {FlowControl::RtsCts, "rts-cts"},
}};

// A relative path would depend on the working directory of the process that reads it. The test for
// empty comes first, as front() needs a character.
std::string Absolute(const json& j, const char* key) {
    std::string path = Text(j, key);
    if (path.empty() || path.front() != '/') throw Bad{Quoted(key) + " is not absolute"};
    return path;
}

// The counterpart of SetupOf: a field that is required there and not written here would have every
// setup refused, and one written only here would be ignored.
json SetupJson(const StationSetup& s) {
    const host::MachineProfile& m = s.machine;
    const LineProfile& l = m.line;
    // A braced list of pairs that each begin with a string becomes a JSON object. Parity goes as a
    // text of one letter, since a bare char would be written as a number.
    return {{"machine",
             {{"name", m.name},
              {"port", m.port},
              {"line",
               {{"speed", l.speed ? json(*l.speed) : json(nullptr)},
                {"dataBits", l.dataBits},
                {"parity", std::string(1, l.parity)},
                {"stopBits", l.stopBits},
                {"flow", NameIn(kFlows, l.flow)},
                {"dsr", l.dsr},
                {"leader", l.leader}}},
              {"folder", m.folder},
              {"requestNumber", m.requestNumber},
              {"parityLimit", m.parityLimit},
              {"restartLines", m.restartLines},
              {"review", m.review}}},
            {"journal", s.journal},
            {"spool", s.spool},
            {"server", s.server}};
}

// Reads what SetupJson writes, a little more leniently: port, folder, journal, spool and server
// may be missing and are then empty, while the machine, its name and its line must be there.
StationSetup SetupOf(const json& j) {
    StationSetup s;
    const json& m = Object(j, "machine");
    s.machine.name = Text(m, "name");
    if (s.machine.name.empty()) throw Bad{"\"name\" is empty"};
    s.machine.port = Text(m, "port", false);
    const json& l = Object(m, "line");
    // Absent or null leaves the speed unset; a number must be one that IsLineSpeed accepts.
    if (const auto speed = MaybeNumber(l, "speed")) {
        if (!IsLineSpeed(*speed)) throw Bad{"\"speed\" is not a line's speed"};
        s.machine.line.speed = static_cast<int>(*speed);
    }
    s.machine.line.dataBits = SmallNumber(l, "dataBits");
    const std::string parity = Text(l, "parity");
    // Compared as whole words, so "Even" is refused and front() below is the entire value.
    if (parity != "N" && parity != "E" && parity != "O") throw Bad{"\"parity\" is not N, E or O"};
    s.machine.line.parity = parity.front();
    s.machine.line.stopBits = SmallNumber(l, "stopBits");
    s.machine.line.flow = Word(l, "flow", kFlows, Choices(kFlows).c_str());
    s.machine.line.dsr = Flag(l, "dsr");
    s.machine.line.leader = SmallNumber(l, "leader");
    s.machine.folder = Text(m, "folder", false);
    s.machine.requestNumber = Text(m, "requestNumber");
    s.machine.parityLimit = SmallNumber(m, "parityLimit");
    // One entry that is not a string refuses the whole setup rather than being skipped.
    for (const json& line : Array(m, "restartLines")) {
        if (!line.is_string()) throw Bad{"\"restartLines\" holds what is not a text"};
        s.machine.restartLines.push_back(line.get<std::string>());
    }
    // A setup without the field means no review. A null is refused here, unlike in the optional
    // texts, because Flag takes only true or false.
    s.machine.review = m.contains("review") && Flag(m, "review");
    s.journal = Text(j, "journal", false);
    s.spool = Text(j, "spool", false);
    s.server = Text(j, "server", false);
    return s;
}

}  // namespace

std::string_view NameOf(SendResult result) { return NameIn(kSendResults, result); }
std::string_view NameOf(QueueRequest::Op op) { return NameIn(kRequestOps, op); }
std::string_view NameOf(Happening::What what) { return NameIn(kHappenings, what); }

// The JSON library finds this by its name and signature whenever a LineState is turned into json,
// alone or inside a Line.
void to_json(json& j, const LineState& s) {
    j = {{"state", NameOf(s.state)},
         {"bytes", s.bytes},
         {"total", Nullable(s.total)},
         {"program", s.program},
         {"file", s.file},
         {"pausedBy", s.pausedBy ? json(NameOf(*s.pausedBy)) : json(nullptr)},
         {"since", s.since},
         {"reason", s.reason}};
}

// Called by the library from get<LineState>(). Bad passes through the library up to Decode, so
// such a get belongs inside a Decode.
void from_json(const json& j, LineState& s) {
    if (!j.is_object()) throw Bad{"a line's state is not an object"};
    // Cleared first, so nothing from an earlier value stays behind; only "state" must be there.
    s = {};
    s.state = Word(j, "state", kLineStatusNames, "a line's state");
    s.bytes = j.contains("bytes") ? Number(j, "bytes") : 0;
    s.total = MaybeNumber(j, "total");
    s.program = Text(j, "program", false);
    s.file = Text(j, "file", false);
    // contains comes first, since the [] of a const json needs the key to exist.
    if (j.contains("pausedBy") && !j["pausedBy"].is_null())
        s.pausedBy = Word(j, "pausedBy", kHolderNames, Choices(kHolderNames).c_str());
    s.since = Text(j, "since", false);
    s.reason = Text(j, "reason", false);
}

void to_json(json& j, const QueueItem& item) {
    j = {{"id", item.id}, {"name", item.name}, {"path", item.path}};
    // Left out when empty, which the reader turns back into an empty string.
    if (!item.by.empty()) j["by"] = item.by;
}

void from_json(const json& j, QueueItem& item) {
    if (!j.is_object()) throw Bad{"an item is not an object"};
    // The values follow the order of QueueItem's members. The number and the name are required,
    // the path and by are not.
    item = {Number(j, "id"), Text(j, "name"), Text(j, "path", false), Text(j, "by", false)};
}

void to_json(json& j, const Line& line) {
    j = {{"name", line.name}, {"state", line.state}, {"queue", line.queue}, {"restarts", line.restarts}};
}

// Object and Array check the outer kinds, then get calls the from_json functions above for the
// state and for each item; one bad item refuses the line and the message it came in.
void from_json(const json& j, Line& line) {
    if (!j.is_object()) throw Bad{"a line is not an object"};
    line.name = Text(j, "name");
    line.state = Object(j, "state").get<LineState>();
    line.queue = Array(j, "queue").get<std::vector<QueueItem>>();
    line.restarts = SmallNumber(j, "restarts");
}

std::string Encode(const Command& c) {
    json j = {{"op", NameIn(kCommandOps, c.op)}};
    // Written with any op when set, though DecodeCommand reads it only for queue and cancel.
    if (c.id) j["id"] = *c.id;
    if (c.op == Command::Op::Queue) {
        j["path"] = c.path;
        j["name"] = c.name;
        if (!c.by.empty()) j["by"] = c.by;
    }
    if (c.op == Command::Op::Setup) j["setup"] = SetupJson(c.setup);
    return Dump(j);
}

std::string Encode(const Event& e) {
    json j = {{"ev", NameIn(kEventKinds, e.kind)}};
    switch (e.kind) {
    // The state's fields go beside "ev" in the same object, where DecodeEvent looks for them.
    // update overwrites a key that is already there, so no field of a LineState may be called
    // "ev".
    case Event::Kind::State: j.update(json(e.state)); break;
    case Event::Kind::Queue: j["items"] = e.items; break;
    case Event::Kind::Done:
        j.update({{"id", e.id}, {"result", NameOf(e.result)}, {"reason", e.reason}});
        break;
    case Event::Kind::Log: j["text"] = e.text; break;
    // All the fields are written, empty or 0 too, as DecodeEvent requires each of them.
    case Event::Kind::Happened: {
        const Happening& h = e.happening;
        j.update({{"what", NameOf(h.what)}, {"program", h.program}, {"file", h.file}, {"bytes", h.bytes},
                  {"sha256", h.sha256}, {"faults", h.faults}, {"reason", h.reason}});
        break;
    }
    }
    return Dump(j);
}

// A list and a waiting request concern no single machine. Encode and DecodeRequest both ask these
// two functions, so they agree on which fields go with an op.
bool ForAMachine(QueueRequest::Op op) { return op != QueueRequest::Op::List && op != QueueRequest::Op::Waiting; }
bool ForAProgram(QueueRequest::Op op) { return op == QueueRequest::Op::Release || op == QueueRequest::Op::Reject; }

std::string Encode(const QueueRequest& r) {
    json j = {{"op", NameOf(r.op)}};
    if (ForAMachine(r.op)) j["machine"] = r.machine;
    if (ForAProgram(r.op)) j["program"] = r.program;
    if (r.op == QueueRequest::Op::Queue) j["path"] = r.path;
    // Sent with any op when set; DecodeRequest takes it from a cancel alone.
    if (r.id) j["id"] = *r.id;
    if (!r.by.empty()) j["by"] = r.by;
    return Dump(j);
}

std::string Encode(const QueueAnswer& a) {
    json j = {{"ok", a.ok}};
    if (!a.ok) j["error"] = a.error;
    if (a.missing) j["missing"] = true;
    if (a.id) j["id"] = *a.id;
    if (!a.name.empty()) j["name"] = a.name;
    // Written with every success, even as an empty array, and never with a refusal.
    if (a.ok) j["lines"] = a.lines;
    // An empty list is left out, and the reader ends with an empty one either way.
    if (!a.waiting.empty()) {
        json waiting = json::array();
        for (const WaitingProgram& w : a.waiting)
            waiting.push_back({{"machine", w.machine}, {"name", w.name}, {"came", w.came}, {"bytes", w.bytes},
                               {"released", w.released}, {"differing", w.differing}});
        j["waiting"] = std::move(waiting);
    }
    return Dump(j);
}

// A queue command needs its number, an absolute path and a name; pause and resume need nothing
// beyond the op.
std::optional<Command> DecodeCommand(std::string_view text, std::string* why) {
    return Decode<Command>(text, why, [](const json& j) {
        Command c;
        c.op = Word(j, "op", kCommandOps, "queue, pause, resume or cancel");
        switch (c.op) {
        case Command::Op::Queue:
            c.id = Number(j, "id");
            c.path = Absolute(j, "path");
            c.name = Text(j, "name");
            c.by = Text(j, "by", false);
            break;
        // A cancel may come without a number, but one that is not whole is refused and not read as
        // none.
        case Command::Op::Cancel: c.id = MaybeNumber(j, "id"); break;
        case Command::Op::Setup: c.setup = SetupOf(Object(j, "setup")); break;
        case Command::Op::Pause:
        case Command::Op::Resume: break;
        }
        return c;
    });
}

std::optional<Event> DecodeEvent(std::string_view text, std::string* why) {
    return Decode<Event>(text, why, [](const json& j) {
        Event e;
        e.kind = Word(j, "ev", kEventKinds, "state, queue, done, log or happened");
        switch (e.kind) {
        case Event::Kind::State:
            e.state = j.get<LineState>();
            // The word is in the table of states by now, yet not every state there is one a
            // station may report, so this second test refuses the rest by name.
            if (!StationReports(e.state.state))
                throw Bad{"\"state\" \"" + std::string(NameOf(e.state.state)) + "\" is not a station's to report"};
            break;
        case Event::Kind::Queue: e.items = Array(j, "items").get<std::vector<QueueItem>>(); break;
        case Event::Kind::Done:
            e.id = Number(j, "id");
            e.result = Word(j, "result", kSendResults, "done, error or cancelled");
            e.reason = Text(j, "reason", false);
            break;
        case Event::Kind::Log: e.text = Text(j, "text"); break;
        // Every field must be there, though a text may be empty.
        case Event::Kind::Happened: {
            Happening& h = e.happening;
            h.what = Word(j, "what", kHappenings, Choices(kHappenings).c_str());
            h.program = Text(j, "program");
            h.file = Text(j, "file");
            h.bytes = Number(j, "bytes");
            h.sha256 = Text(j, "sha256");
            h.faults = Number(j, "faults");
            h.reason = Text(j, "reason");
            // Number lets negatives through, and Metrics adds these two to counters that must not
            // go down.
            if (h.bytes < 0 || h.faults < 0) throw Bad{"a count below 0"};
            break;
        }
        }
        return e;
    });
}

std::optional<QueueRequest> DecodeRequest(std::string_view text, std::string* why) {
    return Decode<QueueRequest>(text, why, [](const json& j) {
        QueueRequest r;
        r.op = Word(j, "op", kRequestOps, Choices(kRequestOps).c_str());
        r.by = Text(j, "by", false);
        // List and waiting end here: a machine or program sent with them is ignored, not refused.
        if (!ForAMachine(r.op)) return r;
        r.machine = Text(j, "machine");
        if (ForAProgram(r.op)) r.program = Text(j, "program");
        // Need not be absolute at this point, unlike the path of a queue command.
        if (r.op == QueueRequest::Op::Queue) r.path = Text(j, "path");
        // Only a cancel names a send; a number given as text names none, and is refused rather
        // than taken for the send under way.
        if (r.op == QueueRequest::Op::Cancel) r.id = MaybeNumber(j, "id");
        return r;
    });
}

std::optional<QueueAnswer> DecodeAnswer(std::string_view text, std::string* why) {
    return Decode<QueueAnswer>(text, why, [](const json& j) {
        QueueAnswer a;
        a.ok = Flag(j, "ok");
        // A refusal is read on its own and always leaves with some error text, "refused" if none
        // came, so whoever shows it has words to show.
        if (!a.ok) {
            a.error = Text(j, "error", false);
            if (a.error.empty()) a.error = "refused";
            a.missing = j.contains("missing") && Flag(j, "missing");
            return a;
        }
        // With a success all the rest is optional, as no answer needs every field: one without
        // "lines" gives no lines.
        a.id = MaybeNumber(j, "id");
        a.name = Text(j, "name", false);
        if (j.contains("lines")) a.lines = Array(j, "lines").get<std::vector<Line>>();
        if (j.contains("waiting"))
            for (const json& w : Array(j, "waiting")) {
                if (!w.is_object()) throw Bad{"a program waiting is not an object"};
                // All six fields are required, in the order of WaitingProgram's members; one bad
                // entry refuses the whole answer.
                a.waiting.push_back({Text(w, "machine"), Text(w, "name"), Text(w, "came"), Number(w, "bytes"),
                                     Flag(w, "released"), Number(w, "differing")});
            }
        return a;
    });
}

std::string EncodeShared(const Line& line, const std::string& retryAt) {
    json queue = json::array();
    // Built by hand and not through to_json, so that an item's path and by stay out of what other
    // servers read.
    for (const QueueItem& item : line.queue) queue.push_back({{"id", item.id}, {"name", item.name}});
    json j = line.state;
    // Only a line that is down has a time to retry; for the others what the caller passed is
    // dropped and an empty text is written.
    j["retryAt"] = line.state.state == LineStatus::Down ? retryAt : std::string();
    j["queue"] = std::move(queue);
    return Dump(j);
}

std::optional<SharedLine> DecodeShared(std::string_view text, std::string* why) {
    return Decode<SharedLine>(text, why, [](const json& j) {
        SharedLine s;
        // The state is read strictly, and a bad one refuses the whole line; only the queue below
        // is read leniently.
        s.state = j.get<LineState>();
        s.retryAt = Text(j, "retryAt", false);
        // Another server's queue is shown, never worked: an item not understood is left out.
        if (j.contains("queue") && j["queue"].is_array())
            for (const json& item : j["queue"])
                if (item.is_object() && item.contains("id") && item["id"].is_number_integer() && item.contains("name") &&
                    item["name"].is_string())
                    s.queue.push_back({item["id"].get<std::int64_t>(), item["name"].get<std::string>(), {}});
        return s;
    });
}

}  // namespace kald::serve
