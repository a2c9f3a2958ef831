#pragma once
// What the host's refusals are to DOS: the error code DOS gave for the step that met one.
// The host answers the machine in these terms; errno goes no further than the host.

#include <cstdint>

namespace kald::host {

enum class FileStep { OpenInput, OpenOutput, Read, Write };

std::uint16_t DosCodeFor(FileStep step, int errnoValue);

}  // namespace kald::host
