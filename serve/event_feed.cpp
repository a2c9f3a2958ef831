/*
 * Turns changes of the lines into events and calls the listeners with them, one after another on
 * the caller's thread. Changed tells the State event first and then, from what down_ remembers of
 * the line, may add a Down or an Up. EventText is separate from the feed's state and renders a
 * single event as JSON.
 */
#include "serve/event_feed.h"

#include <nlohmann/json.hpp>

#include "base/utc.h"

namespace kald::serve {

std::string EventText(const ServerEvent& event, const std::string& server) {
    nlohmann::json j = {{"machine", event.line.name}, {"server", server}, {"at", UtcNow(UtcForm::kSeconds)}};
    switch (event.kind) {
    case ServerEvent::Kind::State:
    // The end of a queued send gives no text either, so a caller must expect an empty string for
    // both kinds.
    case ServerEvent::Kind::SendEnded: return {};
    case ServerEvent::Kind::Down:
        j.update({{"event", "down"}, {"reason", event.line.state.reason}, {"retryAt", event.retryAt}});
        break;
    case ServerEvent::Kind::Up: j["event"] = "up"; break;
    case ServerEvent::Kind::Happened: {
        const Happening& h = *event.happening;
        j.update({{"event", NameOf(h.what)}, {"program", h.program}, {"file", h.file}});
        if (h.what == Happening::What::Parity) j["faults"] = h.faults;
        else j["bytes"] = h.bytes;
        if (!h.sha256.empty()) j["sha256"] = h.sha256;
        if (!h.reason.empty()) j["reason"] = h.reason;
        break;
    }
    }
    // Bytes that are not valid UTF-8 are replaced; the default handler would throw on them.
    return j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

void EventFeed::Tell(const ServerEvent& event) const {
    for (const auto& listener : listeners_) listener(event);
}

void EventFeed::Changed(const Line& line, const std::string& retryAt) {
    ServerEvent changed(ServerEvent::Kind::State, line);
    changed.retryAt = retryAt;
    Tell(changed);
    const LineStatus s = line.state.state;
    if (s == LineStatus::Removed || s == LineStatus::Gone) {
        down_.erase(line.name);
        return;
    }
    // Opening is neither: a station started again is up only once its port listens (or a
    // transfer is under way), and a line that opens and fails at once was never up.
    const auto it = down_.find(line.name);
    // Down, Opening, Down tells one Down, since Opening leaves the entry true; Down, Opening and
    // then a working state tells Up. A line without an entry can be told Down but not Up.
    if (s == LineStatus::Down) {
        if ((it == down_.end() || !it->second) && !ending_) {
            ServerEvent down(ServerEvent::Kind::Down, line);
            down.retryAt = retryAt;
            Tell(down);
        }
        down_[line.name] = true;
    } else if (s != LineStatus::Opening) {
        if (it != down_.end() && it->second) Tell(ServerEvent(ServerEvent::Kind::Up, line));
        down_[line.name] = false;
    }
}

void EventFeed::Happened(const Line& line, const Happening& happening) {
    ServerEvent e(ServerEvent::Kind::Happened, line);
    // Points at the caller's object, so a listener that needs the details after it returns must
    // copy them.
    e.happening = &happening;
    Tell(e);
}

void EventFeed::SendEnded(const Line& line, SendResult result, const std::string& reason) {
    ServerEvent e(ServerEvent::Kind::SendEnded, line);
    e.result = result;
    e.reason = reason;
    Tell(e);
}

}  // namespace kald::serve
