#pragma once
// The numbered channels that files and the port share: a number is open with one mode or
// closed, whichever service opened it.

#include <array>

#include "services/errors.h"
#include "services/step_boundary.h"

namespace kald {

enum class ChannelMode { Closed, Input, Output };
enum class ChannelOwner { None, File, Port };

class ChannelTable {
public:
    static constexpr int kMaxChannel = 15;

    bool Valid(int channel) const { return channel >= 1 && channel <= kMaxChannel; }
    bool IsOpen(int channel) const { return Valid(channel) && slots_[channel].mode != ChannelMode::Closed; }
    ChannelMode Mode(int channel) const { return Valid(channel) ? slots_[channel].mode : ChannelMode::Closed; }
    ChannelOwner Owner(int channel) const { return Valid(channel) ? slots_[channel].owner : ChannelOwner::None; }

    // Raises 52 for a number out of range and 55 for one already open.
    void Claim(int channel, ChannelOwner owner, ChannelMode mode, const ErrorMechanism& errors, const Site& site) {
        if (!Valid(channel)) errors.RaiseError(err::BadFileNumber, site);
        if (IsOpen(channel)) errors.RaiseError(err::FileAlreadyOpen, site);
        slots_[channel] = {owner, mode};
    }
    void Release(int channel) {
        if (Valid(channel)) slots_[channel] = {};
    }

private:
    struct Slot {
        ChannelOwner owner = ChannelOwner::None;
        ChannelMode mode = ChannelMode::Closed;
    };
    std::array<Slot, kMaxChannel + 1> slots_{};
};

}  // namespace kald
