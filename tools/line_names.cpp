// Writes the web view's script of a line's words (web/pages/ loads it before app.js) from the
// one table the program has of them, so that the page and the server spell them alike.

#include <cctype>
#include <iostream>
#include <string>

#include "base/line_state.h"

namespace {

template <typename Table>
void Names(const char* object, const Table& table) {
    std::cout << "const " << object << " = Object.freeze({";
    for (const auto& [value, name] : table) {
        std::string key(name);
        for (char& c : key) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        std::cout << "\n  " << key << ": '" << name << "',";
    }
    std::cout << "\n});\n";
}

}  // namespace

int main() {
    std::cout << "'use strict';\n// Made from base/line_state.h when the program is built; not to be edited.\n";
    Names("LINE", kald::kLineStatusNames);
    Names("HOLDER", kald::kHolderNames);
    return std::cout ? 0 : 1;
}
