#pragma once
// The view's own pages (web/pages/), built into the program: nothing is fetched at run time.

#include <optional>
#include <string_view>

namespace kald::web {

struct PageFile {
    std::string_view name;  // "app.js"
    std::string_view type;  // its Content-Type
    std::string_view bytes;
};

// The file of that name; none for a name the pages do not have.
std::optional<PageFile> FindPageFile(std::string_view name);

}  // namespace kald::web
