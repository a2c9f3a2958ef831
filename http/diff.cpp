#include "http/diff.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <unordered_map>

namespace kald::web {

namespace {

// The comparisons a difference may take before it gives up finding the fewest lines: a few
// tenths of a second, whatever two programs a page asks for.
constexpr std::int64_t kMostSteps = 100'000'000;

std::vector<std::string_view> SplitLines(std::string_view text) {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\n' && text[i] != '\r') continue;
        lines.push_back(text.substr(start, i - start));
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
        start = i + 1;
    }
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Myers' difference in linear space: the middle snake of the shortest edit splits the two
// ranges into halves that are solved alone, so that no table of the two lengths' product is
// ever held. Lines are compared as numbers, one for each distinct text.
class Differ {
public:
    Differ(const std::vector<int>& a, const std::vector<int>& b) : a_(a), b_(b) {
        const std::size_t most = a.size() + b.size() + 2;
        forward_.resize(2 * most + 1);
        backward_.resize(2 * most + 1);
    }

    // ops: for every line of a and of b, in the order shown, '-', '+' or ' '. False when the
    // steps ran out.
    bool Run(std::vector<char>& ops) {
        ops_ = &ops;
        return Solve(0, static_cast<int>(a_.size()), 0, static_cast<int>(b_.size()));
    }

private:
    struct Snake {
        int x, y, u, v;  // from (x, y) to (u, v) along equal lines
        int d;           // the edits of the whole range
    };

    bool Solve(int a0, int a1, int b0, int b1) {
        while (a0 < a1 && b0 < b1 && a_[a0] == b_[b0]) ++a0, ++b0, ops_->push_back(' ');
        int tail = 0;
        while (a1 > a0 && b1 > b0 && a_[a1 - 1] == b_[b1 - 1]) --a1, --b1, ++tail;
        bool ok = true;
        if (a0 == a1) {
            ops_->insert(ops_->end(), b1 - b0, '+');
        } else if (b0 == b1) {
            ops_->insert(ops_->end(), a1 - a0, '-');
        } else {
            const auto snake = Middle(a0, a1, b0, b1);
            if (!snake) return false;
            ok = Solve(a0, a0 + snake->x, b0, b0 + snake->y);
            ops_->insert(ops_->end(), snake->u - snake->x, ' ');
            ok = ok && Solve(a0 + snake->u, a1, b0 + snake->v, b1);
        }
        ops_->insert(ops_->end(), tail, ' ');
        return ok;
    }

    // Both ends are already unequal, so every range here has at least two edits and both
    // halves are smaller than the whole.
    std::optional<Snake> Middle(int a0, int a1, int b0, int b1) {
        const int n = a1 - a0, m = b1 - b0, delta = n - m;
        const bool odd = (delta & 1) != 0;
        const int most = (n + m + 1) / 2;
        const int offset = most + 1;
        auto& vf = forward_;
        auto& vb = backward_;
        vf[offset + 1] = 0;
        vb[offset + 1] = 0;
        for (int d = 0; d <= most; ++d) {
            for (int k = -d; k <= d; k += 2) {
                int x = (k == -d || (k != d && vf[offset + k - 1] < vf[offset + k + 1])) ? vf[offset + k + 1]
                                                                                     : vf[offset + k - 1] + 1;
                int y = x - k;
                const int sx = x, sy = y;
                while (x < n && y < m && a_[a0 + x] == b_[b0 + y]) ++x, ++y;
                steps_ += x - sx + 1;
                vf[offset + k] = x;
                const int c = delta - k;
                if (odd && c >= -(d - 1) && c <= d - 1 && x + vb[offset + c] >= n) return Snake{sx, sy, x, y, 2 * d - 1};
            }
            for (int c = -d; c <= d; c += 2) {
                int x = (c == -d || (c != d && vb[offset + c - 1] < vb[offset + c + 1])) ? vb[offset + c + 1]
                                                                                     : vb[offset + c - 1] + 1;
                int y = x - c;
                const int sx = x, sy = y;
                while (x < n && y < m && a_[a1 - 1 - x] == b_[b1 - 1 - y]) ++x, ++y;
                steps_ += x - sx + 1;
                vb[offset + c] = x;
                const int k = delta - c;
                if (!odd && k >= -d && k <= d && x + vf[offset + k] >= n) return Snake{n - x, m - y, n - sx, m - sy, 2 * d};
            }
            if (steps_ > kMostSteps) return std::nullopt;
        }
        return std::nullopt;  // not reached: the two searches meet by d = most
    }

    const std::vector<int>& a_;
    const std::vector<int>& b_;
    std::vector<int> forward_, backward_;
    std::vector<char>* ops_ = nullptr;
    std::int64_t steps_ = 0;
};

}  // namespace

std::vector<DiffLine> Diff(std::string_view from, std::string_view to) {
    const auto a = SplitLines(from);
    const auto b = SplitLines(to);
    std::unordered_map<std::string_view, int> numbers;
    auto number = [&](const std::vector<std::string_view>& lines) {
        std::vector<int> out;
        out.reserve(lines.size());
        for (const auto line : lines) out.push_back(numbers.emplace(line, static_cast<int>(numbers.size())).first->second);
        return out;
    };
    const auto na = number(a), nb = number(b);

    std::vector<char> ops;
    ops.reserve(a.size() + b.size());
    if (!Differ(na, nb).Run(ops)) {
        // Too far apart: the lines both share at the ends, and all between taken out and put in.
        ops.clear();
        std::size_t head = 0, tail = 0;
        while (head < a.size() && head < b.size() && na[head] == nb[head]) ++head;
        while (tail < a.size() - head && tail < b.size() - head && na[a.size() - 1 - tail] == nb[b.size() - 1 - tail]) ++tail;
        ops.insert(ops.end(), head, ' ');
        ops.insert(ops.end(), a.size() - head - tail, '-');
        ops.insert(ops.end(), b.size() - head - tail, '+');
        ops.insert(ops.end(), tail, ' ');
    }

    // Within each run of changed lines, those taken out come first, as a reader expects.
    std::vector<DiffLine> out;
    out.reserve(ops.size());
    std::size_t i = 0, j = 0;
    for (std::size_t at = 0; at < ops.size();) {
        if (ops[at] == ' ') {
            out.push_back({' ', std::string(a[i])});
            ++i, ++j, ++at;
            continue;
        }
        std::size_t end = at;
        while (end < ops.size() && ops[end] != ' ') ++end;
        const auto removed = std::count(ops.begin() + at, ops.begin() + end, '-');
        for (auto k = 0; k < removed; ++k) out.push_back({'-', std::string(a[i++])});
        for (auto k = removed; k < static_cast<std::ptrdiff_t>(end - at); ++k) out.push_back({'+', std::string(b[j++])});
        at = end;
    }
    return out;
}

}  // namespace kald::web
