// RFC 2217: the line's settings asked of the server and its answers, and the questions that show
// what the server has read.

#include "gensio/gensio_serial_line.h"

namespace kald::host::gensio_line {

void GensioLine::BeginSettings() {
    if (!rfc2217_) return;
    negotiationEnd_ = clock_.Now() + kSettingsTimeout;
    gensio_time limit = GensioTime(kSettingsTimeout + 1s);
    gensio_os_funcs_start_timer(os_, settingsLimit_, &limit);
    SendSettings();
}

bool GensioLine::Configure(const LineSettings& s) {
    const int bits = 1 + s.dataBits + (s.parity == 'N' ? 0 : 1) + (s.stopBits >= 2 ? 2 : 1);
    unsigned parity = SERGENSIO_PARITY_NONE;
    if (s.parity == 'O') parity = SERGENSIO_PARITY_ODD;
    else if (s.parity == 'E') parity = SERGENSIO_PARITY_EVEN;
    else if (s.parity != 'N' && rfc2217_) return false;
    if ((s.speed <= 0 || s.dataBits < 5 || s.dataBits > 8) && rfc2217_) return false;
    const unsigned stopBits = s.stopBits >= 2 ? 2 : 1;
    // The server's line stops its own output at the NC's DC3 or CTS, as a local device does.
    const unsigned flow = s.flow == FlowControl::XonXoff ? SERGENSIO_FLOWCONTROL_XON_XOFF
                          : s.flow == FlowControl::RtsCts ? SERGENSIO_FLOWCONTROL_RTS_CTS
                                                          : SERGENSIO_FLOWCONTROL_NONE;
    const std::array<unsigned, kSettings> wanted = {static_cast<unsigned>(s.speed),
                                                    static_cast<unsigned>(s.dataBits), parity, stopBits, flow};
    {
        std::lock_guard lock(mutex_);
        // A raw TCP port carries bytes only; its server keeps the line as it is set up there.
        settingsLeft_ = rfc2217_ ? kSettings : 0;
        answers_ = {};
        wanted_ = wanted;
        configured_ = true;
        Changed();
    }
    const LineSettings settings = s;
    Post([this, settings, bits] {
        // What arrived before the port was opened is not part of the reception.
        held_.clear();
        flow_ = settings.flow;
        pace_ = LinePace(static_cast<double>(std::max(settings.speed, 1)) / bits,
                         flow_ == FlowControl::None ? kFreeLead : kPacedLead, clock_.Now());
        paced_ = true;
        perSecond_ = pace_.PerSecond();
        wireClear_ = pace_.Clear().time_since_epoch().count();
        ncStopped_ = ctsOff_ = false;
        probes_ = rfc2217_ && settings.flow != FlowControl::None;
        settingsAsked_ = true;
        if (openHere_) BeginSettings();
    });
    return true;
}

void GensioLine::SendSettings() {
    if (!serial_ || gone_) return;
    // gensio's telnet counts the connection open once the server has said anything of RFC
    // 2217, its own offer included; the settings are taken only once it has agreed to the
    // client's. Until then they are refused here, and asked again shortly.
    auto done = [](sergensio*, int err, unsigned value, void* data) {
        auto* d = static_cast<SettingDone*>(data);
        d->line->Answered(d->which, err, value);
    };
    settingDone_[kBaud] = {this, kBaud};
    if (sergensio_baud(serial_, wanted_[kBaud], done, &settingDone_[kBaud]) != 0) {
        if (clock_.Now() >= negotiationEnd_) {
            std::lock_guard lock(mutex_);
            refused2217_ = true;
            Changed();
            return;
        }
        gensio_time retry = kNegotiationRetry;
        gensio_os_funcs_start_timer(os_, negotiation_, &retry);
        return;
    }
    // Every modem line and line error the server can report, and when its transmitter has
    // emptied, which is when output has left; then the rest of the settings.
    sergensio_modemstate(serial_, SERGENSIO_MODEMSTATE_CTS_CHANGED | SERGENSIO_MODEMSTATE_DSR_CHANGED |
                                      SERGENSIO_MODEMSTATE_RI_CHANGED | SERGENSIO_MODEMSTATE_CD_CHANGED);
    sergensio_linestate(serial_, SERGENSIO_LINESTATE_OVERRUN_ERR | SERGENSIO_LINESTATE_PARITY_ERR |
                                     SERGENSIO_LINESTATE_FRAMING_ERR | SERGENSIO_LINESTATE_BREAK |
                                     SERGENSIO_LINESTATE_XMIT_SHIFT_EMPTY);
    using Call = int (*)(sergensio*, unsigned, sergensio_done, void*);
    constexpr std::array<Call, kSettings> calls = {nullptr, sergensio_datasize, sergensio_parity, sergensio_stopbits,
                                                   sergensio_flowcontrol};
    for (int i = kDataSize; i < kSettings; ++i) {
        settingDone_[i] = {this, static_cast<Setting>(i)};
        if (calls[i](serial_, wanted_[i], done, &settingDone_[i]) != 0) Answered(static_cast<Setting>(i), GE_NOTSUP, 0);
    }
    // DTR and RTS raised, as on a local line, unless the server has said its line has no
    // modem lines (a pseudo-terminal): such a server may not answer at all, and gensio then
    // takes its next answers, for up to 5 s, as the ones to these.
    if (!modemStateSeen_ || modemLines_) {
        sergensio_dtr(serial_, SERGENSIO_DTR_ON, nullptr, nullptr);
        sergensio_rts(serial_, SERGENSIO_RTS_ON, nullptr, nullptr);
    }
    // What the server's line held before is not part of any transfer.
    sergensio_flush(serial_, SERGENSIO_FLUSH_RCV_XMIT_BUFFERS);
}

void GensioLine::Answered(Setting which, int err, unsigned value) {
    std::lock_guard lock(mutex_);
    if (!err) answers_[which] = value;
    if (settingsLeft_ > 0 && --settingsLeft_ == 0) {
        gensio_os_funcs_stop_timer(os_, settingsLimit_);
        Changed();
    }
}

std::optional<bool> GensioLine::Dsr() {
    if (!rfc2217_ || !modemLines_) return std::nullopt;
    return dsr_.load();
}

void GensioLine::Probe() {
    if (probing_ || !serial_ || sentTotal_ == shownTaken_) return;
    probing_ = true;
    probeMark_ = sentTotal_;
    // A speed of 0 asks for the line's speed without setting it.
    auto done = [](sergensio*, int err, unsigned, void* data) {
        auto* self = static_cast<GensioLine*>(data);
        self->probing_ = false;
        // A server whose line the NC holds reads nothing, and answers once it reads again:
        // the question goes again, and the window stays shut meanwhile.
        if (err == GE_TIMEDOUT && !self->closing_ && !self->gone_) {
            self->Probe();
            return;
        }
        if (err) self->probesAnswered_ = false;  // a server that does not answer: pace alone
        self->shownTaken_ = self->probeMark_;
        self->unshown_ = self->probesAnswered_ ? self->sentTotal_ - self->shownTaken_ : 0;
        self->SendPending();
    };
    if (sergensio_baud(serial_, 0, done, this) != 0) {
        probing_ = false;
        probesAnswered_ = false;
        unshown_ = 0;
    }
}

}  // namespace kald::host::gensio_line
