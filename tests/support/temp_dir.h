#pragma once
// A folder of the real file system for one test, removed with everything in it afterwards.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace kald::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kald") {
        namespace fs = std::filesystem;
        std::string pattern = (fs::temp_directory_path() / (prefix + "-XXXXXX")).string();
        path_ = fs::canonical(mkdtemp(pattern.data()));
    }
    ~TempDir() {
        std::error_code ignored;
        Unlock(path_);
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
    void Dir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
    void File(const std::string& rel, const std::string& bytes = "x") const {
        std::ofstream(*this / rel, std::ios::binary) << bytes;
    }
    // The whole file, bytes as they are; empty when it cannot be read.
    std::string Read(const std::string& rel) const {
        std::ifstream in(*this / rel, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }

private:
    // Tests take rights away from folders; removing them needs those rights back first.
    static void Unlock(const std::filesystem::path& dir) {
        namespace fs = std::filesystem;
        std::error_code ignored;
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ignored);
        for (const auto& entry : fs::directory_iterator(dir, ignored))
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored)) Unlock(entry.path());
    }

    std::filesystem::path path_;
};

}  // namespace kald::testing
