#pragma once
// The server's lines as its web view reads them. The supervisor's picture of its lines lives
// on the supervisor's one thread; this copy of it is made there at every change and read by
// the view's threads. The view's actions are asked of the supervisor over the socket kald
// queue uses, so that a send queued from a browser takes the very path one queued from a
// shell does.

#include <mutex>
#include <string>
#include <vector>

#include "serve/protocol.h"
#include "serve/other_lines.h"
#include "web/lines.h"

namespace kald::serve {

// A line of this server as the view shows it.
web::LineView ViewOf(const Line& line, const std::string& server, const std::string& retryAt);

class WebLines final : public web::Lines {
public:
    // queueSocket: where the supervisor answers kald queue; server: the name this server's
    // lines go by; others: the lines of the servers that share its journal, or none.
    WebLines(std::string queueSocket, std::string server, OtherLines* others = nullptr)
        : queueSocket_(std::move(queueSocket)), server_(std::move(server)), others_(others) {}

    // On the supervisor's thread, after each change of a line: the line as it is now (removed
    // when its state says so), the folder of its programs, and when a line that is down is
    // tried again (UTC ISO 8601; empty: not known).
    void Update(const Line& line, const std::string& folder, const std::string& retryAt,
                std::vector<std::string> restartLines = {});

    std::vector<web::LineView> Snapshot() const override;
    Watch OnChange(std::function<void()> changed) override;
    std::optional<std::string> Folder(const std::string& machine) const override;
    web::RestartResult Restart(const std::string& machine, const std::string& program,
                               const std::string& block) const override;
    web::ActionResult Queue(const std::string& line, const std::string& path, const std::string& name,
                            const std::string& by) override;
    web::ActionResult Pause(const std::string& line, const std::string& by) override;
    web::ActionResult Resume(const std::string& line, const std::string& by) override;
    web::ActionResult Cancel(const std::string& line, std::optional<std::int64_t> id, const std::string& by) override;
    web::ActionResult Release(const std::string& line, const std::string& program, const std::string& by) override;
    web::ActionResult Reject(const std::string& line, const std::string& program, const std::string& by) override;

private:
    struct Entry {
        web::LineView view;
        std::string folder;
        std::vector<std::string> restartLines;
    };
    web::ActionResult Ask(const QueueRequest& request);

    const std::string queueSocket_;
    const std::string server_;
    OtherLines* const others_;
    mutable std::mutex mutex_;
    std::vector<Entry> lines_;
    std::vector<std::pair<std::shared_ptr<int>, std::function<void()>>> watchers_;
};

}  // namespace kald::serve
