#pragma once
// The server's web view, wired to the supervisor: it listens before the first station
// starts, so that it shows every line from its first state on, and its picture of the lines
// is made on the supervisor's thread at every change. The lines of the servers that share a
// PostgreSQL journal are read beside them.

#include <functional>
#include <memory>
#include <string>

#include "serve/protocol.h"
#include "serve/supervisor.h"

namespace kald::web {
class StoreJournal;
class View;
}  // namespace kald::web

namespace kald::serve {

class OtherLines;
class WebLines;

class WebWiring {
public:
    WebWiring();
    // The reader of the others' lines wakes the view from its own thread: it ends after the
    // view has stopped serving and before the view is gone.
    ~WebWiring();

    // Listens at settings.http (nothing to do when empty); the token is wiped from settings
    // once the view holds its digest. false, with why, when it cannot listen, or when a plugin
    // of the view cannot be loaded (missing is then set). metrics: the server's figures for
    // /metrics.
    bool Start(ServeSettings& settings, const std::string& queueSocket, std::function<std::string()> metrics,
               std::string* why, bool* missing);
    bool Running() const { return web_ != nullptr; }
    // http://ADDRESS:PORT/
    std::string Address() const { return address_; }
    void Show(const Line& line, const std::string& folder, const std::string& retryAt,
              std::vector<std::string> restartLines = {});
    void Stop();

private:
    std::unique_ptr<OtherLines> otherLines_;
    std::unique_ptr<WebLines> webLines_;
    std::unique_ptr<web::StoreJournal> webJournal_;
    std::unique_ptr<web::View> web_;
    std::string address_;
};

}  // namespace kald::serve
