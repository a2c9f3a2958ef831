/*
 * Judges requests by the text of their headers, and picks the language of a page. An Authorization
 * value is stripped of its scheme and hashed, and the digest is compared with stored ones: one in
 * Token, a list in Users. The role that Users::Who yields is what Allowed weighs against a table
 * indexed by the action's value. FromOwnPages and HostAllowed look only at where a request comes
 * from and which name it asked for, and know nothing of tokens or roles.
 */
#include "web/access.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <charconv>

#include "base/sha256.h"
#include "host/web_settings.h"

namespace kald::web {

namespace {

std::string Lower(std::string_view text) {
    std::string out(text);
    // The lambda takes an unsigned char because std::tolower is undefined for negative values
    // other than EOF, and a plain char above 0x7F may be negative.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

}  // namespace

Token::Token(std::string_view token) : set_(!token.empty()), digest_(Sha256Of(token)) {}

namespace {

// The digest of the token an Authorization header's value carries after "Bearer ". Digests
// are compared rather than tokens: both sides are of the same length, so the comparison takes
// the same time whatever the guess, and says nothing of the token's length either.
std::optional<Sha256Digest> BearerDigest(std::string_view authorization) {
    constexpr std::string_view kScheme = "bearer ";
    // The scheme matches in any case, so "BEARER x" passes, while the token after it keeps its
    // case. With <= a value that ends right after the scheme is refused too.
    if (authorization.size() <= kScheme.size() || Lower(authorization.substr(0, kScheme.size())) != kScheme)
        return std::nullopt;
    return Sha256Of(Trim(authorization.substr(kScheme.size())));
}

}  // namespace

bool Token::Admits(std::string_view authorization) const {
    // Must come before the comparison: without a token, digest_ stands for nobody.
    if (!set_) return false;
    const auto offered = BearerDigest(authorization);
    return offered && SameDigest(*offered, digest_);
}

namespace {

// The roles' names are kald.toml's, in the order of what they may do.
constexpr auto& kRoles = host::kRoleNames;
// RoleName and RoleNamed convert between a Role and its index here, so a name added to or dropped
// from the list has to stop the build until Role is brought in line.
static_assert(std::size(kRoles) == 3);
// The index is the Action's value: ActionNamed casts it straight to the enum, and kLeastRole is
// read by the same index. A new action takes the same position in the enum and in both arrays.
constexpr std::array<std::string_view, 7> kActions = {"queue", "pause", "resume", "cancel", "release", "reject", "restart"};

// Which role each action needs at least; the roles are in the order of what they may do.
constexpr std::array<Role, 7> kLeastRole = {Role::Operator,   Role::Operator,   Role::Operator,  Role::Operator,
                                            Role::Programmer, Role::Programmer, Role::Programmer};

// Reads two hex digits per byte, in either case; a text of any other length than the digest needs
// gives none.
std::optional<Sha256Digest> DigestOfHex(std::string_view hex) {
    Sha256Digest digest{};
    if (hex.size() != 2 * digest.size()) return std::nullopt;
    for (std::size_t i = 0; i < digest.size(); ++i) {
        const auto [end, ec] = std::from_chars(hex.data() + 2 * i, hex.data() + 2 * i + 2, digest[i], 16);
        // from_chars stops at the first character it can't use and still reports success: "4g"
        // gives 4 with end one character short. Comparing end catches that.
        if (ec != std::errc() || end != hex.data() + 2 * i + 2) return std::nullopt;
    }
    return digest;
}

}  // namespace

std::string_view RoleName(Role role) { return kRoles[static_cast<std::size_t>(role)]; }

std::optional<Role> RoleNamed(std::string_view name) {
    for (std::size_t i = 0; i < std::size(kRoles); ++i)
        if (kRoles[i] == name) return static_cast<Role>(i);
    return std::nullopt;
}

std::optional<Action> ActionNamed(std::string_view name) {
    for (std::size_t i = 0; i < kActions.size(); ++i)
        if (kActions[i] == name) return static_cast<Action>(i);
    return std::nullopt;
}

// Compares the roles by their enum values, so Role must stay ordered from least to most. Restart
// needs Programmer (1): Operator (0) fails, Admin (2) passes.
bool Allowed(Role role, Action action) { return role >= kLeastRole[static_cast<std::size_t>(action)]; }

std::vector<std::string_view> AllowedActions(Role role) {
    std::vector<std::string_view> names;
    for (std::size_t i = 0; i < kActions.size(); ++i)
        if (Allowed(role, static_cast<Action>(i))) names.push_back(kActions[i]);
    return names;
}

// The admin goes in first, which decides who wins in Who if two users share a token. An entry
// whose digest can't be read is left out without a word, so its user is unknown to the view.
Users::Users(std::string_view adminToken, const std::vector<Entry>& others) {
    if (!adminToken.empty()) users_.push_back({{"admin", Role::Admin}, Sha256Of(adminToken)});
    for (const auto& entry : others)
        if (const auto digest = DigestOfHex(entry.tokenSha256)) users_.push_back({{entry.name, entry.role}, *digest});
}

std::optional<Signed> Users::Who(std::string_view authorization) const {
    if (users_.empty()) return std::nullopt;
    const auto offered = BearerDigest(authorization);
    if (!offered) return std::nullopt;
    // Every user is compared, in constant time each, so that the time taken tells nothing of
    // which one matched.
    std::optional<Signed> found;
    // SameDigest stands before !found on purpose: the other way round, && would skip the
    // comparisons after a match. The first match is kept.
    for (const auto& user : users_)
        if (SameDigest(*offered, user.digest) && !found) found = user.who;
    return found;
}

// Works on the text alone and resolves nothing, so any other host name counts as not local, even
// one that leads back here.
bool IsLocalAddress(std::string_view address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    if (!address.starts_with("127.")) return false;
    // Four numbers of 0-255, the first 127.
    int parts = 0;
    for (std::size_t at = 0; at <= address.size(); ++parts) {
        const std::size_t dot = std::min(address.find('.', at), address.size());
        const auto part = address.substr(at, dot - at);
        int value = -1;
        const auto [end, ec] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || ec != std::errc() || end != part.data() + part.size() || value > 255) return false;
        at = dot + 1;
    }
    return parts == 4;
}

bool FromOwnPages(std::optional<std::string_view> origin, std::optional<std::string_view> fetchSite,
                  std::string_view host) {
    if (fetchSite && *fetchSite != "same-origin" && *fetchSite != "none") return false;
    // Behind a proxy that speaks TLS the page's origin is https:// on the same host.
    if (origin && Lower(*origin) != "http://" + Lower(host) && Lower(*origin) != "https://" + Lower(host)) return false;
    return true;
}

bool HostAllowed(std::string_view host, const std::vector<std::string>& names) {
    std::string name;
    // An IPv6 literal is bracketed because it has colons of its own, so it is handled before the
    // cut at the first colon below. After the bracket only a port may follow.
    if (host.starts_with("[")) {
        const auto close = host.find(']');
        if (close == std::string_view::npos) return false;
        const std::string literal(host.substr(1, close - 1));
        const auto rest = host.substr(close + 1);
        in6_addr address{};
        return inet_pton(AF_INET6, literal.c_str(), &address) == 1 && (rest.empty() || rest.starts_with(":"));
    }
    // Port, case and one trailing dot are dropped in turn, so "Shop.Local.:8080" becomes
    // "shop.local". The names allowed get the same treatment, except that no port is cut from
    // them.
    name = Lower(host.substr(0, host.find(':')));
    if (name.ends_with(".")) name.pop_back();
    if (name.empty()) return false;
    in_addr address{};
    if (inet_pton(AF_INET, name.c_str(), &address) == 1) return true;
    if (name == "localhost" || name.ends_with(".localhost")) return true;
    return std::any_of(names.begin(), names.end(), [&](const std::string& allowed) {
        std::string wanted = Lower(allowed);
        if (wanted.ends_with(".")) wanted.pop_back();
        return wanted == name;
    });
}

std::vector<std::string> MachineNames() {
    std::vector<std::string> names;
    char host[256] = "";
    // The length passed leaves the last byte of the zeroed buffer alone, so the name is terminated
    // even if gethostname cuts it short.
    if (gethostname(host, sizeof host - 1) != 0 || !*host) return names;
    names.emplace_back(host);
    addrinfo hints{};
    hints.ai_flags = AI_CANONNAME;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) == 0) {
        // The resolver puts the canonical name in the first result only. It is added just when it
        // differs from the host name.
        if (found && found->ai_canonname && names.front() != found->ai_canonname) names.emplace_back(found->ai_canonname);
        freeaddrinfo(found);
    }
    return names;
}

