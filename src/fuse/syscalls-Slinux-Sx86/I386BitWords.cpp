/*
 * Moves bit arrays between the subject's memory and 64-bit host words, eight bytes per step, with
 * bit k of the array in byte k / 8.
 */
#include "fuse/syscalls-Slinux-Sx86/I386BitWords.h"

#include <algorithm>

#include "fuse/Slinux/SubjectCopy.h"

namespace {

constexpr std::uint32_t WORD_BYTES = 8;

}  // namespace

void getSubjectBitWords(std::uint32_t address, std::uint32_t byteCount, unsigned long* host) {
  for (std::uint32_t offset = 0; offset < byteCount; offset += WORD_BYTES) {
    std::uint8_t image[WORD_BYTES] = {};
    // The last step may copy fewer than eight bytes; the zeroed image then leaves the missing high
    // bits clear. With 12 bytes, host[1] gets only its low 32 bits.
    copyFromSubject(image, address + offset, std::min(WORD_BYTES, byteCount - offset));
    unsigned long word = 0;
    for (std::uint32_t i = 0; i < WORD_BYTES; ++i) word |= static_cast<unsigned long>(image[i]) << (8 * i);
    host[offset / WORD_BYTES] = word;
  }
}

void putSubjectBitWords(std::uint32_t address, std::uint32_t byteCount, const unsigned long* host) {
  for (std::uint32_t offset = 0; offset < byteCount; offset += WORD_BYTES) {
    std::uint8_t image[WORD_BYTES];
    const unsigned long word = host[offset / WORD_BYTES];
    for (std::uint32_t i = 0; i < WORD_BYTES; ++i) image[i] = static_cast<std::uint8_t>(word >> (8 * i));
    copyToSubject(address + offset, image, std::min(WORD_BYTES, byteCount - offset));
  }
}
