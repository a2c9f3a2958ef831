#pragma once
// What a station's transfers tell its watchers (the journal, the reports of its bytes).

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "services/transfer_watch.h"

namespace kald::serve {

// Between the transfers and the journal: a reception is told only once the NC has begun to
// punch, so that a wait for a punch that a queued send ended leaves no row behind. The
// transfers run on the station's own files (a link to what is sent, the punch until it is
// filed), which are gone once a transfer is over: the watchers hear a transfer by the names the
// station gives it, the file that was queued, the programs a punch was filed as, what a
// request asked for.
class PunchRelay final : public TransferWatcher {
public:
    // begun: a transfer is told; eachByte: after each byte of the program.
    PunchRelay(std::function<void(const Transfer&)> begun, std::function<void()> eachByte)
        : begun_(std::move(begun)), eachByte_(std::move(eachByte)) {}
    void Add(TransferWatcher& w) { to_.push_back(&w); }

    // The names the next transfer is told by from its start: a DOS name as the journal shows
    // it, and the host file, empty when nothing keeps it; the block a restarted send begins at;
    // and who asked for it, empty when nobody named did.
    void NameNext(std::string dosName, std::string hostPath, std::string fromBlock = {}, std::string by = {}) {
        next_ = Names{std::move(dosName), std::move(hostPath), std::move(fromBlock), std::move(by)};
    }
    void NameNext(std::nullopt_t) { next_.reset(); }
    // The names the last transfer is told by from now on; the watch's Moved tells them.
    void Rename(std::string dosName, std::string hostPath) {
        std::string by = names_ ? names_->by : std::string();
        names_ = {std::move(dosName), std::move(hostPath), {}, std::move(by)};
        renamed_ = true;
    }

    // The transfer under way (t, as the watch has it) is known by dosName from now on, its host
    // file kept; its watchers are told at once.
    void NameUnderWay(const Transfer& t, std::string dosName) {
        Rename(std::move(dosName), names_ ? names_->hostPath : t.start.hostPath);
        if (told_)
            for (TransferWatcher* w : to_) w->TransferNamed(Named(t));
    }

    void TransferStarted(const Transfer& t) override {
        names_ = std::exchange(next_, std::nullopt);
        renamed_ = true;
        held_ = t.start.direction == TransferDirection::Receive;
        told_ = !held_;
        if (told_) Tell(t);
    }
    void ProgramBytes(const Transfer& t, std::string_view bytes) override {
        if (held_) {
            held_ = false;
            told_ = true;
            Tell(t);
        }
        for (TransferWatcher* w : to_) w->ProgramBytes(Named(t), bytes);
        eachByte_();
    }
    void BlockEnded(const Transfer& t) override {
        if (told_)
            for (TransferWatcher* w : to_) w->BlockEnded(Named(t));
    }
    void ParityFault(const Transfer& t, std::uint64_t block) override {
        if (told_)
            for (TransferWatcher* w : to_) w->ParityFault(Named(t), block);
    }
    void LineError(const Transfer& t, int error) override {
        if (told_)
            for (TransferWatcher* w : to_) w->LineError(Named(t), error);
    }
    void OutputHeld(const Transfer& t) override {
        if (told_)
            for (TransferWatcher* w : to_) w->OutputHeld(Named(t));
    }
    void TransferEnded(const Transfer& t) override {
        held_ = false;
        if (told_)
            for (TransferWatcher* w : to_) w->TransferEnded(Named(t));
    }
    void TransferMoved(const Transfer& t) override {
        if (told_)
            for (TransferWatcher* w : to_) w->TransferMoved(Named(t));
    }
    // Whether the last transfer was told (a reception: whether anything came).
    bool Told() const { return told_; }

private:
    struct Names {
        std::string dosName;
        std::string hostPath;
        std::string fromBlock;
        std::string by;
    };

    void Tell(const Transfer& t) {
        begun_(t);
        for (TransferWatcher* w : to_) w->TransferStarted(Named(t));
    }
    // The transfer as the watchers hear it. Only the names are the station's; the counts are
    // copied as they are at each event, which costs no allocation once the names are set.
    const Transfer& Named(const Transfer& t) {
        if (!names_) return t;
        if (std::exchange(renamed_, false)) {
            named_.start = t.start;
            named_.start.dosName = names_->dosName;
            named_.start.hostPath = names_->hostPath;
            named_.start.fromBlock = names_->fromBlock;
            named_.start.by = names_->by;
        }
        named_.lineBytes = t.lineBytes;
        named_.programBytes = t.programBytes;
        named_.blocks = t.blocks;
        named_.parityFaults = t.parityFaults;
        named_.faultBlocks = t.faultBlocks;
        named_.lineErrors = t.lineErrors;
        named_.heldByNc = t.heldByNc;
        named_.result = t.result;
        named_.number = t.number;
        return named_;
    }

    std::vector<TransferWatcher*> to_;
    std::function<void(const Transfer&)> begun_;
    std::function<void()> eachByte_;
    std::optional<Names> next_;
    std::optional<Names> names_;
    Transfer named_;
    bool renamed_ = false;  // named_.start is to be made again
    bool held_ = false;
    bool told_ = false;
};

}  // namespace kald::serve
