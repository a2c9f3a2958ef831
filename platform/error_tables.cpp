/*
 * Turns refusals from DOS and from the host into the run-time errors the program knows. DOS codes
 * go through a table, while errno values go through a switch that also weighs what the program was
 * doing. Both functions only return a number, leaving the caller to raise it, and both have an
 * answer for values they do not know.
 */
#include "platform/error_tables.h"

#include <cerrno>

#include "base/dos.h"
#include "platform/errors.h"

namespace kald {

namespace {

struct DosRow {
    std::uint16_t code;
    int error;
};

constexpr DosRow kDosTable[] = {
    {dos::kFileNotFound, err::FileNotFound},
    {dos::kPathNotFound, err::PathNotFound},
    {dos::kTooManyFiles, err::TooManyFiles},
    {dos::kAccessDenied, err::PathAccessError},
    // DOS finds no path on a drive that is not there.
    {dos::kInvalidDrive, err::PathNotFound},
    {dos::kWriteProtected, err::WriteProtected},
    {dos::kNotReady, err::DiskNotReady},
    {dos::kSharingViolation, err::WriteProtected},
    {dos::kLockViolation, err::WriteProtected},
    {dos::kInvalidName, err::BadFileName},
};

}  // namespace

// A code without a row counts as a disk media error, so a new DOS code needs a row only if it
// should read differently.
int ErrorForDos(std::uint16_t dosCode) {
    for (const DosRow& row : kDosTable)
        if (row.code == dosCode) return row.error;
    return err::DiskMediaError;
}

int FileErrorFor(FileAction action, int errnoValue) {
    const bool opening = action == FileAction::OpenInput || action == FileAction::OpenOutput;
    switch (errnoValue) {
    case ENOENT:
        // An output open creates a missing file, so ENOENT there can only mean a missing directory
        // on the way.
        if (action == FileAction::OpenInput) return err::FileNotFound;
        return opening ? err::PathNotFound : err::DiskMediaError;
    case ENOTDIR:
    case ELOOP:
        return opening ? err::PathNotFound : err::DiskMediaError;
    case ENAMETOOLONG:
        return opening ? err::BadFileName : err::DiskMediaError;
    case EACCES:
    case EPERM:
        if (opening) return err::PathAccessError;
        // Once a file is open, a refused write reads as write protection; a refused read has no
        // such counterpart and becomes a media error.
        return action == FileAction::Write ? err::WriteProtected : err::DiskMediaError;
    case EISDIR:
        return err::PathAccessError;
    case EROFS:
        return err::WriteProtected;
    // Another user of the file holds it: what DOS called a sharing or lock violation.
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
        return action == FileAction::Read ? err::DiskMediaError : err::WriteProtected;
    case EMFILE:
    case ENFILE:
        return err::TooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        // When even the new directory entry finds no room, the file cannot be created.
        return action == FileAction::Write ? err::DiskFull : err::TooManyFiles;
    case EIO:
        return err::DiskMediaError;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return err::DiskNotReady;
    case ENOMEM:
        return err::OutOfMemory;
    default:
        switch (action) {
        case FileAction::OpenInput: return err::FileNotFound;
        case FileAction::OpenOutput: return err::TooManyFiles;
        case FileAction::Read:
        case FileAction::Write: return err::DiskMediaError;
        }
        // Reached only if action holds a value outside the four enumerators, which a cast can
        // produce.
        return err::DiskMediaError;
    }
}

}  // namespace kald
