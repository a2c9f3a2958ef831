#pragma once
// Keys straight from the keyboard BIOS, without waiting, with their PC-98 scan codes; and the
// legend table that turns a scan code into the character printed on its key, for the file
// lists' jump by first letter.

#include <cstdint>
#include <string>

#include "services/interrupt.h"

namespace kald::util {

class KeyScan {
public:
    explicit KeyScan(const InterruptDoor& door) : door_(door) {}

    // INT 18h AH = 05h: the oldest key word of the BIOS buffer (scan code in the high byte,
    // character code in the low byte), which the BIOS takes out of it; 0 when none is waiting.
    std::uint16_t KeyPoll();

    // Builds keyLegendTable: 62 characters in the order of the scan codes 00h to 3Dh.
    void InitKeyTable();

    // The legend character of the key, whatever the shift state ("A" for the A key); "" for a
    // scan code outside the table.
    std::string ScanToChar(std::int16_t scan) const;

    const std::string& KeyLegendTable() const { return keyLegendTable; }

private:
    const InterruptDoor& door_;
    std::string keyLegendTable;
};

}  // namespace kald::util
