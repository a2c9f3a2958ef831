// INT 21h functions 4Eh and 4Fh: the directory searches, and DOS's match of names.

#include <algorithm>

#include "base/sjis.h"
#include "pc98/data_segment.h"
#include "pc98/drives.h"
#include "pc98/interrupts.h"
#include "pc98/pc98.h"

namespace kald::pc98 {

namespace {

// A text cut into characters: a single byte, or lead << 8 | trail.
std::vector<std::uint16_t> Characters(std::string_view text) {
    std::vector<std::uint16_t> chars;
    for (std::size_t i = 0; i < text.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(text[i]);
        // A pair becomes one value, so a trail byte that looks like a letter is never folded: 83h
        // 61h gives 8361h. A lead byte that ends the text has no trail and stands alone, which
        // keeps the read inside the text.
        if (IsLeadByte(byte) && i + 1 < text.size()) {
            chars.push_back(static_cast<std::uint16_t>(byte << 8 | static_cast<std::uint8_t>(text[++i])));
        } else {
            chars.push_back(byte);
        }
    }
    return chars;
}

// Only single-byte letters lie in this range; a double-byte character has its lead byte in the
// high half and must match exactly.
std::uint16_t Fold(std::uint16_t c) { return (c >= 'a' && c <= 'z') ? static_cast<std::uint16_t>(c - 'a' + 'A') : c; }

using Part = std::vector<std::uint16_t>;

void SplitName(std::string_view text, Part& name, Part& extension) {
    Part chars = Characters(text);
    // Also true for an empty text, which then gives two empty parts.
    bool dots = std::all_of(chars.begin(), chars.end(), [](std::uint16_t c) { return c == '.'; });
    auto dot = std::find(chars.rbegin(), chars.rend(), std::uint16_t{'.'});
    if (dots || dot == chars.rend()) {
        name = std::move(chars);
        extension.clear();
        return;
    }
    // The base of a reverse iterator lies one past its element, so one step back is the dot
    // itself: in "A.B.NC" that is index 3, giving "A.B" and "NC".
    auto at = dot.base() - 1;
    name.assign(chars.begin(), at);
    extension.assign(at + 1, chars.end());
}

bool PartMatches(const Part& pattern, const Part& name) {
    std::size_t j = 0;
    for (std::uint16_t p : pattern) {
        if (p == '*') return true;
        if (j == name.size()) {
            if (p != '?') return false;
            continue;
        }
        if (p != '?' && Fold(p) != Fold(name[j])) return false;
        ++j;
    }
    return j == name.size();
}

// The parts of a search name: the directory to list (as given, "" for the current one) and
// the name to match in it.
void SplitSearch(std::string_view search, std::string_view& dir, std::string_view& name) {
    // The cut falls after the last separator, or after the drive's colon when there is none:
    // "B:\NC\*.NC" is cut at 6 into "B:\NC\" and "*.NC", and "B:*.NC" at 2.
    std::size_t cut = 0;
    if (search.size() >= 2 && search[1] == ':') cut = 2;
    for (std::size_t i = cut; i < search.size(); ++i) {
        auto byte = static_cast<std::uint8_t>(search[i]);
        // A trail byte may be 5Ch, the code of the backslash, so it is skipped and never taken for
        // a separator.
        if (IsLeadByte(byte) && i + 1 < search.size()) ++i;
        else if (byte == '\\' || byte == '/') cut = i + 1;
    }
    dir = search.substr(0, cut);
    name = search.substr(cut);
}

void PutWord(std::uint8_t* at, std::uint16_t value) {
    at[0] = static_cast<std::uint8_t>(value & 0xFF);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

// Low word first, and low byte first within it: 12345678h is stored as 78 56 34 12. GetLong reads
// the same order back.
void PutLong(std::uint8_t* at, std::uint32_t value) {
    PutWord(at, static_cast<std::uint16_t>(value & 0xFFFF));
    PutWord(at + 2, static_cast<std::uint16_t>(value >> 16));
}

std::uint32_t GetLong(const std::uint8_t* at) {
    return static_cast<std::uint32_t>(at[0]) | static_cast<std::uint32_t>(at[1]) << 8 |
           static_cast<std::uint32_t>(at[2]) << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

// Where the find area keeps its search (bytes 0-20 are ours to use).
constexpr std::size_t kStateDrive = 0;
// Each of these two numbers takes four bytes, 1-4 and 5-8, and FindNext reads them from there.
constexpr std::size_t kStateId = 1;
constexpr std::size_t kStateNext = 5;

}  // namespace

std::uint8_t Attribute(const Drives::Entry& entry) {
    std::uint8_t attribute = entry.directory ? dos::kDirectory : dos::kArchive;
    if (entry.hidden) attribute |= dos::kHidden;
    return attribute;
}

bool DosNameMatches(std::string_view pattern, std::string_view name) {
    Part patternName, patternExtension, nameName, nameExtension;
    SplitName(pattern, patternName, patternExtension);
    SplitName(name, nameName, nameExtension);
    return PartMatches(patternName, nameName) && PartMatches(patternExtension, nameExtension);
}

void Interrupts::FindFirst(RegistersX& regs) {
    std::string search;
    std::uint16_t error = 0;
    if (!ReadText(regs, regs.dx, search, error)) return Fail(regs, error);
    // Deliver subtracts the name's offset from this room without a check, so a short area has to
    // be refused before it is called.
    if (data_.Room(dta_) < dos::kFindAreaSize) return Fail(regs, dos::kBadPointer);

    std::string_view dir, name;
    SplitSearch(search, dir, name);
    std::string listed = dir.empty() ? std::string(".") : std::string(dir);
    auto where = drives_.Resolve(listed);
    if (where.error != 0) return Fail(regs, dos::kPathNotFound);
    // A search that follows another of the same directory, with nothing else done between
    // them (a dialog's file search, then its directory search), takes the listing it made:
    // one look at the directory serves both.
    const bool fresh = listing_.entries && listing_.hostDir == where.hostPath && listing_.waits == pc98_.Waits() &&
                       listing_.calls == otherCalls_;
    if (!fresh) {
        auto entries = drives_.List(listed);
        if (!entries) return Fail(regs, dos::kPathNotFound);
        // The listing is shared and constant: searches still under way keep the one they began
        // with when this replaces it.
        listing_ = {std::move(where.hostPath), pc98_.Waits(), otherCalls_,
                    std::make_shared<const std::vector<Drives::Entry>>(std::move(*entries))};
    }

    int drive = drives_.CurrentDrive();
    // Setting bit 20h makes the letter lower case, so "B:" and "b:" both give 1.
    if (dir.size() >= 2 && dir[1] == ':') drive = (dir[0] | 0x20) - 'a';

    Search found{nextSearch_++, drive, listing_.entries, {}};
    if (nextSearch_ == 0) nextSearch_ = 1;  // 0 marks an area that holds no search
    auto wanted = static_cast<std::uint8_t>(regs.cx & 0xFF);
    const auto& entries = *found.entries;
    for (std::uint32_t i = 0; i < entries.size(); ++i) {
        const Drives::Entry& entry = entries[i];
        // The archive bit is masked out, so plain files pass whatever CX asks. With CX = 10h a
        // directory passes, but a hidden directory (12h) leaves 02h over and is skipped.
        std::uint8_t special = Attribute(entry) & (dos::kHidden | dos::kSystem | dos::kDirectory);
        if ((special & ~wanted) != 0) continue;
        // A search that ends in a separator or a colon has no name and finds nothing.
        if (name.empty() || !DosNameMatches(name, entry.name)) continue;
        found.found.push_back(i);
    }

    std::uint8_t* area = data_.At(dta_, dos::kFindAreaSize);
    // Clearing the state sets the search number to 0, so after a search without a match FindNext
    // refuses this area instead of continuing an older search in it.
    std::fill(area, area + dos::kFindAttribute, std::uint8_t{0});
    if (!Deliver(found, 0)) return Fail(regs, dos::kNoMoreFiles);
    searches_.push_back(std::move(found));
    if (searches_.size() > kKeptSearches) searches_.pop_front();
    Succeed(regs);
}

void Interrupts::FindNext(RegistersX& regs) {
    if (data_.Room(dta_) < dos::kFindAreaSize) return Fail(regs, dos::kBadPointer);
    const std::uint8_t* area = data_.At(dta_, dos::kFindAreaSize);
    std::uint32_t id = GetLong(area + kStateId);
    // The place reached is kept in the area, not in the Search, which stays unchanged from call to
    // call.
    std::uint32_t next = GetLong(area + kStateNext);
    auto search = std::find_if(searches_.begin(), searches_.end(), [id](const Search& s) { return s.id == id; });
    if (id == 0 || search == searches_.end()) return Fail(regs, dos::kNoMoreFiles);
    if (!Deliver(*search, next)) {
        // A search that has run out is dropped, and a further call no longer finds its number and
        // gets the same error.
        searches_.erase(search);
        return Fail(regs, dos::kNoMoreFiles);
    }
    Succeed(regs);
}

// The index counts matches in search.found, whose values in turn index the listing.
bool Interrupts::Deliver(const Search& search, std::uint32_t index) {
    // An area of 43 bytes leaves 13 for the name, enough for 12 characters and the NUL.
    std::size_t nameRoom = data_.Room(dta_) - dos::kFindName;
    for (; index < search.found.size(); ++index) {
        const Drives::Entry& entry = (*search.entries)[search.found[index]];
        if (entry.name.size() + 1 > nameRoom) continue;
        std::uint8_t* area = data_.At(dta_, dos::kFindName + nameRoom);
        area[kStateDrive] = static_cast<std::uint8_t>(search.drive + 1);
        PutLong(area + kStateId, search.id);
        // One past the entry delivered, so names skipped for their length are not tried again.
        PutLong(area + kStateNext, index + 1);
        area[dos::kFindAttribute] = Attribute(entry);
        PutWord(area + dos::kFindTime, entry.time);
        PutWord(area + dos::kFindDate, entry.date);
        PutLong(area + dos::kFindSize, entry.size);
        // The field is cleared first, so that a short name leaves no tail of a longer one behind
        // it.
        std::fill(area + dos::kFindName, area + dos::kFindName + std::min(dos::kFindNameField, nameRoom), std::uint8_t{0});
        std::copy(entry.name.begin(), entry.name.end(), area + dos::kFindName);
        area[dos::kFindName + entry.name.size()] = 0;
        return true;
    }
    return false;
}

}  // namespace kald::pc98
