// Who may act through the web view, what it listens on, and which language its pages speak:
// each decided by a small function the server asks for every request.

#include <gtest/gtest.h>

#include <sstream>

#include "base/sha256.h"
#include "commands/commands.h"
#include "host/profiles.h"
#include "host/web_settings.h"
#include "web/access.h"
#include "web/web_server.h"

namespace kald::web {
namespace {

// Admits takes the whole Authorization header, not the bare token. The scheme is matched without
// regard to case and a trailing space is dropped, but the token itself must match exactly: one
// character fewer, one more or another case is refused, and so is the right token under Basic or
// with no scheme.
TEST(WebToken, AdmitsOnlyTheBearerOfTheSameToken) {
    const Token token("s3cret-token-of-the-shop");
    const struct {
        const char* header;
        bool admitted;
    } cases[] = {
        {"Bearer s3cret-token-of-the-shop", true},
        {"bearer s3cret-token-of-the-shop", true},  // the scheme's case does not matter
        {"Bearer s3cret-token-of-the-shop ", true},
        {"Bearer s3cret-token-of-the-sho", false},
        {"Bearer s3cret-token-of-the-shopX", false},
        {"Bearer S3CRET-TOKEN-OF-THE-SHOP", false},
        {"Basic s3cret-token-of-the-shop", false},
        {"s3cret-token-of-the-shop", false},
        {"Bearer ", false},
        {"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(token.Admits(c.header), c.admitted) << "[" << c.header << "]";
    // No token set: nothing is admitted, not even an empty one.
    EXPECT_FALSE(Token().Admits("Bearer "));
    // A token made from empty text behaves like one never set, so an empty setting cannot turn
    // into a password that matches something.
    EXPECT_FALSE(Token("").Admits("Bearer x"));
}

TEST(WebAccess, LocalAddressesAreOnlyThoseOfThisMachine) {
    for (const char* local : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"}) EXPECT_TRUE(IsLocalAddress(local)) << local;
    for (const char* other : {"0.0.0.0", "::", "192.168.1.5", "127.0.0.1.example.com", "127.0.0", "127.0.0.256", "128.0.0.1", ""})
        EXPECT_FALSE(IsLocalAddress(other)) << other;
}

// Each header that is present must pass, and one that is absent is no objection. The origin is
// compared with the host and port the request was sent to, ignoring case and scheme; the site must
// be same-origin or none. One good header does not outweigh a bad one: port 8081 fails despite
// same-origin, and the right origin fails beside cross-site.
TEST(WebAccess, OnlyTheViewsOwnPagesOrAToolWithoutABrowserMayAct) {
    using O = std::optional<std::string_view>;
    // std::nullopt stands for a header that was not sent, which is different from the text "null",
    // a value browsers do send as an origin.
    const struct {
        O origin, site;
        bool allowed;
    } cases[] = {
        {std::nullopt, std::nullopt, true},  // curl, a shop's script
        {"http://kald.shop:8080", "same-origin", true},
        {"HTTP://KALD.SHOP:8080", std::nullopt, true},
        {"https://kald.shop:8080", "same-origin", true},  // behind a proxy that speaks TLS
        {std::nullopt, "none", true},  // typed into the address bar
        {"http://evil.example", std::nullopt, false},
        {"http://kald.shop:8081", "same-origin", false},
        {"null", std::nullopt, false},  // a sandboxed frame or a file
        {std::nullopt, "cross-site", false},
        {std::nullopt, "same-site", false},  // another port or name of the shop's own domain
        {"http://kald.shop:8080", "cross-site", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FromOwnPages(c.origin, c.site, "kald.shop:8080"), c.allowed)
            << c.origin.value_or("-") << " " << c.site.value_or("-");
}

// The weight decides, not the position: in "en;q=0.4, ja;q=0.6" Japanese wins though it comes
// second. A language without a q counts as 1, a region such as ja-JP counts as its language, and
// q=0 means not wanted, so "ja;q=0" falls back to English, as do an empty header and one naming
// neither language.
TEST(WebAccess, ThePagesSpeakTheBrowsersPreferredLanguageOfTheTwo) {
    const struct {
        const char* header;
        const char* language;
    } cases[] = {
        {"ja", "ja"},
        {"ja-JP,ja;q=0.9,en-US;q=0.8", "ja"},
        {"en-US,en;q=0.9,ja;q=0.8", "en"},
        {"de-DE,de;q=0.9,ja;q=0.5", "ja"},  // the first of ours it names
        {"en;q=0.4, ja;q=0.6", "ja"},
        {"fr", "en"},
        {"", "en"},
        {"ja;q=0", "en"},
    };
    for (const auto& c : cases) EXPECT_EQ(PageLanguage(c.header), c.language) << c.header;
}

TEST(WebListen, AnAddressOthersReachNeedsAToken) {
    std::string why;
    const struct {
        const char* text;
        const char* address;
        int port;
    } good[] = {{"127.0.0.1:8080", "127.0.0.1", 8080}, {"0.0.0.0:80", "0.0.0.0", 80}, {"[::1]:9000", "::1", 9000}, {":8081", "127.0.0.1", 8081}};
    // The brackets around an IPv6 address only keep its colons apart from the port's and are gone
    // from the result, so "[::1]:9000" gives "::1". A missing host means loopback, not every
    // interface: ":8081" listens on 127.0.0.1.
    for (const auto& c : good) {
        const auto listen = ParseListen(c.text, &why);
        ASSERT_TRUE(listen) << c.text << ": " << why;
        EXPECT_EQ(listen->address, c.address);
        EXPECT_EQ(listen->port, c.port);
    }
    // A bare number has no colon and is not taken for a port. 65536 is one past the highest port
    // that fits in 16 bits, so the range is checked before the value could wrap to 0.
    for (const char* bad : {"8080", "host:", "host:http", "host:65536", "host:-1"}) EXPECT_FALSE(ParseListen(bad, &why)) << bad;

    // The result is the reason not to start, and empty text means go ahead. The flag says whether
    // there is a token: loopback may do without one, while a wildcard or a network address may
    // not. For the refusals only the presence of a reason is checked, so its wording may change.
    EXPECT_EQ(RefusalToStart({"127.0.0.1", 8080}, false), "");
    EXPECT_EQ(RefusalToStart({"0.0.0.0", 8080}, true), "");
    EXPECT_NE(RefusalToStart({"0.0.0.0", 8080}, false), "");
    EXPECT_NE(RefusalToStart({"192.168.1.5", 8080}, false), "");
}

// The parser gets the file's text and the name to use in its errors, so no file is needed here.
// Each accepted text sets just a few keys, which shows that none of them requires the others.
TEST(WebSettings, TheServeTableGivesTheAddressAndTheToken) {
    auto ok = host::ParseWebSettings("[serve]\nhttp = \"0.0.0.0:8080\"\ntoken = \"0123456789abcdef\"\n", "kald.toml");
    ASSERT_TRUE(ok.ok) << ok.error;
    EXPECT_EQ(ok.settings.http, "0.0.0.0:8080");
    EXPECT_EQ(ok.settings.token, "0123456789abcdef");

    auto named = host::ParseWebSettings("[serve]\nhttp-names = [\"kald.shop.example\", \"view\"]\n", "kald.toml");
    ASSERT_TRUE(named.ok) << named.error;
    EXPECT_EQ(named.settings.httpNames, (std::vector<std::string>{"kald.shop.example", "view"}));

    auto broker = host::ParseWebSettings("[serve]\nmqtt = \"mqtts://broker:8883\"\nmqtt-user = \"kald\"\n"
                                         "mqtt-password-file = \"/etc/kald/mqtt.secret\"\n",
                                         "kald.toml");
    ASSERT_TRUE(broker.ok) << broker.error;
    EXPECT_EQ(broker.settings.mqtt, "mqtts://broker:8883");
    EXPECT_EQ(broker.settings.mqttUser, "kald");
    EXPECT_EQ(broker.settings.mqttPasswordFile, "/etc/kald/mqtt.secret");

    auto told = host::ParseWebSettings("[[serve.notify]]\nurl = \"https://ntfy.sh/lathes\"\nevents = [\"failed\", \"held\"]\n"
                                       "held-after = 600\n[[serve.notify]]\nurl = \"http://chat/hooks/x\"\nevents = [\"down\"]\n",
                                       "kald.toml");
    ASSERT_TRUE(told.ok) << told.error;
    // The tables keep their order in the file. The second gives no held-after and gets the default
    // of 300, so the 600 of the first does not carry over.
    EXPECT_EQ(told.settings.notify, (std::vector<host::NotifyTarget>{{"https://ntfy.sh/lathes", {"failed", "held"}, 600},
                                                                     {"http://chat/hooks/x", {"down"}, 300}}));

    // A file without a serve table is still valid: the machine's table is passed over and the
    // address stays empty.
    auto none = host::ParseWebSettings("[machine.lathe]\nport = \"/dev/ttyS0\"\n", "kald.toml");
    ASSERT_TRUE(none.ok);
    EXPECT_EQ(none.settings.http, "");

    const struct {
        const char* text;
        const char* error;
    } bad[] = {
        {"serve = 3\n", "kald.toml:1: serve: not a table"},
        {"[serve]\nhttp = 8080\n", "kald.toml:2: serve.http: not a text"},
        {"[serve]\nhttp-names = \"view\"\n", "kald.toml:2: serve.http-names: not a list"},
        {"[serve]\nhttp-names = [\"view\", 3]\n", "kald.toml:2: serve.http-names: not a list"},
        {"[serve]\nhttp-names = [\"\"]\n", "kald.toml:2: serve.http-names: not a list"},
        {"[serve]\n\ntoken = \"short-but-secret\"\n", nullptr},  // 16: taken
        {"[serve]\n\ntoken = \"too-short-secret\"\n", nullptr},
        {"[serve]\n\ntoken = \"tooshortsecret\"\n", "kald.toml:3: serve.token: shorter than 16 characters"},
        {"[serve]\nmqtt = \"tcp://broker:1883\"\n", "kald.toml:2: serve.mqtt: not mqtt://HOST:PORT or mqtts://HOST:PORT"},
        {"[serve]\nmqtt-password-file = 3\n", "kald.toml:2: serve.mqtt-password-file: not a text"},
        {"[serve]\nmqtt-user = \"\"\n", "kald.toml:2: serve.mqtt-user: empty"},
        {"[[serve.notify]]\nurl = \"ftp://x\"\n", "kald.toml:2: serve.notify.url: not an http:// or https:// URL"},
        {"[[serve.notify]]\nurl = \"http://x\"\nevents = [\"lost\"]\n", "kald.toml:3: serve.notify.events: not a list of"},
        {"[[serve.notify]]\nurl = \"http://x\"\nheld-after = 0\n", "kald.toml:3: serve.notify.held-after: not from 1"},
        {"[[serve.notify]]\nevents = [\"up\"]\n", "kald.toml:1: serve.notify: a table without its url"},
        {"[[serve.notify]]\nurl = \"http://x\"\nto = \"me\"\n", "kald.toml:3: serve.notify.to: not a key of [[serve.notify]]"},
    };
    for (const auto& c : bad) {
        const auto result = host::ParseWebSettings(c.text, "kald.toml");
        if (!c.error) {
            EXPECT_TRUE(result.ok) << c.text;
            continue;
        }
        EXPECT_FALSE(result.ok) << c.text;
        // Only the beginning is compared, so a message may go on, for example to list the values
        // allowed, without a change here.
        EXPECT_EQ(result.error.substr(0, std::string(c.error).size()), c.error);
        // Only the 14-character token contains this text, so that row is the one that can fail the
        // check.
        EXPECT_EQ(result.error.find("tooshort"), std::string::npos) << "the token is never repeated";
    }
}

// Admin has no column because the loop expects it to be allowed every action in the table. A new
// action needs a row here, or no role is checked for it.
TEST(WebRoles, EachRoleMayTakeItsActionsAndNoOthers) {
    // The roles one above the other: what operator may, programmer may too, and admin all.
    const struct {
        Action action;
        bool operatorMay, programmerMay;
    } table[] = {
        {Action::Queue, true, true},     {Action::Pause, true, true},     {Action::Resume, true, true},
        {Action::Cancel, true, true},    {Action::Release, false, true},  {Action::Reject, false, true},
        {Action::Restart, false, true},
    };
    for (const auto& row : table) {
        EXPECT_EQ(Allowed(Role::Operator, row.action), row.operatorMay) << static_cast<int>(row.action);
        EXPECT_EQ(Allowed(Role::Programmer, row.action), row.programmerMay) << static_cast<int>(row.action);
        EXPECT_TRUE(Allowed(Role::Admin, row.action)) << static_cast<int>(row.action);
    }
    // The vector comparison fixes the order of the names too, not just which ones are there.
    EXPECT_EQ(AllowedActions(Role::Operator), (std::vector<std::string_view>{"queue", "pause", "resume", "cancel"}));
    // Names go to a role and back unchanged. The lookup is exact, so "Admin" with a capital finds
    // nothing, unlike the bearer scheme, whose case is ignored.
    for (const char* name : {"operator", "programmer", "admin"}) EXPECT_EQ(RoleName(*RoleNamed(name)), name);
    EXPECT_FALSE(RoleNamed("Admin"));
    EXPECT_FALSE(ActionNamed("delete"));
}

// The serve token is handed over as plain text and belongs to a user called admin who is in no
// list; the others are known only by the SHA-256 digest of their token. A presented token
// therefore has to be hashed before it can match a user.
TEST(WebRoles, ATokenNamesItsUserAndTheServeTokenIsTheAdmins) {
    const Users users("the-token-of-this-shop", {{"aiko", Role::Operator, Sha256Hex("aiko-token-0123456789")},
                                                 {"ben", Role::Programmer, Sha256Hex("ben-token-0123456789")}});
    const struct {
        std::string header;
        const char* name;  // nullptr: nobody
        // Where the name is null this is only a filler, since the loop goes on before it compares
        // roles.
        Role role;
    } cases[] = {
        {"Bearer the-token-of-this-shop", "admin", Role::Admin},
        {"Bearer aiko-token-0123456789", "aiko", Role::Operator},
        {"bearer ben-token-0123456789 ", "ben", Role::Programmer},
        {"Bearer ben-token-012345678", nullptr, Role::Operator},
        {"Bearer ", nullptr, Role::Operator},
        {"aiko-token-0123456789", nullptr, Role::Operator},
    };
    for (const auto& c : cases) {
        const auto who = users.Who(c.header);
        ASSERT_EQ(who.has_value(), c.name != nullptr) << c.header;
        if (!who) continue;
        EXPECT_EQ(who->name, c.name);
        EXPECT_EQ(who->role, c.role) << c.header;
    }
    // The digest itself is no token.
    EXPECT_FALSE(users.Who("Bearer " + Sha256Hex("aiko-token-0123456789")));
    // Any tells whether there is anybody to sign in as: nobody by default, but a single user is
    // enough even when the serve token is empty.
    EXPECT_FALSE(Users().Any());
    EXPECT_TRUE(Users("", {{"aiko", Role::Operator, Sha256Hex("aiko-token-0123456789")}}).Any());
}

TEST(WebSettings, UsersTablesGiveRolesAndDigestsAndAreChecked) {
    // Both are 64 hex digits and so pass as digests; the capital B is there to show the change to
    // lower case.
    const std::string aiko(64, 'a'), ben(64, 'B');
    auto ok = host::ParseWebSettings("[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + aiko +
                                         "\"\n[users.ben]\nrole = \"programmer\"\ntoken-sha256 = \"" + ben + "\"\n",
                                     "kald.toml");
    ASSERT_TRUE(ok.ok) << ok.error;
    ASSERT_EQ(ok.settings.users.size(), 2u);
    EXPECT_EQ(ok.settings.users[0].name, "aiko");
    EXPECT_EQ(ok.settings.users[0].role, "operator");
    EXPECT_EQ(ok.settings.users[1].tokenSha256, std::string(64, 'b'));  // one case, as a digest is printed

    const struct {
        std::string text;
        const char* error;
    } bad[] = {
        {"users = 3\n", "kald.toml:1: users: not a table of users"},
        {"[users]\naiko = \"operator\"\n", "kald.toml:2: users.aiko: not a table"},
        {"[users.aiko]\nrole = \"boss\"\ntoken-sha256 = \"" + aiko + "\"\n", "kald.toml:2: users.aiko.role: \"boss\" is not"},
        {"[users.aiko]\nrole = 2\n", "kald.toml:2: users.aiko.role: not a text"},
        {"[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + aiko.substr(1) + "\"\n",
         "kald.toml:3: users.aiko.token-sha256: not 64 hex digits"},
        {"[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + aiko.substr(1) + "g\"\n",
         "kald.toml:3: users.aiko.token-sha256: not 64 hex digits"},
        {"[users.aiko]\nrole = \"operator\"\n", "kald.toml:1: users.aiko: no token-sha256"},
        {"[users.aiko]\ntoken-sha256 = \"" + aiko + "\"\n", "kald.toml:1: users.aiko: no role"},
        {"[users.aiko]\nrole = \"operator\"\ntoken = \"x\"\n", "kald.toml:3: users.aiko.token: not a key of a user"},
        {"[users.aiko]\nrole = \"operator\"\ntoken-sha256 = \"" + aiko + "\"\n[users.ben]\nrole = \"admin\"\ntoken-sha256 = \"" +
             std::string(64, 'A') + "\"\n",
         "kald.toml:6: users.ben.token-sha256: the same digest as users.aiko"},
    };
    for (const auto& c : bad) {
        const auto result = host::ParseWebSettings(c.text, "kald.toml");
        EXPECT_FALSE(result.ok) << c.text;
        EXPECT_EQ(result.error.substr(0, std::string(c.error).size()), c.error) << c.text;
        // The shop's own reader refuses the same file, whichever command reads it.
        EXPECT_FALSE(host::ParseShopSettings(c.text, "kald.toml").settings) << c.text;
    }
}

TEST(WebToken, ANewTokenIsRandomUrlSafeAndItsLineNamesItsDigest) {
    std::string tokens[2];
    for (auto& token : tokens) {
        std::ostringstream out;
        ASSERT_EQ(commands::NewToken(out), 0);
        std::istringstream lines(out.str());
        std::string line;
        // The token is a reference into the array, so this read also keeps it for the comparison
        // after the loop.
        ASSERT_TRUE(std::getline(lines, token));
        ASSERT_TRUE(std::getline(lines, line));
        // With an alphabet of 64 characters each one carries at most 6 bits, so 128 bits take at
        // least 22 characters: 22 * 6 is 132, while 21 * 6 is only 126.
        EXPECT_GE(token.size() * 6, 128u) << token;
        EXPECT_EQ(token.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"), std::string::npos);
        EXPECT_EQ(line, "token-sha256 = \"" + Sha256Hex(token) + "\"");
        // The line is what a user's table takes, and its token then names that user.
        const auto settings = host::ParseWebSettings("[users.aiko]\nrole = \"operator\"\n" + line + "\n", "kald.toml");
        ASSERT_TRUE(settings.ok) << settings.error;
        const Users users("", {{"aiko", Role::Operator, settings.settings.users.at(0).tokenSha256}});
        // If nobody is found, the empty Signed makes this a failed comparison of names instead of
        // a read from an empty optional.
        EXPECT_EQ(users.Who("Bearer " + token).value_or(Signed{}).name, "aiko");
    }
    EXPECT_NE(tokens[0], tokens[1]);
}

}  // namespace
}  // namespace kald::web
