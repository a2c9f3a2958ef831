#pragma once
// Who may do what through the web view: anyone who reaches it may look; only a request that
// carries the token may act, and only from the view's own pages.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/sha256.h"

namespace kald::web {

// The token, kept only as its SHA-256, so that the process's memory never holds it in the
// clear after start-up, and compared in constant time.
class Token {
public:
    Token() = default;  // none: nothing may act
    explicit Token(std::string_view token);

    bool Set() const { return set_; }
    // Whether the Authorization header's value is "Bearer " and the token.
    bool Admits(std::string_view authorization) const;

private:
    bool set_ = false;
    Sha256Digest digest_{};
};

enum class Role { Operator, Programmer, Admin };
enum class Action { Queue, Pause, Resume, Cancel, Release, Reject, Restart };

// "operator", "programmer", "admin"; and back, none when it names no role.
std::string_view RoleName(Role role);
std::optional<Role> RoleNamed(std::string_view name);
// The action a route's last word names ("queue", "restart", ...), none when it names none.
std::optional<Action> ActionNamed(std::string_view name);

// Whether a user of role may take action: the one table of who may do what.
bool Allowed(Role role, Action action);
// The names of the actions role may take, for a page to show only their controls.
std::vector<std::string_view> AllowedActions(Role role);

struct Signed {
    std::string name;
    Role role = Role::Operator;
};

// The users the view knows, each by the SHA-256 of their token only.
class Users {
public:
    Users() = default;  // none: nothing may act
    // The [serve] table's token, if any, is the admin's, named "admin"; the others are given
    // by their digests (64 hex digits).
    struct Entry {
        std::string name;
        Role role;
        std::string tokenSha256;
    };
    Users(std::string_view adminToken, const std::vector<Entry>& others);

    bool Any() const { return !users_.empty(); }
    // Who carries the Authorization header's "Bearer " token, or none.
    std::optional<Signed> Who(std::string_view authorization) const;

private:
    struct Known {
        Signed who;
        Sha256Digest digest;
    };
    std::vector<Known> users_;
};

// Whether the address reaches only this machine (127.0.0.0/8, ::1, localhost).
bool IsLocalAddress(std::string_view address);

// What a request's Origin and Sec-Fetch-Site headers say of where it comes from. A browser
// sends them with every POST another site's page makes; a shop's own tool sends neither.
// host is the request's Host header.
bool FromOwnPages(std::optional<std::string_view> origin, std::optional<std::string_view> fetchSite,
                  std::string_view host);

// Whether a request's Host header names the view as it is meant to be reached: an IP literal,
// localhost, or one of names (compared without case, a trailing dot and the port). A browser
// sends the name of the page's site, so that a site whose name was made to resolve to this
// address is told apart from the view's own pages.
bool HostAllowed(std::string_view host, const std::vector<std::string>& names);

// The names this machine goes by: its host name and that name made whole by the resolver.
std::vector<std::string> MachineNames();


// "ja" or "en", as the browser's Accept-Language prefers; English when it names neither.
std::string PageLanguage(std::string_view acceptLanguage);

}  // namespace kald::web
