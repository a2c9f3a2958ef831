/*
 * Asks DOS about drives, directories and files: each query loads registers, issues interrupt 21h
 * through door_ and reads the answer from registers or DOS memory. The memory areas are allocated
 * on first need and shared by later calls. DirFindFirst must precede DirFindNext, because it
 * points DOS at findDta, where the state of the search is kept.
 */
#include "util/dos_dir.h"

namespace kald::util {

namespace {

constexpr std::uint16_t kFilesAndDirectories = 0x30;

RegistersX Dos(std::uint16_t ax) {
    RegistersX regs;
    regs.ax = ax;
    return regs;
}

}  // namespace

void DosDir::Allocate() {
    if (findDta != 0) return;
    findDta = memory_.DataAllocate(kFindAreaSize);
    dirBuffer = memory_.DataAllocate(kPathAreaSize);
    patternArea = memory_.DataAllocate(kPathAreaSize);
}

std::int16_t DosDir::GetCurDrive() {
    RegistersX regs = Dos(0x1900);
    door_.Call(0x21, regs, regs);
    return AL(regs);
}

// The call that returns the drive count also selects a drive, so the current one is read first and
// selected again.
std::int16_t DosDir::GetDriveCount() {
    RegistersX regs = Dos(0x1900);
    door_.Call(0x21, regs, regs);
    const std::uint8_t current = AL(regs);
    regs = Dos(0x0E00);
    SetDL(regs, current);
    door_.Call(0x21, regs, regs);
    return AL(regs);
}

std::string DosDir::GetCurDir(std::int16_t drive, const Site& site) {
    Allocate();
    RegistersX regs = Dos(0x4700);
    // DOS numbers drives from 1 here, 0 being the current one: drive 2 is passed as 3 and shown as
    // C.
    SetDL(regs, static_cast<std::uint8_t>(drive + 1));
    regs.si = dirBuffer;
    door_.Call(0x21, regs, regs);
    if (Carry(regs)) errors_.RaiseError(err::DiskNotReady, site);
    std::string dir = memory_.DataRead(dirBuffer, kPathAreaSize);
    dir.resize(dir.find('\0') == std::string::npos ? dir.size() : dir.find('\0'));
    // DOS leaves out the leading backslash and returns an empty string for the root, which must
    // not become two backslashes.
    std::string path = dir.empty() ? "\\" : "\\" + dir + "\\";
    return std::string(1, static_cast<char>('A' + drive)) + ":" + path;
}

std::int16_t DosDir::DriveExists(std::int16_t drive) {
    Allocate();
    RegistersX regs = Dos(0x4700);
    SetDL(regs, static_cast<std::uint8_t>(drive + 1));
    regs.si = dirBuffer;
    door_.Call(0x21, regs, regs);
    // Only the invalid-drive error means absent; a drive that fails for another reason still gives
    // -1.
    return (Carry(regs) && regs.ax == dos::kInvalidDrive) ? 0 : -1;
}

std::string DosDir::DirFindFirst(std::string_view pattern, std::int16_t& attr) {
    Allocate();
    // A pattern longer than its area would spill into the next one; DOS would not find such
    // a path either.
    if (pattern.size() + 1 > kPathAreaSize) {
        findFirstError = dos::kPathNotFound;
        return "";
    }
    memory_.DataWrite(patternArea, std::string(pattern) + '\0');
    RegistersX regs = Dos(0x1A00);
    regs.dx = findDta;
    door_.Call(0x21, regs, regs);
    regs = Dos(0x4E00);
    regs.cx = kFilesAndDirectories;
    regs.dx = patternArea;
    door_.Call(0x21, regs, regs);
    // Keeps the DOS error code, since the empty name returned on failure does not tell the cause.
    findFirstError = Carry(regs) ? regs.ax : 0;
    if (Carry(regs)) return "";
    return FoundName(attr);
}

std::string DosDir::DirFindNext(std::int16_t& attr) {
    Allocate();
    RegistersX regs = Dos(0x4F00);
    door_.Call(0x21, regs, regs);
    if (Carry(regs)) return "";
    return FoundName(attr);
}

std::string DosDir::FoundName(std::int16_t& attr) {
    std::string name =
        memory_.DataRead(static_cast<std::uint16_t>(findDta + dos::kFindName), kFindAreaSize - dos::kFindName);
    name.resize(name.find('\0') == std::string::npos ? name.size() : name.find('\0'));
    // Going through uint8_t keeps an attribute byte of 80h or more from turning negative.
    attr = static_cast<std::uint8_t>(memory_.DataRead(static_cast<std::uint16_t>(findDta + dos::kFindAttribute), 1)[0]);
    return name;
}

}  // namespace kald::util
