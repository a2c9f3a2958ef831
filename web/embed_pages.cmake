# Writes OUT, a C++ source holding every file named in FILES (from web/pages/) as bytes, and
# FindPageFile over them. Run at build time whenever a page changes.
set(entries "")
set(arrays "")
set(index 0)
foreach(file ${FILES})
  get_filename_component(leaf ${file} NAME)
  get_filename_component(ext ${file} LAST_EXT)
  if(ext STREQUAL ".html")
    set(type "text/html; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(type "text/css; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(type "text/javascript; charset=utf-8")
  else()
    set(type "application/octet-stream")
  endif()
  file(READ ${file} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "'\\\\x\\1'," bytes "${hex}")
  string(APPEND arrays "const char kFile${index}[] = {${bytes} 0};\n")
  string(APPEND entries "    {\"${leaf}\", \"${type}\", std::string_view(kFile${index}, ${size})},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE ${OUT}.tmp "// Made from web/pages/ by web/embed_pages.cmake; not to be edited.
#include \"web/pages.h\"

#include <array>

namespace kald::web {
namespace {
${arrays}
const PageFile kFiles[] = {
${entries}};
}  // namespace

std::optional<PageFile> FindPageFile(std::string_view name) {
    for (const PageFile& file : kFiles)
        if (file.name == name) return file;
    return std::nullopt;
}

}  // namespace kald::web
")
file(COPY_FILE ${OUT}.tmp ${OUT} ONLY_IF_DIFFERENT)
file(REMOVE ${OUT}.tmp)
