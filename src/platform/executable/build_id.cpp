/*
 * Reads the GNU build id of the running executable from its note segments in memory, without
 * opening the file. executable_build_id starts the walk through dl_iterate_phdr, whose callback
 * hands PT_NOTE segments to build_id_in_notes until one yields an id. The outcome, found or not,
 * is kept for the life of the process.
 */
#include "platform/executable/build_id.hpp"

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace qz::platform {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

// Offsets within a note segment, which starts aligned.
std::size_t align_note_field(std::size_t offset, std::size_t alignment) {
  // Rounds up to a multiple of `alignment`, which must be a power of two: with 4, offset 5 gives 8
  // and 8 stays 8.
  return (offset + alignment - 1) & ~(alignment - 1);
}

// The build id among the notes of one PT_NOTE segment, if it holds one.
std::optional<std::string> build_id_in_notes(const unsigned char* notes, std::size_t size, std::size_t alignment) {
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof(header));
    const std::size_t name_at = at + sizeof(header);
    const std::size_t description_at = align_note_field(name_at + header.n_namesz, alignment);
    const std::size_t next = align_note_field(description_at + header.n_descsz, alignment);
    // Tested before the name and description are read, so a note running past the segment ends the
    // search. Requiring `next` to grow also rules out an endless loop.
    if (next > size || next <= at) return std::nullopt;
    // The name length of 4 counts the terminating NUL, which memcmp compares too.
    if (header.n_type == NT_GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes + name_at, "GNU", 4) == 0 &&
        header.n_descsz > 0) {
      std::string hex;
      for (std::size_t i = 0; i < header.n_descsz; ++i) {
        const unsigned char byte = notes[description_at + i];
        hex.push_back(kHexDigits[byte >> 4]);
        hex.push_back(kHexDigits[byte & 0x0f]);
      }
      return hex;
    }
    at = next;
  }
  return std::nullopt;
}

// dl_iterate_phdr reports the main program first; only that one is read.
int read_main_program_build_id(dl_phdr_info* info, std::size_t, void* found) {
  auto* result = static_cast<std::optional<std::string>*>(found);
  for (ElfW(Half) i = 0; i < info->dlpi_phnum && !result->has_value(); ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_NOTE) continue;
    // p_vaddr is relative to the load base, so dlpi_addr must be added.
    const auto* notes = reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr);
    *result = build_id_in_notes(notes, segment.p_memsz, segment.p_align == 8 ? 8 : 4);
  }
  // A nonzero result stops dl_iterate_phdr, so shared libraries are not visited.
  return 1;
}

}  // namespace

const std::optional<std::string>& executable_build_id() {
  static const std::optional<std::string> build_id = [] {
    std::optional<std::string> found;
    dl_iterate_phdr(read_main_program_build_id, &found);
    return found;
  }();
  return build_id;
}

}  // namespace qz::platform
