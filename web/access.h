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

// The actions not everyone who may act may take.
enum class Deed { RestartFromBlock };
// Whether the token's holder may take deed. The view's one token is an admin's, who may take
// every one; a holder of a lesser role would be told no here.
bool MayTake(Deed deed);

// "ja" or "en", as the browser's Accept-Language prefers; English when it names neither.
std::string PageLanguage(std::string_view acceptLanguage);

}  // namespace kald::web
