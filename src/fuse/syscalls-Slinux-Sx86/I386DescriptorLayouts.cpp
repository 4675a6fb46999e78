#include "fuse/syscalls-Slinux-Sx86/I386DescriptorLayouts.h"

#include "fuse/Slinux/SubjectCopy.h"

namespace {

std::uint32_t getLittleEndian32(const std::uint8_t* from) {
  return from[0] | from[1] << 8 | from[2] << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

}  // namespace

void getMmapArguments(std::uint32_t words[I386_MMAP_ARGUMENT_WORDS], std::uint32_t address) {
  std::uint8_t subject[I386_MMAP_ARGUMENT_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  for (std::uint32_t i = 0; i < I386_MMAP_ARGUMENT_WORDS; ++i) words[i] = getLittleEndian32(subject + 4 * i);
}
