// The module's version as an ELF note (laid out in
// modbus_server/version_note.h). The text is the build's version text,
// which cmake/version.cmake makes from the project's version and the commit.

#include "modbus_server/version_note.h"

#include <cstddef>
#include <cstdint>

namespace {

constexpr char kOwner[] = KALVORA_VERSION_NOTE_OWNER;
constexpr char kVersion[] = MODBUS_SERVER_VERSION;

// A note's name and descriptor are each padded to a multiple of 4 bytes.
constexpr size_t Padded(size_t bytes) { return (bytes + 3) & ~size_t{3}; }

struct VersionNote {
  uint32_t ownerBytes;
  uint32_t versionBytes;
  uint32_t type;
  char owner[Padded(sizeof kOwner)];
  char version[Padded(sizeof kVersion)];
};
static_assert(offsetof(VersionNote, owner) == 12);
static_assert(offsetof(VersionNote, version) == 12 + Padded(sizeof kOwner));
static_assert(sizeof(VersionNote) % 4 == 0);

// `used` and `retain` keep the unreferenced note through the compiler and
// the linker's section garbage collection.
[[gnu::section(KALVORA_VERSION_NOTE_SECTION), gnu::used,
  gnu::retain]] alignas(4) constexpr VersionNote kVersionNote = {
    sizeof kOwner, sizeof kVersion, KALVORA_VersionNoteType,
    KALVORA_VERSION_NOTE_OWNER, MODBUS_SERVER_VERSION};

}  // namespace
