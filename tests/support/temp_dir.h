#pragma once
// A folder of the real file system for one test, removed with everything in it afterwards;
// and the other ways tests meet the real file system.

#include <filesystem>
#include <string>

namespace kald::testing {

class TempDir {
public:
    explicit TempDir(const std::string& prefix = "kald");
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string operator/(const std::string& rel) const { return (path_ / rel).string(); }
    void Dir(const std::string& rel) const { std::filesystem::create_directories(*this / rel); }
    void File(const std::string& rel, const std::string& bytes = "x") const;
    // The whole file, bytes as they are; empty when it cannot be read.
    std::string Read(const std::string& rel) const;

private:
    std::filesystem::path path_;
};

// The whole file, bytes as they are; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The current directory is another for as long as this lives.
class InDirectory {
public:
    explicit InDirectory(const std::filesystem::path& dir);
    ~InDirectory();
    InDirectory(const InDirectory&) = delete;
    InDirectory& operator=(const InDirectory&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace kald::testing
