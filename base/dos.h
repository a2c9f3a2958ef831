#pragma once
// DOS's own vocabulary, which the machine's DOS speaks and its callers read: the error codes
// it leaves in AX with carry set, the layout of its find area and the attribute bits of
// directory entries.

#include <cstddef>
#include <cstdint>

namespace kald::dos {

// Error codes.
inline constexpr std::uint16_t kFileNotFound = 2;
inline constexpr std::uint16_t kPathNotFound = 3;
inline constexpr std::uint16_t kTooManyFiles = 4;
inline constexpr std::uint16_t kAccessDenied = 5;
inline constexpr std::uint16_t kNoRoom = 8;       // not enough memory, or an area too small for the answer
inline constexpr std::uint16_t kBadPointer = 9;   // a pointer that leads into no area
inline constexpr std::uint16_t kInvalidDrive = 15;
inline constexpr std::uint16_t kNoMoreFiles = 18;
inline constexpr std::uint16_t kWriteProtected = 19;
inline constexpr std::uint16_t kNotReady = 21;
inline constexpr std::uint16_t kWriteFault = 29;
inline constexpr std::uint16_t kReadFault = 30;
inline constexpr std::uint16_t kGeneralFailure = 31;
inline constexpr std::uint16_t kSharingViolation = 32;
inline constexpr std::uint16_t kLockViolation = 33;
inline constexpr std::uint16_t kDiskFull = 39;
// A name that no host file can have (empty, with a NUL, or without a host spelling). DOS
// had no code of its own for it; this is the one its successors gave it.
inline constexpr std::uint16_t kInvalidName = 123;

// The find area of functions 4Eh and 4Fh, as DOS lays it out.
inline constexpr std::size_t kFindAreaSize = 43;
inline constexpr std::size_t kFindState = 0;      // 21 bytes: the machine's own, see Interrupts
inline constexpr std::size_t kFindAttribute = 21;
inline constexpr std::size_t kFindTime = 22;      // word: hours << 11 | minutes << 5 | seconds / 2
inline constexpr std::size_t kFindDate = 24;      // word: (year - 1980) << 9 | month << 5 | day
inline constexpr std::size_t kFindSize = 26;      // double word, low word first
inline constexpr std::size_t kFindName = 30;      // NUL-terminated
inline constexpr std::size_t kFindNameField = 13;  // the name's bytes in DOS's own area
inline constexpr std::size_t kDirBufferSize = 64;  // function 47h

// Attribute bits.
inline constexpr std::uint8_t kHidden = 0x02;
inline constexpr std::uint8_t kSystem = 0x04;
inline constexpr std::uint8_t kDirectory = 0x10;
inline constexpr std::uint8_t kArchive = 0x20;

}  // namespace kald::dos
