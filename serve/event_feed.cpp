#include "serve/event_feed.h"

namespace kald::serve {

void EventFeed::Tell(const ServerEvent& event) const {
    for (const auto& listener : listeners_) listener(event);
}

void EventFeed::Changed(const Line& line) {
    Tell({.kind = ServerEvent::Kind::State, .line = line});
    const LineStatus s = line.state.state;
    if (s == LineStatus::Removed || s == LineStatus::Gone) {
        down_.erase(line.name);
        return;
    }
    // Opening is neither: a station started again is up only once its port listens (or a
    // transfer is under way), and a line that opens and fails at once was never up.
    const auto it = down_.find(line.name);
    if (s == LineStatus::Down) {
        if (it == down_.end() || !it->second) Tell({.kind = ServerEvent::Kind::Down, .line = line});
        down_[line.name] = true;
    } else if (s != LineStatus::Opening) {
        if (it != down_.end() && it->second) Tell({.kind = ServerEvent::Kind::Up, .line = line});
        down_[line.name] = false;
    }
}

void EventFeed::Happened(const Line& line, const Happening& happening) {
    Tell({.kind = ServerEvent::Kind::Happened, .line = line, .happening = &happening});
}

void EventFeed::SendEnded(const Line& line, SendResult result, const std::string& reason) {
    Tell({.kind = ServerEvent::Kind::SendEnded, .line = line, .result = result, .reason = reason});
}

}  // namespace kald::serve
