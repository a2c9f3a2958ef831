#include "util/key_scan.h"

namespace kald::util {

std::uint16_t KeyScan::KeyPoll() {
    Registers regs;
    regs.ax = 0x0500;
    door_.Call(0x18, regs, regs);
    return (BH(regs) & 1) ? regs.ax : 0;
}

void KeyScan::InitKeyTable() {
    // The five keys after SPACE (XFER, ROLL UP, ROLL DOWN, INS, DEL) carry no letter: a lower
    // case "x" stands for them, which no upper case name begins with.
    keyLegendTable = std::string("\x1B") + "1234567890-^\\" + "\x08" + "\x09" + "QWERTYUIOP@[" + "\x0D" +
                     "ASDFGHJKL;:]ZXCVBNM,./_ xxxxx" + "\x1E" + "\x1D" + "\x1C" + "\x1F";
}

std::string KeyScan::ScanToChar(std::int16_t scan) const {
    if (scan < 0 || scan >= static_cast<int>(keyLegendTable.size())) return "";
    return keyLegendTable.substr(static_cast<std::size_t>(scan), 1);
}

}  // namespace kald::util
