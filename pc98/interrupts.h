#pragma once
// The machine's answer to the program's software interrupts: the keyboard BIOS (INT 18h),
// the DOS functions the program uses (INT 21h), the mouse driver (INT 33h) and the
// function-key definitions (INT DCh).
//
// Every pointer a call takes is DS:offset into the data segment, DS being -1 or
// DataSegment::kSegment. DOS reads and writes only inside areas the program allocated there,
// and never past the end of the area a pointer lies in: a pointer to no area fails the call
// (carry, AX = 9). A function the machine does not provide (another interrupt, another AH,
// another mouse function) sets carry and changes nothing else; the program checks carry
// after every DOS call that can fail, so such a call fails loudly instead of seeming to work.

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/dos.h"
#include "base/poll_pass.h"
#include "base/registers.h"
#include "pc98/drives.h"

namespace kald::pc98 {

class Pc98;
class DataSegment;
class MouseDriver;

// DOS's match of a file name against a search name with "*" and "?". Both are split at
// their last "." into a name part and an extension ("." and ".." are names without an
// extension; a name without a dot has an empty extension). Each part matches on its own: "?"
// takes one character, or nothing once the name's part has ended; "*" takes the rest of the
// part, and whatever follows it in that part of the pattern is not looked at. So "*.*"
// matches every name, "*" only names without an extension, "O????.NC" also "O12.NC". Letters
// A to Z match either case; a double-byte character is one character. Parts are not cut to
// 8 and 3 characters, so host names longer than DOS's match the same way.
bool DosNameMatches(std::string_view pattern, std::string_view name);

class Interrupts {
public:
    // A key poll that finds no key, after one that found none, takes one pass (kPollPass)
    // while a double click may be under way: a program counting the passes of its loop then
    // counts time, and spins no core. The span outlasts the program's double click, as a pass
    // that draws takes longer than one that only polls. Otherwise the poll sleeps until
    // something happens, as nothing the program counts can change meanwhile.
    static constexpr auto kDoubleClickSpan = kDoubleClickTime + kDoubleClickTime / 4;
    // Searches whose find area may still be continued; an older one is forgotten and its
    // find-next reports no more files.
    static constexpr std::size_t kKeptSearches = 8;

    // The default transfer area (128 bytes, as DOS gives a program) is allocated in data.
    Interrupts(Pc98& machine, Drives& drives, DataSegment& data, MouseDriver& mouse);

    // INT 18h
    //   AH = 05h key data without waiting: BH = 1 and AX = the oldest key of the BIOS buffer
    //            (scan << 8 | character), which is taken out of it; BH = 0 and AX as it was
    //            when there is none. The terminal's input is taken first, so a key just typed
    //            is seen. A poll that finds no key right after one that found none
    //            waits before it answers so: until something happens, or for kPollPass
    //            while a double click may be under way. A key that comes while it waits is
    //            left for the next poll, so that a loop emptying the buffer never throws
    //            away a key typed after it began.
    // INT 21h (carry clear on success where a function can fail)
    //   AH = 06h direct console output of DL (the bell for 07h); AL = DL. Direct console
    //            input (DL = FFh) is not provided.
    //   AH = 0Eh select disk DL (0 = A; a drive that does not exist is ignored); AL = the
    //            number of drive letters.
    //   AH = 19h AL = the current drive, 0 = A.
    //   AH = 1Ah the transfer area for searches becomes DS:DX.
    //   AH = 33h CTRL+C check: AL = 00h gives the setting in DL, 01h takes it from DL; the
    //            terminal back-end does the real work, so the setting is only kept.
    //   AH = 3Bh change directory to the NUL-terminated path at DS:DX; AX = 3, or 5 when the
    //            host denies access.
    //   AH = 47h the current directory of drive DL (0 = current, 1 = A) into DS:SI,
    //            NUL-terminated, without drive or leading "\" ("" at the root); AX = 15 for a
    //            drive that does not exist, 8 when the path does not fit the area.
    //   AH = 4Eh find first: the NUL-terminated search name at DS:DX (a directory and a name
    //            that may hold wildcards), attributes CX; the first match goes into the
    //            transfer area. AX = 18 when nothing matches, 3 when the directory is not
    //            there.
    //   AH = 4Fh find next, from the state in the transfer area; AX = 18 at the end.
    // INT 33h the mouse driver.
    // INT DCh accepted and answered with carry clear: the terminal back-end sets the keys up.
    //
    // Searching: the directory is listed by find first, in the order the host gives it, each
    // entry looked at once; find next walks that list. A find first that follows a search of
    // the same directory with no wait and no call but these and 1Ah between them searches
    // the same list.
    // Normal files come back with attribute 20h, directories with 10h, and a host's hidden
    // names (beginning with ".", but not "." and "..") count as hidden (02h), so like
    // directories they come back only when CX asks for them. What DOS has no file for (a
    // FIFO, a device, a socket, a link to none of a file or a directory) never comes back. Names come
    // back as the host has them: case kept, and not only 8.3 names, as long as the name and
    // its NUL fit the transfer area from byte 30 to the end of the area it lies in (13 bytes
    // in DOS's own 43-byte area; a larger area takes longer names). A name that does not fit
    // is left out, as a cut name would name another file. Bytes 0-20 hold the search's
    // number and the place reached, so two searches can run in two areas.
    void Interrupt(int number, RegistersX& regs);


private:
    using Entries = std::shared_ptr<const std::vector<Drives::Entry>>;
    struct Search {
        std::uint32_t id;
        int drive;
        Entries entries;                   // the listing searched
        std::vector<std::uint32_t> found;  // the entries that match, in its order
    };
    // The last listing made, and what the machine had done when it was made.
    struct Listing {
        std::string hostDir;
        std::uint64_t waits = 0;
        std::uint64_t calls = 0;
        Entries entries;
    };

    void Keyboard(RegistersX& regs);
    void Dos(RegistersX& regs);
    void MouseCall(RegistersX& regs);
    void FunctionKeys(RegistersX& regs);
    void FindFirst(RegistersX& regs);
    void FindNext(RegistersX& regs);
    void CurrentDirectory(RegistersX& regs);
    void ChangeDirectory(RegistersX& regs);
    // Writes the first entry from index on that fits the transfer area; false when none is left.
    bool Deliver(const Search& search, std::uint32_t index);
    // The NUL-terminated text at DS:offset, when it lies whole in one area.
    bool ReadText(const RegistersX& regs, std::uint16_t offset, std::string& text, std::uint16_t& error) const;
    static bool OurSegment(std::int32_t segment);
    static void Fail(RegistersX& regs, std::uint16_t error);
    static void Succeed(RegistersX& regs);

    Pc98& pc98_;
    Drives& drives_;
    DataSegment& data_;
    MouseDriver& mouse_;
    std::uint16_t dta_;
    bool ctrlCheck_ = true;
    bool pollWaits_ = false;  // the last key poll found the buffer empty too
    std::deque<Search> searches_;
    std::uint32_t nextSearch_ = 1;
    Listing listing_;
    std::uint64_t otherCalls_ = 0;  // calls that are no part of a directory search
};

}  // namespace kald::pc98
