#include <filesystem>

#include "base/database_url.h"
#include "web/journal_search.h"

namespace kald::web {

std::optional<journal::Page> StoreJournal::List(const journal::Query& query, std::string* why) const {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    // An SQLite journal no transfer has made yet holds no rows; reading must not make it.
    if (place_.where.empty() || (!IsDatabaseUrl(place_.where) && !std::filesystem::exists(place_.where, ec)))
        return journal::Page{};
    if (!store_) store_ = journal::OpenStore(place_, false, why);
    if (!store_) return std::nullopt;
    auto page = store_->List(query, why);
    if (!page) store_.reset();
    return page;
}

}  // namespace kald::web
