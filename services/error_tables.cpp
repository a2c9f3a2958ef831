#include "services/error_tables.h"

#include "base/dos.h"
#include "services/errors.h"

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
    {dos::kNoRoom, err::OutOfMemory},
    // DOS finds no path on a drive that is not there.
    {dos::kInvalidDrive, err::PathNotFound},
    {dos::kWriteProtected, err::WriteProtected},
    {dos::kNotReady, err::DiskNotReady},
    // Another user of the file holds it.
    {dos::kSharingViolation, err::WriteProtected},
    {dos::kLockViolation, err::WriteProtected},
    {dos::kDiskFull, err::DiskFull},
    {dos::kInvalidName, err::BadFileName},
    // Read and write faults, a general failure and anything else: the disk's media.
};

}  // namespace

int ErrorForDos(std::uint16_t dosCode) {
    for (const DosRow& row : kDosTable)
        if (row.code == dosCode) return row.error;
    return err::DiskMediaError;
}

}  // namespace kald
