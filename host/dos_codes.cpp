#include "host/dos_codes.h"

#include <cerrno>

#include "base/dos.h"

namespace kald::host {

std::uint16_t DosCodeFor(FileStep step, int errnoValue) {
    const bool opening = step == FileStep::OpenInput || step == FileStep::OpenOutput;
    // A step on an open file that goes wrong is DOS's read or write fault.
    const std::uint16_t fault = step == FileStep::Read ? dos::kReadFault : dos::kWriteFault;
    switch (errnoValue) {
    case ENOENT:
        if (step == FileStep::OpenInput) return dos::kFileNotFound;
        return opening ? dos::kPathNotFound : fault;
    case ENOTDIR:
    case ELOOP:
        return opening ? dos::kPathNotFound : fault;
    case ENAMETOOLONG:
        return opening ? dos::kInvalidName : fault;
    case EACCES:
    case EPERM:
        if (opening) return dos::kAccessDenied;
        return step == FileStep::Write ? dos::kWriteProtected : fault;
    case EISDIR:
        return dos::kAccessDenied;
    case EROFS:
        return dos::kWriteProtected;
    // Another user of the file holds it: what DOS called a sharing violation.
    case ETXTBSY:
    case EBUSY:
    case EAGAIN:
        return step == FileStep::Read ? fault : dos::kSharingViolation;
    case EMFILE:
    case ENFILE:
        return dos::kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        // When even the new directory entry finds no room, the file cannot be created.
        return step == FileStep::Write ? dos::kDiskFull : dos::kTooManyFiles;
    case EIO:
        return dos::kGeneralFailure;
    case ENXIO:
    case ENODEV:
    case ENOMEDIUM:
        return dos::kNotReady;
    case ENOMEM:
        return dos::kNoRoom;
    default:
        switch (step) {
        case FileStep::OpenInput: return dos::kFileNotFound;
        case FileStep::OpenOutput: return dos::kTooManyFiles;
        case FileStep::Read:
        case FileStep::Write: return fault;
        }
        return fault;
    }
}

}  // namespace kald::host
