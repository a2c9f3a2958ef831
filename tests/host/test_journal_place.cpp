// Where the journal is kept: in the user's state folder, made private when missing, unless the
// command line or kald.toml names another place; never the folder KALD starts in.

#include "host/journal_place.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include "support/temp_dir.h"

namespace kald::host {
namespace {

// The variable set for as long as this lives, and as it was afterwards.
class Variable {
public:
    Variable(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) ::setenv(name, value, 1);
        else ::unsetenv(name);
    }
    ~Variable() {
        if (old_) ::setenv(name_, old_->c_str(), 1);
        else ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

TEST(JournalPlaceTest, TheJournalIsTheStateFoldersUnlessAnotherIsGiven) {
    testing::TempDir dir("kald-place");
    const std::string home = dir / "home", state = dir / "state";
    const testing::InDirectory programs(dir.path());
    const struct {
        const char* xdg;
        std::string given, configured;
        std::string where, spool;
    } cases[] = {
        {nullptr, "", "", home + "/.local/state/kald/journal.sqlite3", ""},
        {"relative/state", "", "", home + "/.local/state/kald/journal.sqlite3", ""},
        {state.c_str(), "", "", state + "/kald/journal.sqlite3", ""},
        {state.c_str(), "", "shop.sqlite3", dir / "shop.sqlite3", ""},
        {state.c_str(), "/srv/j.sqlite3", "shop.sqlite3", "/srv/j.sqlite3", ""},
        {state.c_str(), "", "postgresql://kald@db/kald", "postgresql://kald@db/kald",
         state + "/kald/journal-spool.sqlite3"},
        {state.c_str(), "postgres://db/kald", "x.sqlite3", "postgres://db/kald", state + "/kald/journal-spool.sqlite3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.where);
        const Variable h("HOME", home.c_str()), x("XDG_STATE_HOME", c.xdg);
        const auto place = FindJournalPlace(c.given, c.configured);
        EXPECT_EQ(place.error, "");
        EXPECT_EQ(place.where, c.where);
        EXPECT_EQ(place.spool, c.spool);
    }
    // Made for its user alone, and nothing of the journal where KALD was started.
    struct stat st {};
    ASSERT_EQ(::stat((state + "/kald").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(std::filesystem::exists(dir / "journal.sqlite3"));

    const Variable h("HOME", nullptr), x("XDG_STATE_HOME", nullptr);
    EXPECT_EQ(FindJournalPlace("", "").error,
              "the journal has no place: neither XDG_STATE_HOME nor HOME is set; give --journal PATH");
    EXPECT_EQ(FindJournalPlace("/srv/j.sqlite3", "").where, "/srv/j.sqlite3");
}

TEST(JournalPlaceTest, TheServerIsNamedAsConfiguredElseByTheHost) {
    EXPECT_EQ(ServerName("hall-2"), "hall-2");
    char host[256] = {};
    ASSERT_EQ(::gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(ServerName(""), host);
}

}  // namespace
}  // namespace kald::host
