#pragma once
// The journal's query as a web view or a shop's own tool asks for it, in the parameters of
// `/api/journal?machine=&program=&direction=&result=&since=&until=&sha256=&limit=&offset=`, and the
// rows it finds as JSON, the same objects `kald journal --json` prints.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "journal/row.h"

namespace kald::journal {

// A page holds at most this many rows, whatever is asked: a browser asking for every row of
// years of transfers is given them a page at a time.
inline constexpr std::int64_t kMostRows = 1000;
inline constexpr std::int64_t kRowsAPage = 50;

// The query from the parameters (decoded already), each one at most once; an empty value is no
// filter. Nothing, with why, for a parameter it does not know or a value out of its range.
std::optional<Query> ParseQuery(const std::vector<std::pair<std::string, std::string>>& parameters, std::string* why);

// One row as a JSON object.
std::string RowJson(const Row& row);
// A page as one JSON object: {"rows":[...],"waiting":N}.
std::string PageJson(const Page& page);

}  // namespace kald::journal
