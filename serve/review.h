#pragma once
// A machine's punches held for review: filed under .review/ of its folder (base/machine_folder.h)
// in place of the released program, listed with how far they are from it, and released (made
// the program a request sends) or rejected (set aside, kept). The station files, the supervisor
// releases and rejects: both hold the waiting place's lock while they rename, so that a release
// never meets a punch of the same name half filed.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kald::serve {

// Held for as long as it lives: flock on the folder's .review/, made when it is missing.
// Throws std::filesystem::filesystem_error when it cannot be made or locked.
class ReviewLock {
public:
    explicit ReviewLock(const std::filesystem::path& folder);
    ~ReviewLock();
    ReviewLock(const ReviewLock&) = delete;
    ReviewLock& operator=(const ReviewLock&) = delete;

private:
    int fd_ = -1;
};

// Whether a program punched waits for review: on a machine whose punches do, one with a number
// a request can ask for. One without (NONAME-) and a failed reception are filed as ever.
inline bool HeldForReview(bool review, std::string_view number) { return review && !number.empty(); }

// Files a program of a punch as name: in the folder, or held in its .review/ under the lock;
// the one it replaces there kept as a numbered backup either way. The recording from is moved
// when given, else text is written. Gives the path filed; throws
// std::filesystem::filesystem_error.
std::filesystem::path FilePunched(const std::filesystem::path& folder, const std::string& name, bool held,
                                  const std::optional<std::filesystem::path>& from, std::string_view text = {});

// "O1234.NC" for "O1234" or "O1234.NC"; none for what names no program a punch is filed as.
std::optional<std::string> ReviewedName(std::string_view program);

// One program that waits.
struct Waiting {
    std::string name;                           // "O1234.NC"
    std::chrono::system_clock::time_point came;  // when its punch was filed
    std::int64_t bytes = 0;
    bool released = false;  // the folder has a released version of it
    // The lines that differ from the released version (taken out and put in); every line of it
    // when there is none.
    std::int64_t differing = 0;
};

// What waits in the folder, by name. Throws std::filesystem::filesystem_error.
std::vector<Waiting> WaitingIn(const std::filesystem::path& folder);

// What a release or a rejection did: nothing when nothing of that name waits.
struct Reviewed {
    bool done = false;
    std::string sha256;  // the program's digest, as the journal counts it
    std::filesystem::path to;  // where it went
};

// The waiting program becomes folder/name, the released one it replaces kept as its numbered
// backup. Throws std::filesystem::filesystem_error.
Reviewed Release(const std::filesystem::path& folder, const std::string& name);
// The waiting program goes to .review/rejected/NAME.~N~. Throws std::filesystem::filesystem_error.
Reviewed Reject(const std::filesystem::path& folder, const std::string& name);

}  // namespace kald::serve
