#pragma once
// The places inside a machine's folder that are not programs of its own: where a queued copy
// waits for its send, and where a punch waits for review before it is released. Both begin
// with a dot, so that the folder's listing, DIRLIST and a control's request never see them.
// The server writes them and the web view reads them, each by these names.

#include <filesystem>
#include <string_view>

namespace kald {

// FOLDER/.queued/STAMP/NAME: a copy of a program queued from outside the folder.
inline constexpr std::string_view kQueuedCopies = ".queued";

// FOLDER/.review/NAME: the punch of NAME that waits for review, beside the released
// FOLDER/NAME; its earlier waiting versions as numbered backups there (NAME.~N~).
inline constexpr std::string_view kReviewFolder = ".review";

// FOLDER/.review/rejected/NAME.~N~: what review set aside, kept, sent by nothing.
inline constexpr std::string_view kRejectedFolder = "rejected";

inline std::filesystem::path WaitingFolder(const std::filesystem::path& folder) { return folder / kReviewFolder; }
inline std::filesystem::path WaitingFile(const std::filesystem::path& folder, std::string_view name) {
    return WaitingFolder(folder) / name;
}
inline std::filesystem::path RejectedFolder(const std::filesystem::path& folder) {
    return WaitingFolder(folder) / kRejectedFolder;
}

}  // namespace kald
