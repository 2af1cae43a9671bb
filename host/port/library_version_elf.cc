// The version of a loaded ELF library: the MODBUS_SERVER note in one of its
// PT_NOTE segments, read from the loaded image (the note sits in memory
// that the loader mapped), so no file is opened again.

#include <dlfcn.h>
#include <link.h>

#include <cstring>

#include "host/port/dynamic_library.h"
#include "modbus_server/version_note.h"
#include "util/contract.h"

namespace modbus_server::port {
namespace {

constexpr char kOwner[] = KALVORA_VERSION_NOTE_OWNER;

struct VersionSearch {
  const link_map* library;
  std::string version;
};

size_t Padded(size_t bytes, size_t alignment) {
  return (bytes + alignment - 1) / alignment * alignment;
}

// The descriptor text of the version note among the notes in
// [begin, begin + size), or "". Every length is checked against the end.
// REQUIRES: alignment is 4 or 8, the alignment of the note segment.
std::string VersionFromNotes(const char* begin, size_t size, size_t alignment) {
  MODBUS_SERVER_REQUIRE(alignment == 4 || alignment == 8);
  size_t offset = 0;
  ElfW(Nhdr) header;
  while (size - offset >= sizeof header) {
    std::memcpy(&header, begin + offset, sizeof header);
    offset += sizeof header;
    const size_t nameBytes = Padded(header.n_namesz, alignment);
    const size_t descriptorBytes = Padded(header.n_descsz, alignment);
    if (nameBytes > size - offset ||
        descriptorBytes > size - offset - nameBytes) {
      return "";
    }
    const char* name = begin + offset;
    const char* descriptor = name + nameBytes;
    if (header.n_type == KALVORA_VersionNoteType &&
        header.n_namesz == sizeof kOwner &&
        std::memcmp(name, kOwner, sizeof kOwner) == 0) {
      return std::string(descriptor, strnlen(descriptor, header.n_descsz));
    }
    offset += nameBytes + descriptorBytes;
  }
  return "";
}

// dl_iterate_phdr callback: stops at the searched library and scans its
// note segments.
int ScanLibrary(dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<VersionSearch*>(data);
  if (info->dlpi_addr != search->library->l_addr ||
      std::strcmp(info->dlpi_name, search->library->l_name) != 0) {
    return 0;
  }
  for (ElfW(Half) i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    const auto* notes =
        reinterpret_cast<const char*>(info->dlpi_addr + segment.p_vaddr);
    search->version =
        VersionFromNotes(notes, segment.p_memsz, segment.p_align == 8 ? 8 : 4);
    if (!search->version.empty()) break;
  }
  return 1;
}

}  // namespace

std::string DynamicLibrary::Version() const {
  link_map* library = nullptr;
  if (dlinfo(handle_, RTLD_DI_LINKMAP, &library) != 0 || library == nullptr) {
    return "";
  }
  VersionSearch search{library, ""};
  dl_iterate_phdr(ScanLibrary, &search);
  return search.version;
}

}  // namespace modbus_server::port
