// What reaches the server's processes from outside: a request on the queue socket (from any
// program of the user) and its answer, and the control channel's commands and events. The
// first byte picks which; the rest is the message. Each is read whole or refused with one
// line, never thrown; what is read is written back as the same message; and the supervisor's
// answer to any request is an answer kald queue reads.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expect.h"
#include "serve/protocol.h"
#include "serve/queue_desk.h"
#include "serve/served_lines.h"

namespace {

using namespace kald::serve;
using kald::fuzz::Expect;

struct Stations final : QueueDesk::Stations {
    bool Serves(const std::string& machine) const override { return machine == "m1"; }
    bool Running(const std::string&) const override { return true; }
    bool Tell(const std::string&, const Command&) override { return true; }
    // No folder: a release or a rejection the fuzzer makes up touches no file.
    std::string Folder(const std::string&) const override { return {}; }
    std::vector<std::string> Machines() const override { return {}; }
};

template <typename T, typename Decode>
void RoundTrip(std::string_view text, Decode decode) {
    std::string why;
    const auto message = decode(text, &why);
    if (!message) {
        Expect(!why.empty() && why.find('\n') == std::string::npos, "a refusal in one line");
        return;
    }
    const auto again = decode(Encode(*message), &why);
    Expect(again.has_value(), "what was read reads again once written");
    Expect(*again == *message, "the same message");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 5) {
    case 0: RoundTrip<QueueRequest>(text, [](auto t, auto w) { return DecodeRequest(t, w); }); break;
    case 1: RoundTrip<QueueAnswer>(text, [](auto t, auto w) { return DecodeAnswer(t, w); }); break;
    case 2: RoundTrip<Command>(text, [](auto t, auto w) { return DecodeCommand(t, w); }); break;
    case 3: RoundTrip<Event>(text, [](auto t, auto w) { return DecodeEvent(t, w); }); break;
    case 4: {
        ServedLines lines;
        lines.Add("m1");
        Stations stations;
        QueueDesk desk(lines, stations);
        const auto answer = DecodeAnswer(desk.Answer(text));
        Expect(answer.has_value(), "an answer kald queue reads");
        Expect(answer->ok || !answer->error.empty(), "a refusal says why");
        break;
    }
    }
    return 0;
}
