#pragma once
// Sees every interrupt the program raises: placed in a door in front of whoever answers
// behind it (or of no one), it keeps the registers of each call as given and as answered.

#include <functional>
#include <map>
#include <vector>

#include "services/interrupt.h"

namespace kald::testing {

class InterruptSpy : public InterruptHandler {
public:
    struct Call {
        int number;
        RegistersX in;
        RegistersX out;
    };

    // answer, when given, answers in place of the handler found at installation.
    explicit InterruptSpy(InterruptDoor& door, std::function<void(int, RegistersX&)> answer = {})
        : door_(door), answer_(std::move(answer)), previous_(door.Handler()) {
        door_.SetHandler(this);
    }
    ~InterruptSpy() override { door_.SetHandler(previous_); }
    InterruptSpy(const InterruptSpy&) = delete;
    InterruptSpy& operator=(const InterruptSpy&) = delete;

    void Interrupt(int number, RegistersX& regs) override {
        Call call{number, regs, {}};
        const int outer = current_;
        current_ = number << 16 | regs.ax;
        ++started_[current_];
        try {
            if (answer_) answer_(number, regs);
            else if (previous_) previous_->Interrupt(number, regs);
        } catch (...) {
            current_ = outer;
            throw;
        }
        current_ = outer;
        call.out = regs;
        calls.push_back(call);
    }

    // Whether the call in progress is this one (the terminal is read while it waits), or
    // any call at all.
    bool InCall(int number, std::uint16_t ax) const { return current_ == (number << 16 | ax); }
    bool InAnyCall() const { return current_ != -1; }
    // How many calls of it have begun.
    int Started(int number, std::uint16_t ax) const {
        auto it = started_.find(number << 16 | ax);
        return it == started_.end() ? 0 : it->second;
    }

    // The calls of one interrupt, with AX as given when ax is not negative.
    std::vector<Call> Of(int number, int ax = -1) const {
        std::vector<Call> found;
        for (const Call& c : calls)
            if (c.number == number && (ax < 0 || c.in.ax == ax)) found.push_back(c);
        return found;
    }

    std::vector<Call> calls;

private:
    InterruptDoor& door_;
    std::function<void(int, RegistersX&)> answer_;
    InterruptHandler* previous_;
    int current_ = -1;
    std::map<int, int> started_;
};

}  // namespace kald::testing
