/*
 * Keeps the record of one transfer and tells the listening watchers of its events after the record
 * is updated. Start opens the record, the event calls add to it while active_ is set, and End
 * closes it; outside that span the event calls do nothing. With endWhenNamed_ set, the end of a
 * whole transfer is held back until Moved, NotMoved or the next Start settles it.
 */
#include "services/transfer_watch.h"

#include <algorithm>

namespace kald {

void TransferWatch::Listen(TransferWatcher& watcher) {
    if (std::find(watchers_.begin(), watchers_.end(), &watcher) == watchers_.end()) watchers_.push_back(&watcher);
}

void TransferWatch::Forget(TransferWatcher& watcher) { std::erase(watchers_, &watcher); }

void TransferWatch::Start(TransferStart start) {
    // The old transfer is settled before current_ is overwritten. At most one of these two calls
    // tells an end: the first for a transfer still active, the second for one awaiting its name.
    End(TransferResult::GivenUp);
    NotNamed(TransferResult::GivenUp, 0);
    if (start.machine.empty()) start.machine = machine_;
    current_ = Transfer{};
    current_.start = std::move(start);
    active_ = true;
    Tell(&TransferWatcher::TransferStarted);
}

void TransferWatch::BlockEnded() {
    if (!active_) return;
    ++current_.blocks;
    Tell(&TransferWatcher::BlockEnded);
}

void TransferWatch::ParityFault(std::uint64_t block) {
    if (!active_) return;
    ++current_.parityFaults;
    auto& blocks = current_.faultBlocks;
    // Repeated faults in one block are listed once: faults in blocks 3, 3, 5 leave {3, 5} with
    // parityFaults at 3.
    if (blocks.size() < Transfer::kFaultBlocksKept && (blocks.empty() || blocks.back() != block)) blocks.push_back(block);
    Tell(&TransferWatcher::ParityFault, block);
}

void TransferWatch::LineError(int error) {
    if (!active_) return;
    ++current_.lineErrors;
    Tell(&TransferWatcher::LineError, error);
}

void TransferWatch::OutputHeld(bool held) {
    if (!active_ || current_.heldByNc == held) return;
    current_.heldByNc = held;
    Tell(&TransferWatcher::OutputHeld);
}

// For a send with 500 line bytes and 120 unsent, the record ends at 380; the min keeps the
// unsigned count from wrapping.
void TransferWatch::End(TransferResult result, int number) {
    if (!active_) return;
    active_ = false;
    current_.heldByNc = false;
    // A send counts what left the line, not what was handed to it.
    if (current_.start.direction == TransferDirection::Send && unsent_)
        current_.lineBytes -= std::min<std::uint64_t>(current_.lineBytes, unsent_());
    current_.result = result;
    current_.number = number;
    if (result == TransferResult::Done && endWhenNamed_) {
        awaitingName_ = true;
        return;
    }
    Tell(&TransferWatcher::TransferEnded);
}

void TransferWatch::Moved(std::string hostPath) {
    if (active_) return;
    current_.start.hostPath = std::move(hostPath);
    if (awaitingName_) {
        // The path is stored first, so watchers hear the end with the final name already in place,
        // then the move.
        awaitingName_ = false;
        Tell(&TransferWatcher::TransferEnded);
    }
    Tell(&TransferWatcher::TransferMoved);
}

void TransferWatch::NotMoved(int error) { NotNamed(TransferResult::Error, error); }

void TransferWatch::NotNamed(TransferResult result, int number) {
    if (!awaitingName_) return;
    awaitingName_ = false;
    current_.result = result;
    current_.number = number;
    Tell(&TransferWatcher::TransferEnded);
}

std::string ResultText(TransferResult result, int number) {
    switch (result) {
        case TransferResult::Done: return "done";
        case TransferResult::Error: return "error " + std::to_string(number);
        case TransferResult::GivenUp: return "given up";
        case TransferResult::Break: return "break";
        case TransferResult::Signal: return "signal " + std::to_string(number);
    }
    return "unknown";
}

}  // namespace kald
