/*
 * Builds test data in memory and captures what shell commands print.
 */
#include "support/programs.h"

#include <cstdio>

namespace kald::testing {

std::string Program(std::size_t bytes, const std::string& first) {
    std::string text = "%\r\n" + first + "\r\n";
    // Blocks are added whole, so the text can pass the size asked for, and the ending adds 8 bytes
    // more. Block 100 reads "N100 G01 X3.125 Y-47.5 F300".
    for (int n = 1; text.size() < bytes; ++n)
        text += "N" + std::to_string(n) + " G01 X" + std::to_string(n % 97) + ".125 Y-" + std::to_string(n % 53) +
                ".5 F" + std::to_string(200 + n % 300) + "\r\n";
    return text + "M30\r\n%\r\n";
}

std::string AllByteValues() {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    return all;
}

// Empty when the pipe cannot be opened; the command's exit status is dropped.
std::string Output(const std::string& command) {
    std::string out;
    if (FILE* p = ::popen(command.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

}  // namespace kald::testing
