// The text of kald.toml, as anyone may write it: a profile or a refusal in one line naming
// the file, never a crash, however deep the text nests.

#include <cstddef>
#include <cstdint>
#include <string>

#include "expect.h"
#include "host/profiles.h"

using kald::fuzz::Expect;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    const auto result = kald::host::ParseMachineProfile(text, "kald.toml", "a");
    if (result.profile) {
        Expect(result.profile->name == "a", "the machine asked for");
        Expect(result.error.empty(), "no refusal beside a profile");
    } else {
        Expect(result.error.rfind("kald.toml", 0) == 0, "a refusal that names the file");
        Expect(result.error.find('\n') == std::string::npos, "a refusal in one line");
    }
    return 0;
}
