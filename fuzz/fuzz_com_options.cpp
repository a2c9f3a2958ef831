// The option text of COM1, as the program builds it from the configured speed and as anyone
// may write it: refused, or settings that the port can be given.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "expect.h"
#include "services/com_options.h"

namespace {

using kald::fuzz::Expect;

bool InWord(int n) { return n >= 0 && n <= 65535; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto parsed = kald::ParseComOptions(text);

    if (parsed) {
        const kald::ComOptions& o = *parsed;
        Expect(InWord(o.speed), "a speed of 16 bits");
        Expect(std::string_view("NOEMS").find(o.parity) != std::string_view::npos, "a parity of the five");
        Expect(o.dataBits >= 5 && o.dataBits <= 8, "5 to 8 data bits");
        Expect(o.stopBitsTimes2 >= 2 && o.stopBitsTimes2 <= 4, "1, 1.5 or 2 stop bits");
        Expect(InWord(o.ctsTimeout) && InWord(o.dsrTimeout) && InWord(o.cdTimeout) && InWord(o.openTimeout),
               "time-outs of 16 bits");
        Expect(o.rxBufferSize >= 1 && o.rxBufferSize <= 65535 && o.txBufferSize >= 1 && o.txBufferSize <= 65535,
               "buffers of 1 to 65535 bytes");
        if (kald::ComOptionsAcceptable(o)) {
            Expect(o.parity != 'M' && o.parity != 'S', "no mark or space parity on the port");
            Expect(o.dataBits < 8 || o.parity == 'N', "8 data bits only without parity");
        }
    }

    // Letters are read in either case, and blanks around the text are passed over.
    std::string upper = text;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    Expect(kald::ParseComOptions(upper) == parsed, "the same settings in upper case");
    Expect(kald::ParseComOptions(" \t" + text + "\t ") == parsed, "the same settings between blanks");
    return 0;
}
