#pragma once
// Lines written where nobody may be reading (stderr into a pipe whose reader has stopped, a
// terminal held by XOFF): a write never waits. What the descriptor does not take now is not
// waited for: a line is written whole or not at all, or, where the descriptor took part of
// one, the rest goes out first when the next line comes, so that no line is ever torn.

#include <string>
#include <string_view>

namespace kald::host {

class UnwaitedLines {
public:
    explicit UnwaitedLines(int fd);
    ~UnwaitedLines();
    UnwaitedLines(const UnwaitedLines&) = delete;
    UnwaitedLines& operator=(const UnwaitedLines&) = delete;

    // True when the text (or what was left of the one before it) went out whole; false when
    // it was dropped or part of it waits.
    bool Write(std::string_view text);

private:
    // Writes what it can of text now; -1 when nothing could go.
    long WriteNow(std::string_view text);

    int fd_;
    // A non-blocking opening of our own of the same pipe or terminal: setting O_NONBLOCK on
    // the descriptor itself would change it for every process that shares it.
    int own_ = -1;
    bool socket_ = false;
    std::string rest_;  // the end of a line the descriptor took only part of
};

}  // namespace kald::host
