#pragma once
// The copies the view makes of the programs it queues: FOLDER/.queued/STAMP/NAME, a folder of
// its own for each, so that the file keeps the program's name, which the server names a queued
// send by. A tape restarted from a block says which in its folder's name (STAMP-N1020), which
// travels with the path to the station that sends it and names the block in the journal.

#include <filesystem>
#include <optional>
#include <string>

namespace kald::web {

// A new file for a queued program's bytes, in the machine's folder but out of the programs'
// way (a hidden folder, which no listing of the programs shows); fromBlock: "N1020", or empty.
std::optional<std::filesystem::path> QueuedCopyFile(const std::filesystem::path& folder, const std::string& name,
                                                    const std::string& fromBlock, std::string* why);

// The block the queued copy at path was restarted from: "N1020"; empty for any other file.
std::string QueuedCopyBlock(const std::filesystem::path& path);

}  // namespace kald::web
