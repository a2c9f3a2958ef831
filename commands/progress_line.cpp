/*
 * Turns the counts of a running transfer into one line of text and writes it at intervals.
 * TransferStarted takes the start time and total and draws at once; after that the caller asks Due
 * for the next moment and calls Beat. Drawing goes through Show, which stamps the time that Due
 * counts from, and TransferEnded stops the beat.
 */
#include "commands/progress_line.h"

#include <cstdio>

#include "base/charset.h"

namespace kald::commands {

namespace {

// A unit takes over only at ten of itself, so small counts keep their detail: 10239 gives "10239
// B", 10240 gives "10.0 KiB".
std::string Size(std::uint64_t bytes) {
    char text[32];
    if (bytes < 10 * 1024) std::snprintf(text, sizeof text, "%llu B", static_cast<unsigned long long>(bytes));
    else if (bytes < 10 * 1024 * 1024) std::snprintf(text, sizeof text, "%.1f KiB", bytes / 1024.0);
    else std::snprintf(text, sizeof text, "%.1f MiB", bytes / (1024.0 * 1024.0));
    return text;
}

std::string Clock(double seconds) {
    // Rounded before the split, so that 59.6 seconds becomes "1:00" and never "0:60".
    const auto s = static_cast<long long>(seconds + 0.5);
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", s / 60, s % 60);
    return text;
}

}  // namespace

std::string ProgressText(const Progress& p, bool bar, std::size_t width) {
    const double seconds = std::chrono::duration<double>(p.elapsed).count();
    const double rate = seconds > 0 ? p.done / seconds : 0;
    std::string figures = Size(p.done);
    std::string tail;
    int percent = -1;
    if (p.total) {
        // An empty program counts as complete, which also avoids a division by zero. The division
        // rounds down: 999 of 1000 bytes is still 99%.
        percent = *p.total == 0 ? 100 : static_cast<int>(p.done * 100 / *p.total);
        figures += " of " + Size(*p.total);
    }
    if (percent >= 0) figures += "  " + std::to_string(percent) + "%";
    figures += "  " + Size(static_cast<std::uint64_t>(rate)) + "/s";
    // The min keeps the unsigned subtraction from wrapping if more bytes are counted than the
    // total.
    if (p.total && rate > 0) tail = "  " + Clock((*p.total - std::min(p.done, *p.total)) / rate) + " left";
    figures += tail;

    std::string barText;
    if (bar && percent >= 0) {
        constexpr int kBarWidth = 12;
        const int filled = percent * kBarWidth / 100;
        barText = "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "] ";
    }
    // The name gives way first when the line is too long.
    std::string name = ForTerminal(p.name);
    const std::size_t rest = barText.size() + figures.size() + 2;
    // The end of the name is kept. With width 79 and rest 60, a longer name becomes "..." and its
    // last 16 characters, 19 in all; with fewer than 9 columns left it is dropped.
    if (name.size() + rest > width)
        name = rest + 8 < width ? "..." + name.substr(name.size() - (width - rest - 3)) : std::string();
    return name + (name.empty() ? "" : "  ") + barText + figures;
}

void ProgressLine::TransferStarted(const Transfer& t) {
    started_ = clock_.Now();
    running_ = true;
    progress_.done = 0;
    progress_.total = t.start.programSize;
    Show(t);
}

void ProgressLine::TransferEnded(const Transfer& t) {
    running_ = false;
    if (terminal_) {
        // The bar gives its line to the summary.
        if (barShown_) out_.Write("\r\033[K");
        barShown_ = false;
    } else if (t.result == TransferResult::Done) {
        Show(t);
    }
}

std::optional<Clock::TimePoint> ProgressLine::Due() const {
    if (!running_) return std::nullopt;
    return shownAt_ + Interval();
}

void ProgressLine::Beat(const Transfer& t) {
    if (running_) Show(t);
}

void ProgressLine::Show(const Transfer& t) {
    const Clock::TimePoint now = clock_.Now();
    shownAt_ = now;
    progress_.done = t.programBytes;
    progress_.elapsed = now - started_;
    const std::string text = ProgressText(progress_, terminal_);
    // Each a whole line for UnwaitedLines, so that one dropped leaves no part behind.
    if (terminal_) barShown_ = out_.Write("\r" + text + "\033[K") || barShown_;
    else out_.Write(text + "\n");
}

}  // namespace kald::commands
