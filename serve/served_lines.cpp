/*
 * Keeps one entry per machine name and tells the listeners, at once and in the order they were
 * added, when an entry changes. The setters look the line up by name, do nothing for an unknown
 * one, and report through Changed. Pointers from Find point into the vector, so an Add or Remove
 * can make them invalid.
 */
#include "serve/served_lines.h"

#include "base/utc.h"

#include <algorithm>
#include <map>

namespace kald::serve {

const Line* ServedLines::Find(const std::string& name) const {
    for (const Line& line : lines_)
        if (line.name == name) return &line;
    return nullptr;
}

Line* ServedLines::Mutable(const std::string& name) { return const_cast<Line*>(Find(name)); }

void ServedLines::Changed(const Line& line) const {
    for (const auto& listener : listeners_) listener(line);
}

void ServedLines::Add(const std::string& name) {
    if (Find(name)) return;
    Line line;
    line.name = name;
    line.state.since = UtcNow(UtcForm::kSeconds);
    lines_.push_back(line);
    Changed(lines_.back());
}

void ServedLines::Remove(const std::string& name) {
    const auto it = std::find_if(lines_.begin(), lines_.end(), [&](const Line& l) { return l.name == name; });
    if (it == lines_.end()) return;
    Line gone = std::move(*it);
    // The line is out of the list before the listeners hear of it, so one that reads All no longer
    // finds it there.
    lines_.erase(it);
    gone.state.state = LineStatus::Removed;
    Changed(gone);
}

void ServedLines::SetState(const std::string& name, const LineState& state) {
    Line* line = Mutable(name);
    // A station repeating the same state causes no notice; SetQueue treats an unchanged queue the
    // same way.
    if (!line || line->state == state) return;
    line->state = state;
    Changed(*line);
}

void ServedLines::SetDown(const std::string& name, const std::string& since, const std::string& reason) {
    LineState down;
    down.state = LineStatus::Down;
    down.since = since;
    down.reason = reason;
    SetState(name, down);
}

void ServedLines::SetQueue(const std::string& name, std::vector<QueueItem> queue) {
    Line* line = Mutable(name);
    if (!line || line->queue == queue) return;
    line->queue = std::move(queue);
    Changed(*line);
}

void ServedLines::CountRestart(const std::string& name) {
    if (Line* line = Mutable(name)) {
        ++line->restarts;
        Changed(*line);
    }
}

std::string ServedLines::Summary() const {
    std::map<LineStatus, int> counts;
    for (const Line& line : lines_) ++counts[line.state.state];
    std::string text = std::to_string(lines_.size()) + (lines_.size() == 1 ? " line" : " lines");
    const LineStatus order[] = {LineStatus::Idle,   LineStatus::Receiving, LineStatus::Sending,
                                LineStatus::Paused, LineStatus::Opening,   LineStatus::Down};
    bool first = true;
    for (const LineStatus state : order) {
        // count rather than operator[] keeps absent states from being added to the map. A state
        // missing from the order above is not named, though its line is still in the total.
        if (!counts.count(state)) continue;
        text += (first ? ": " : ", ") + std::to_string(counts[state]) + " " + std::string(NameOf(state));
        first = false;
    }
    return text;
}

}  // namespace kald::serve
