/*
 * Gives a test its own uniquely named folder with file access inside it, and a scoped change of
 * current directory. Both undo their work on destruction.
 */
#include "support/temp_dir.h"

#include <stdlib.h>

#include <fstream>
#include <iterator>

namespace kald::testing {

namespace fs = std::filesystem;

namespace {

// Tests take rights away from folders; removing them needs those rights back first.
void Unlock(const fs::path& dir) {
    std::error_code ignored;
    // Rights come back before the listing, which needs them to read the folder.
    fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
    // is_directory follows links, so links are ruled out separately; otherwise folders outside the
    // tree would be changed too.
    for (const auto& entry : fs::directory_iterator(dir, ignored))
        if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) Unlock(entry.path());
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable string.
    std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
    path_ = fs::canonical(mkdtemp(pattern.data()));
}

TempDir::~TempDir() {
    std::error_code ignored;
    Unlock(path_);
    fs::remove_all(path_, ignored);
}

void TempDir::File(const std::string& rel, const std::string& bytes) const {
    std::ofstream(*this / rel, std::ios::binary) << bytes;
}

std::string TempDir::Read(const std::string& rel) const { return ReadFile(path_ / rel); }

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

InDirectory::InDirectory(const fs::path& dir) : previous_(fs::current_path()) { fs::current_path(dir); }

InDirectory::~InDirectory() {
    // The error code keeps a failed change back from throwing out of the destructor.
    std::error_code ignored;
    fs::current_path(previous_, ignored);
}

}  // namespace kald::testing
