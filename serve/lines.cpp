/*
 * Keeps the server's lines by name, in the order they were added, and tells its listeners of each
 * change. The setters find a line through Mutable, alter it in place and only then call Changed,
 * so a listener sees the new value. An unknown name, or a state or queue equal to the present one,
 * changes nothing and tells nobody.
 */
#include "serve/lines.h"

#include <algorithm>
#include <map>

namespace kald::serve {

const Line* Lines::Find(const std::string& name) const {
    for (const Line& line : lines_)
        if (line.name == name) return &line;
    return nullptr;
}

Line* Lines::Mutable(const std::string& name) { return const_cast<Line*>(Find(name)); }

void Lines::Changed(const Line& line) const {
    for (const auto& listener : listeners_) listener(line);
}

void Lines::Add(const std::string& name) {
    if (Find(name)) return;
    Line line;
    line.name = name;
    line.state.since = UtcNow();
    lines_.push_back(line);
    Changed(lines_.back());
}

void Lines::Remove(const std::string& name) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.name == name; });
    if (it == lines_.end()) return;
    // Moved out before the erase destroys it, so listeners still get its name and last details, at
    // a time when Find no longer returns it.
    Line gone = std::move(*it);
    lines_.erase(it);
    gone.state.state = "removed";
    Changed(gone);
}

void Lines::SetState(const std::string& name, const LineState& state) {
    Line* line = Mutable(name);
    if (!line || line->state == state) return;
    line->state = state;
    Changed(*line);
}

void Lines::SetQueue(const std::string& name, std::vector<QueueItem> queue) {
    Line* line = Mutable(name);
    if (!line || line->queue == queue) return;
    line->queue = std::move(queue);
    Changed(*line);
}

void Lines::CountRestart(const std::string& name) {
    if (Line* line = Mutable(name)) {
        ++line->restarts;
        Changed(*line);
    }
}

// Two idle lines and one down give "3 lines: 2 idle, 1 down"; no lines give "0 lines".
std::string Lines::Summary() const {
    std::map<std::string, int> counts;
    for (const Line& line : lines_) ++counts[line.state.state];
    std::string text = std::to_string(lines_.size()) + (lines_.size() == 1 ? " line" : " lines");
    const char* const order[] = {"idle", "receiving", "sending", "paused", "opening", "down"};
    bool first = true;
    for (const char* state : order) {
        // A state not in the order above stays out of the breakdown, though its line is in the
        // total.
        if (!counts.count(state)) continue;
        text += (first ? ": " : ", ") + std::to_string(counts[state]) + " " + state;
        first = false;
    }
    return text;
}

}  // namespace kald::serve
