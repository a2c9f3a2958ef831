/*
 * Checks what the readers of kald.toml make of given texts and files: the settings of one machine
 * or of all, the shop's keys and the web view's keys, or else a refusal in one line. The Parse
 * functions take the text and the name to use in messages, while the Load functions take a path
 * and must also deal with what is found there. Several readers share the one file, so the tests
 * also fix which faults each reader reports and which it leaves to another. Files, folders and
 * FIFOs are made in a temporary folder for each test.
 */
#include "host/profiles.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>

#include "host/web_settings.h"
#include "support/temp_dir.h"

namespace kald::host {
namespace {

// The text must end inside [machine.mill]: a later test appends keys to it that are meant for the
// mill. A table added at the end would take those keys instead.
constexpr const char* kLathe = R"(# the shop's machines
[machine.lathe-2]
port = "/dev/ttyUSB1"
speed = 19200
data-bits = 7
parity = "even"
stop-bits = 2
flow = "xon-xoff"
dsr = false
leader = 20

[machine.mill]
flow = "rts-cts"
)";

// The lathe sets every key of the line and the mill only one, so the two show both what is read
// and what is left at its default.
TEST(ProfilesTest, AMachineGivesEverySettingAndTheRestStayAsTheLineIs) {
    auto lathe = ParseMachineProfile(kLathe, "kald.toml", "lathe-2");
    ASSERT_TRUE(lathe.profile) << lathe.error;
    EXPECT_EQ(lathe.profile->port, "/dev/ttyUSB1");
    // Starts from the defaults and is compared as a whole, so a field that the parser changes
    // unasked fails the test as well.
    LineProfile want;
    want.speed = 19200;
    want.dataBits = 7;
    want.parity = 'E';
    want.stopBits = 2;
    want.flow = FlowControl::XonXoff;
    want.dsr = false;
    want.leader = 20;
    EXPECT_EQ(lathe.profile->line, want);

    auto mill = ParseMachineProfile(kLathe, "kald.toml", "mill");
    ASSERT_TRUE(mill.profile) << mill.error;
    EXPECT_EQ(mill.profile->port, "");
    LineProfile plain;
    plain.flow = FlowControl::RtsCts;
    EXPECT_EQ(mill.profile->line, plain) << "no speed: the configured one; 8 bits, no parity, 1 stop bit, DSR, 100 NULs";
}

// Letters past ASCII, where the parser asks whether a character is one of Unicode's blanks:
// a Japanese comment and a machine's name in Latin letters with marks are read as they stand.
TEST(ProfilesTest, LettersPastAsciiInCommentsNamesAndValuesAreReadAsTheyStand) {
    // The machine's name is in quotes because a bare TOML key takes only ASCII letters, digits,
    // "-" and "_". It is looked up without them.
    const std::string text = "# \u65cb\u76e4\u306e\u5b9a\u7fa9\u3002\u3042\u3093\n[machine.\"s\u010dve\u00e9\"]\nport = \"/dev/\u3042\"\nspeed = 4800\n";
    const auto result = ParseMachineProfile(text, "kald.toml", "s\u010dve\u00e9");
    ASSERT_TRUE(result.profile) << result.error;
    EXPECT_EQ(result.profile->port, "/dev/\u3042");
    EXPECT_EQ(result.profile->line.speed, 4800);
}

// Makes inputs too long to write out, such as a key of 50000 parts. The text is built before any
// parser sees it, so its depth costs nothing here.
std::string Repeated(const std::string& part, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += part;
    return text;
}

TEST(ProfilesTest, DotsAndBracketsInQuotesCommentsAndValuesAreNoNesting) {
    // A hundred dots and two hundred opening brackets, far past the limit of 32. If the depth
    // check counted them in even one of the places below, it would refuse the file.
    const std::string many = Repeated(".[{", 100);
    // The port is a multi-line string with an escaped quote before its line break. A depth check
    // that took that quote for the end of the string would count the brackets after it. The value
    // keeps the quote without its backslash, and the line break too.
    const std::string text = "# " + many + "\n[machine.\"" + many + "\"]\n[machine.'literal" + many +
                             "']\n[machine.a]   # " + many + "\nport = \"\"\"" + many + "\\\"\n" + many +
                             "\"\"\"\nspeed = 4800\n";
    const auto result = ParseMachineProfile(text, "kald.toml", "a");
    ASSERT_TRUE(result.profile) << result.error;
    EXPECT_EQ(result.profile->port, many + "\"\n" + many);
    EXPECT_EQ(result.profile->line.speed, 4800);
}

TEST(ProfilesTest, ABadFileIsRefusedInOneLineNamingFileLineAndKey) {
    const struct {
        std::string text;
        const char* error;
    } cases[] = {
        {"[machine.a]\nspeed = 0\n", "kald.toml:2: machine.a.speed: 0 is not a termios speed (50 to 115200)"},
        {"[machine.a]\nspeed = 14400\n", "kald.toml:2: machine.a.speed: 14400 is not a termios speed"},
        {"[machine.a]\n\ndata-bits = 6\n", "kald.toml:3: machine.a.data-bits: 6 is not 7 or 8"},
        {"[machine.a]\nspeed = \"9600\"\n", "kald.toml:2: machine.a.speed: not a whole number"},
        {"[machine.a]\nparity = \"mark\"\n", "kald.toml:2: machine.a.parity: \"mark\" is not"},
        {"[machine.a]\nstop-bits = 1.5\n", "kald.toml:2: machine.a.stop-bits: not a whole number"},
        {"[machine.a]\nflow = \"dtr\"\n", "kald.toml:2: machine.a.flow: \"dtr\" is not"},
        {"[machine.a]\ndsr = 1\n", "kald.toml:2: machine.a.dsr: not true or false"},
        {"[machine.a]\nleader = -1\n", "kald.toml:2: machine.a.leader: -1 is not a count"},
        {"[machine.a]\nport = \"\"\n", "kald.toml:2: machine.a.port: an empty path"},
        {"[machine.a]\nport = \"rfc2217://nc7\"\n", "kald.toml:2: machine.a.port: \"rfc2217://nc7\": no port"},
        {"[machine.a]\nbaud = 9600\n", "kald.toml:2: machine.a.baud: not a key of a machine"},
        {"[machine.a]\nfolder = \"\"\n", "kald.toml:2: machine.a.folder: an empty path"},
        {"[machine.a]\nrequest-number = \"P12\"\n", "kald.toml:2: machine.a.request-number: not a program number from"},
        {"[machine.a]\nrequest-number = 0\n", "kald.toml:2: machine.a.request-number: not a program number from"},
        {"[machine.a]\nrequest-number = \"O12345\"\n", "kald.toml:2: machine.a.request-number: not a program"},
        {"[machine.a]\nrequest-number = true\n", "kald.toml:2: machine.a.request-number: not a program number (\"O9999\""},
        {"speed = 9600\n", "kald.toml:1: speed: not a key of this file"},
        {"machine = 3\n", "kald.toml:1: machine: not a table of machines"},
        {"[machine]\na = 3\n", "kald.toml:2: machine.a: not a table"},
        // Another machine's mistake refuses the file too: it is one file.
        {"[machine.a]\n[machine.b]\nspeed = 0\n", "kald.toml:3: machine.b.speed: 0 is not"},
        {"[machine.a]\nparity-limit = -1\n", "kald.toml:2: machine.a.parity-limit: -1 is not from 0 to 1000000"},
        {"[machine.a]\nrestart-lines = \"G90\"\n", "kald.toml:2: machine.a.restart-lines: not a list of blocks"},
        {"[machine.a]\nrestart-lines = [\"G90\", 28]\n", "kald.toml:2: machine.a.restart-lines: not a list of blocks"},
        {"[machine.a]\nrestart-lines = [\"\"]\n", "kald.toml:2: machine.a.restart-lines: an empty block"},
        {"[machine.a]\nrestart-lines = [\"G90 %\"]\n", "kald.toml:2: machine.a.restart-lines: \"G90 %\": a block holds"},
        {"[machine.a]\nrestart-lines = [\"G90\\r\\nM30\"]\n", "kald.toml:2: machine.a.restart-lines: \"G90"},
        {"[machine.a\n", "kald.toml:1: not TOML: "},
        // What the file puts into a refusal does not break its line.
        {"[machine.a]\nparity = \"x\\ny\"\n", "kald.toml:2: machine.a.parity: \"x y\" is not"},
        {"[ma]\nx = {b = [[1,[[3, {c.d =f\n", "kald.toml:2: not TOML: "},
        {"journal = 5\n[machine.a]\n", "kald.toml:1: journal: not a string in quotes"},
        {"journal = \"\"\n[machine.a]\n", "kald.toml:1: journal: an empty path"},
        {"[serve]\nserver = 7\n[machine.a]\n", "kald.toml:2: serve.server: not a string in quotes"},
        {"[serve]\nbogus = \"x\"\n[machine.a]\n", "kald.toml:2: serve.bogus: not a key of [serve]"},
        {"[machine.b]\n", "kald.toml: machine.a: no such machine (the file has b)"},
        {"", "kald.toml: machine.a: no such machine (the file has none)"},
        // Nested deeper than any such file: refused before the parser could run out of stack.
        {"[machine.a]\nspeed = 9600\nx" + Repeated(".a", 50000) + " = 1\n", "kald.toml:3: a key nested more than 32 deep"},
        {"[machine" + Repeated(".a", 40) + "]\n", "kald.toml:1: a key nested more than 32 deep"},
        {"[machine.a]\nx = {" + Repeated("b.", 40) + "c = 1}\n", "kald.toml:2: a key nested more than 32 deep"},
        {"x = " + Repeated("[", 20) + "\n" + Repeated("[", 20) + "\n", "kald.toml:2: values nested more than 32 deep"},
        {"x = " + Repeated("{a=", 40) + "1" + Repeated("}", 40), "kald.toml:1: values nested more than 32 deep"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Machine a is asked for in each row, so a row with a fault in b shows that the whole file
        // is checked, not just the table wanted.
        auto result = ParseMachineProfile(c.text, "kald.toml", "a");
        EXPECT_FALSE(result.profile);
        // A match at position 0 makes this a test of the beginning, so a row may stop before the
        // full wording of its message.
        EXPECT_EQ(result.error.rfind(c.error, 0), 0u) << result.error;
        // Values are quoted in messages, and a line break inside one must not get through: the
        // parity "x\ny" is shown as "x y".
        EXPECT_EQ(result.error.find('\n'), std::string::npos);
    }
}

// The speed of 0 would make ParseMachineProfile refuse this text, yet the shop's reader accepts
// it. The other way round, a journal key does not disturb the reading of a machine.
TEST(ProfilesTest, TheShopsKeysAreReadBesideTheMachinesAndAMachinesFaultIsLeftToItsOwnCheck) {
    const auto shop = ParseShopSettings(
        "journal = \"postgresql://kald@db.shop/kald\"\n[serve]\nserver = \"hall-2\"\n[machine.a]\nspeed = 0\n",
        "kald.toml");
    ASSERT_TRUE(shop.settings) << shop.error;
    EXPECT_EQ(shop.settings->journal, "postgresql://kald@db.shop/kald");
    EXPECT_EQ(shop.settings->server, "hall-2");
    const auto lathe =
        ParseMachineProfile("journal = \"/srv/journal.sqlite3\"\n[machine.a]\nspeed = 4800\n", "kald.toml", "a");
    ASSERT_TRUE(lathe.profile) << lathe.error;
    EXPECT_EQ(lathe.profile->line.speed, 4800);
    // A key that belongs to no reader is still refused here, and the message lists what the file
    // may hold.
    const auto bad = ParseShopSettings("journal = \"j\"\nspeed = 1\n", "kald.toml");
    EXPECT_EQ(bad.error, "kald.toml:2: speed: not a key of this file (journal, [serve], [users.NAME], [machine.NAME] tables)");

    testing::TempDir dir("kald-profiles");
    // A file that does not exist gives the default settings without an error, whereas
    // LoadMachineProfile refuses one, having been asked for a machine by name.
    const auto none = LoadShopSettings(dir / "kald.toml");
    ASSERT_TRUE(none.settings) << none.error;
    EXPECT_EQ(none.settings->journal, "");
}

// The web view's keys come from the same reading of the same file: what is no regular file is
// refused unread (a FIFO would hold the server, a folder passed for a file that asks nothing),
// and a fault among the shop's other keys refuses the view too.
TEST(ProfilesTest, TheWebViewsKeysAreReadAsTheShopsAre) {
    testing::TempDir dir("kald-profiles");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    // Both paths exist but are no regular files, so they are errors, while the missing file below
    // counts as a file with no keys.
    for (const char* leaf : {"folder", "fifo"}) {
        const auto web = LoadWebSettings(dir / leaf);
        EXPECT_FALSE(web.ok) << leaf;
        EXPECT_NE(web.error.find((dir / leaf) + ": cannot be read: "), std::string::npos) << web.error;
    }
    EXPECT_TRUE(LoadWebSettings(dir / "none.toml").ok);

    const auto bad = ParseWebSettings("[serve]\nhttp = \"127.0.0.1:8080\"\nserver = 3\n", "kald.toml");
    EXPECT_FALSE(bad.ok);
    EXPECT_EQ(bad.error, "kald.toml:3: serve.server: not a string in quotes");
    EXPECT_EQ(bad.settings.http, "");

    // Each reader has to know the other's keys in [serve]. If the shop's reader did not know
    // token, it would refuse the file as it does for serve.bogus.
    const std::string text = "[serve]\ntoken = \"0123456789abcdef\"\n";
    const auto shop = ParseShopSettings(text, "kald.toml");
    ASSERT_TRUE(shop.settings) << shop.error;
    EXPECT_EQ(ParseWebSettings(text, "kald.toml").settings.token, "0123456789abcdef");
}

// The server takes every machine of the file, in its order, each with its folder and the number
// its control asks for programs with.
TEST(ProfilesTest, EveryMachineOfTheFileComesWithItsFolderAndRequestNumber) {
    // The first two keys continue the [machine.mill] table that kLathe ends with; only then does
    // the press begin.
    const std::string text = std::string(kLathe) +
                             "folder = \"/srv/nc/mill\"\nrequest-number = 8000\n"
                             "[machine.press]\nrequest-number = \":77\"\nparity-limit = 3\n"
                             "restart-lines = [\"G91 G28 Z0\", \"G90\"]\n";
    auto all = ParseMachineProfiles(text, "kald.toml");
    ASSERT_TRUE(all.ok) << all.error;
    ASSERT_EQ(all.machines.size(), 3u);
    EXPECT_EQ(all.machines[0].name, "lathe-2");
    EXPECT_EQ(all.machines[0].folder, "");
    // With no request-number in the file the machine gets O9999. A whole number and a string with
    // a colon are brought to the same form: 8000 becomes O8000 and ":77" becomes O77, with no
    // zeros put in front.
    EXPECT_EQ(all.machines[0].requestNumber, "O9999");
    EXPECT_EQ(all.machines[1].name, "mill");
    EXPECT_EQ(all.machines[1].folder, "/srv/nc/mill");
    EXPECT_EQ(all.machines[1].requestNumber, "O8000");
    EXPECT_EQ(all.machines[2].requestNumber, "O77");
    EXPECT_EQ(all.machines[0].parityLimit, 0);
    EXPECT_EQ(all.machines[2].parityLimit, 3);
    EXPECT_TRUE(all.machines[0].restartLines.empty());
    EXPECT_EQ(all.machines[2].restartLines, (std::vector<std::string>{"G91 G28 Z0", "G90"}));
    // Reading one machine and reading them all must give equal profiles, name, folder and number
    // included.
    EXPECT_EQ(all.machines[1], ParseMachineProfile(text, "kald.toml", "mill").profile);

    // An empty file is a valid list of no machines, though asking the same file for one machine by
    // name is an error.
    auto none = ParseMachineProfiles("", "kald.toml");
    EXPECT_TRUE(none.ok);
    EXPECT_TRUE(none.machines.empty());
    auto bad = ParseMachineProfiles("[machine.a]\n[machine.b]\nspeed = 0\n", "kald.toml");
    EXPECT_FALSE(bad.ok);
    // Machine a is fine, but it is not handed out when b is refused: the caller gets all the
    // machines or none.
    EXPECT_TRUE(bad.machines.empty());
    EXPECT_EQ(bad.error.rfind("kald.toml:3: machine.b.speed: 0 is not", 0), 0u) << bad.error;
}

// A machine's own key wins even when it is false, then the one in [serve] counts, then false. In
// the third case [serve] says true, a says false and b nothing, which gives false and true. The
// last case needs the fallback to be settled after the whole file has been read.
TEST(ProfilesTest, ReviewIsTheMachinesOwnElseServesWhereverServeStands) {
    const struct {
        const char* text;
        std::vector<bool> review;  // a, b
    } cases[] = {
        {"[machine.a]\n[machine.b]\n", {false, false}},
        {"[machine.a]\nreview = true\n[machine.b]\n", {true, false}},
        {"[serve]\nreview = true\n[machine.a]\nreview = false\n[machine.b]\n", {false, true}},
        // [serve] read after the machines still reaches them.
        {"[machine.a]\n[machine.b]\nreview = false\n[serve]\nreview = true\n", {true, false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto all = ParseMachineProfiles(c.text, "kald.toml");
        ASSERT_TRUE(all.ok) << all.error;
        ASSERT_EQ(all.machines.size(), 2u);
        EXPECT_EQ(all.machines[0].review, c.review[0]);
        EXPECT_EQ(all.machines[1].review, c.review[1]);
    }
    // These messages are compared whole, not by their beginning as in the table of refusals above.
    for (const auto& [text, error] : {std::pair{"[machine.a]\nreview = 1\n", "kald.toml:2: machine.a.review: not true or false"},
                                      std::pair{"[serve]\nreview = \"yes\"\n", "kald.toml:2: serve.review: not true or false"}}) {
        const auto all = ParseMachineProfiles(text, "kald.toml");
        EXPECT_FALSE(all.ok);
        EXPECT_EQ(all.error, error);
    }
}

TEST(ProfilesTest, TheFileIsReadFromItsPath) {
    testing::TempDir dir("kald-profiles");
    auto missing = LoadMachineProfile(dir / "kald.toml", "a");
    EXPECT_FALSE(missing.profile);
    // Searched for and not compared, because the message begins with the path of the temporary
    // folder.
    EXPECT_NE(missing.error.find("kald.toml: cannot be read: No such file or directory"), std::string::npos)
        << missing.error;
    dir.File("kald.toml", "[machine.a]\nspeed = 4800\n");
    auto found = LoadMachineProfile(dir / "kald.toml", "a");
    ASSERT_TRUE(found.profile) << found.error;
    EXPECT_EQ(found.profile->line.speed, 4800);

    // Only a regular file of a sane size is read, and nothing waits to find it is not one.
    ASSERT_EQ(mkfifo((dir / "fifo.toml").c_str(), 0600), 0);
    std::filesystem::create_directory(dir / "dir.toml");
    // The check has to look at what the link leads to. Reading /dev/zero would never reach an end,
    // and its size would give no warning of that.
    std::filesystem::create_symlink("/dev/zero", dir / "zero.toml");
    // The row of "#" is a valid TOML comment, so nothing but the size can refuse this file: 25
    // bytes of table and 1048576 after them are over the limit.
    dir.File("big.toml", "[machine.a]\nspeed = 4800\n" + std::string(1024 * 1024, '#'));
    const std::pair<const char*, const char*> refused[] = {
        {"fifo.toml", "fifo.toml: cannot be read: not a regular file"},
        {"dir.toml", "dir.toml: cannot be read: a directory, not a regular file"},
        {"zero.toml", "zero.toml: cannot be read: not a regular file"},
        {"big.toml", "big.toml: cannot be read: larger than 1048576 bytes"},
    };
    for (const auto& [name, error] : refused) {
        SCOPED_TRACE(name);
        const auto result = LoadMachineProfile(dir / name, "a");
        EXPECT_FALSE(result.profile);
        // Joining the folder to the expected text gives the full message, as a refusal starts with
        // the path it was given.
        EXPECT_EQ(result.error, dir / error);
    }
    // The reader of all machines goes by the same path: it finds the one machine, and a missing
    // file is an error for it too.
    EXPECT_EQ(LoadMachineProfiles(dir / "kald.toml").machines.size(), 1u);
    EXPECT_NE(LoadMachineProfiles(dir / "none.toml").error.find("none.toml: cannot be read"), std::string::npos);
}

}  // namespace
}  // namespace kald::host