std::string PageLanguage(std::string_view acceptLanguage) {
    // The first of the highest weight wins, as the header means it.
    std::string best = "en";
    // Starting at 0 with a strict > below means that a language with q=0 is never chosen, and that
    // the earlier of two equal weights stays. "de, ja;q=0.8, en;q=0.5" gives "ja": de is passed
    // over and 0.5 does not beat 0.8.
    double bestWeight = 0;
    while (!acceptLanguage.empty()) {
        const std::size_t comma = std::min(acceptLanguage.find(','), acceptLanguage.size());
        std::string_view item = Trim(acceptLanguage.substr(0, comma));
        // The min covers the last item, which has no comma to step over.
        acceptLanguage.remove_prefix(std::min(comma + 1, acceptLanguage.size()));
        double weight = 1;
        if (const auto semi = item.find(';'); semi != std::string_view::npos) {
            const auto parameter = Trim(item.substr(semi + 1));
            item = Trim(item.substr(0, semi));
            if (parameter.starts_with("q=")) {
                const auto value = parameter.substr(2);
                const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), weight);
                // A failed from_chars leaves weight at 1, which would make an unreadable weight
                // the strongest, so it is set to 0.
                if (ec != std::errc()) weight = 0;
            }
        }
        // Only the primary tag counts: "ja-JP" is taken as "ja".
        const std::string tag = Lower(item.substr(0, item.find('-')));
        if ((tag == "ja" || tag == "en") && weight > bestWeight) {
            best = tag;
            bestWeight = weight;
        }
    }
    return best;
}


}  // namespace kald::web
