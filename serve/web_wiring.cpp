/*
 * Builds the web view from its parts and feeds it. Start makes the reader of the others' lines,
 * the picture of the lines and the journal before the view, because each is handed to what is made
 * after it. Show then passes every change of a line to the picture.
 */
#include "serve/web_wiring.h"

#include <algorithm>

#include "base/database_url.h"
#include "serve/other_lines.h"
#include "serve/web_lines.h"
#include "web/web_server.h"

namespace kald::serve {

WebWiring::WebWiring() = default;

WebWiring::~WebWiring() {
    Stop();
    otherLines_.reset();
}

bool WebWiring::Start(ServeSettings& settings, const std::string& queueSocket, std::function<std::string()> metrics,
                      std::string* why, bool* missing) {
    // No address counts as success without a view: Running stays false, and Show does nothing
    // because webLines_ is not made.
    if (settings.http.empty()) return true;
    const auto listen = web::ParseListen(settings.http, why);
    if (!listen) return false;
    // Servers share their lines through a database, as they share its journal.
    if (IsDatabaseUrl(settings.journal) && !(otherLines_ = ReadOtherLines(settings.journal, settings.server, why))) {
        *missing = true;
        return false;
    }
    webLines_ = std::make_unique<WebLines>(queueSocket, settings.server, otherLines_.get());
    webJournal_ = std::make_unique<web::StoreJournal>(journal::StorePlace{settings.journal, settings.journalSpool});
    std::vector<web::Users::Entry> users;
    for (const auto& user : settings.users)
        users.push_back({user.name, web::RoleNamed(user.role).value_or(web::Role::Operator), user.tokenSha256});
    web::WebOptions options;
    options.hostNames = settings.httpNames;
    options.users = std::move(users);
    options.metrics = std::move(metrics);
    web_ = web::MakeView(*webLines_, *webJournal_, settings.token, std::move(options), why);
    // The token is kept only as the view's digest of it.
    std::fill(settings.token.begin(), settings.token.end(), '\0');
    settings.token.clear();
    *missing = web_ == nullptr;
    // When only listening fails, missing has already been set to false above, which tells the
    // caller that the plugin was there.
    if (!web_ || !web_->Start(*listen, why)) {
        web_.reset();
        return false;
    }
    // A colon marks an IPv6 address, which a URL takes in brackets so that its colons are not read
    // as the port's.
    const bool v6 = listen->address.find(':') != std::string::npos;
    address_ = "http://" + (v6 ? "[" + listen->address + "]" : listen->address) + ":" + std::to_string(web_->Port()) + "/";
    return true;
}

void WebWiring::Show(const Line& line, const std::string& folder, const std::string& retryAt,
                     std::vector<std::string> restartLines) {
    if (webLines_) webLines_->Update(line, folder, retryAt, std::move(restartLines));
}

void WebWiring::Stop() {
    // The view is stopped but kept, so Running still returns true afterwards.
    if (web_) web_->Stop();
}

}  // namespace kald::serve
