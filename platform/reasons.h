#pragma once
// Why the host refused the step that failed last, for the operator: the error report on the
// screen gives the program's own number and text, which cannot say which file, which device
// or which option. It is told after the terminal is given back.

#include <string>
#include <utility>

namespace kald {

class Reasons {
public:
    void Note(std::string why) { last_ = std::move(why); }
    const std::string& Last() const { return last_; }

private:
    std::string last_;
};

}  // namespace kald
