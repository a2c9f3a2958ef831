#pragma once
// The other servers' lines read from a PostgreSQL journal (see serve/other_lines.h).

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "serve/other_lines.h"

struct pg_conn;

namespace kald::serve {

class PostgresOtherLines final : public OtherLines {
public:
    // url: the journal's PostgreSQL database; server: this server's name, whose lines the view
    // shows from its own model.
    PostgresOtherLines(std::string url, std::string server);
    ~PostgresOtherLines() override;
    PostgresOtherLines(const PostgresOtherLines&) = delete;
    PostgresOtherLines& operator=(const PostgresOtherLines&) = delete;

    std::vector<web::LineView> Snapshot() const override;
    std::shared_ptr<void> OnChange(std::function<void()> changed) override;

private:
    void Run();
    // false: the connection is lost.
    bool Read(pg_conn* conn);
    void Tell();

    const std::string url_;
    const std::string server_;
    int stop_ = -1;  // readable once the reader is to end
    mutable std::mutex mutex_;
    std::vector<web::LineView> lines_;
    std::vector<std::pair<std::weak_ptr<void>, std::function<void()>>> watchers_;
    std::thread thread_;
};

}  // namespace kald::serve
