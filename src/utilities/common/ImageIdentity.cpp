/*
 * Reads the build-id note of the running program out of its own mapped memory. buildIdText hands a
 * string through dl_iterate_phdr to fromProgram, which tries the PT_NOTE segments in order until
 * appendBuildId finds the note and writes its hex digits. When no segment has it, the string stays
 * empty.
 */
#include "utilities/common/ImageIdentity.h"

#include <elf.h>
#include <link.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace ImageIdentity {

namespace {

constexpr std::uint32_t GNU_BUILD_ID = 3;  // NT_GNU_BUILD_ID

// Rounds up to a multiple of 4, the padding of a note's name and descriptor: 5 gives 8, 4 stays 4.
std::size_t alignedToWord(std::size_t length) { return (length + 3) & ~std::size_t{3}; }

// Walks the notes of one PT_NOTE segment for the GNU build-id; appends its bytes in hex.
bool appendBuildId(const unsigned char* notes, std::size_t size, std::string& text) {
  std::size_t at = 0;
  while (at + sizeof(ElfW(Nhdr)) <= size) {
    ElfW(Nhdr) header;
    std::memcpy(&header, notes + at, sizeof header);
    const std::size_t name = at + sizeof header;
    const std::size_t descriptor = name + alignedToWord(header.n_namesz);
    const std::size_t next = descriptor + alignedToWord(header.n_descsz);
    // A note whose padded end passes the segment ends the walk before its name or descriptor is
    // read.
    if (next > size) {
      return false;
    }
    // The name size of 4 counts the terminating zero of "GNU".
    if (header.n_type == GNU_BUILD_ID && header.n_namesz == 4 && std::memcmp(notes + name, "GNU", 4) == 0 &&
        header.n_descsz > 0) {
      static const char digits[] = "0123456789abcdef";
      for (std::size_t i = 0; i < header.n_descsz; ++i) {
        const unsigned char byte = notes[descriptor + i];
        text += digits[byte >> 4];
        text += digits[byte & 15];
      }
      return true;
    }
    at = next;
  }
  return false;
}

// The first object dl_iterate_phdr reports is the program itself.
int fromProgram(struct dl_phdr_info* info, std::size_t, void* data) {
  std::string& text = *static_cast<std::string*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type == PT_NOTE &&
        appendBuildId(reinterpret_cast<const unsigned char*>(info->dlpi_addr + segment.p_vaddr), segment.p_memsz,
                      text)) {
      break;
    }
  }
  // A non-zero result stops dl_iterate_phdr, so later objects are not searched.
  return 1;
}

}  // namespace

std::string buildIdText() {
  std::string text;
  dl_iterate_phdr(fromProgram, &text);
  return text;
}

}  // namespace ImageIdentity
