#pragma once
// Why the host refused the step that failed last, for the operator: the error report on the
// screen gives the program's own number and text, which cannot say which file, which device
// or which option. It is told after the terminal is given back, and so is what the operator
// should know of a run that did not fail (a list cut short, a directory that could not be
// listed).

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

namespace kald {

class Reasons {
public:
    void Note(std::string why) { last_ = std::move(why); }
    const std::string& Last() const { return last_; }

    // Each notice is told once, in the order first given.
    void Tell(std::string notice) {
        if (std::find(notices_.begin(), notices_.end(), notice) == notices_.end())
            notices_.push_back(std::move(notice));
    }
    const std::vector<std::string>& Notices() const { return notices_; }

private:
    std::string last_;
    std::vector<std::string> notices_;
};

}  // namespace kald
