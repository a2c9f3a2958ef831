// Who may act through the web view, what it listens on, and which language its pages speak:
// each decided by a small function the server asks for every request.

#include <gtest/gtest.h>

#include "host/web_settings.h"
#include "web/access.h"
#include "web/web_server.h"

namespace kald::web {
namespace {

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
    EXPECT_FALSE(Token("").Admits("Bearer x"));
}

TEST(WebAccess, LocalAddressesAreOnlyThoseOfThisMachine) {
    for (const char* local : {"127.0.0.1", "127.1.2.3", "localhost", "::1", "[::1]"}) EXPECT_TRUE(IsLocalAddress(local)) << local;
    for (const char* other : {"0.0.0.0", "::", "192.168.1.5", "127.0.0.1.example.com", "127.0.0", "127.0.0.256", "128.0.0.1", ""})
        EXPECT_FALSE(IsLocalAddress(other)) << other;
}

TEST(WebAccess, OnlyTheViewsOwnPagesOrAToolWithoutABrowserMayAct) {
    using O = std::optional<std::string_view>;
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
    for (const auto& c : good) {
        const auto listen = ParseListen(c.text, &why);
        ASSERT_TRUE(listen) << c.text << ": " << why;
        EXPECT_EQ(listen->address, c.address);
        EXPECT_EQ(listen->port, c.port);
    }
    for (const char* bad : {"8080", "host:", "host:http", "host:65536", "host:-1"}) EXPECT_FALSE(ParseListen(bad, &why)) << bad;

    EXPECT_EQ(RefusalToStart({"127.0.0.1", 8080}, false), "");
    EXPECT_EQ(RefusalToStart({"0.0.0.0", 8080}, true), "");
    EXPECT_NE(RefusalToStart({"0.0.0.0", 8080}, false), "");
    EXPECT_NE(RefusalToStart({"192.168.1.5", 8080}, false), "");
}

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
    EXPECT_EQ(told.settings.notify, (std::vector<host::NotifyTarget>{{"https://ntfy.sh/lathes", {"failed", "held"}, 600},
                                                                     {"http://chat/hooks/x", {"down"}, 300}}));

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
        EXPECT_EQ(result.error.substr(0, std::string(c.error).size()), c.error);
        EXPECT_EQ(result.error.find("tooshort"), std::string::npos) << "the token is never repeated";
    }
}

}  // namespace
}  // namespace kald::web
