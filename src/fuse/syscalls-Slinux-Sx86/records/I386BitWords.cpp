/*
 * Converts bit arrays between subject memory and native 64-bit host words, eight bytes at a time.
 * Each step goes through a small byte image, so the subject's byte order is handled in one place
 * and a last group shorter than eight bytes stays within byteCount.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386BitWords.h"

#include <algorithm>

#include "fuse/syscalls-Slinux-Sx86/records/LittleEndianFields.h"
#include "fuse/vocabulary/SubjectBytes.h"

namespace {

constexpr std::uint32_t WORD_BYTES = 8;

}  // namespace

void getSubjectBitWords(std::uint32_t address, std::uint32_t byteCount, unsigned long* host) {
  for (std::uint32_t offset = 0; offset < byteCount; offset += WORD_BYTES) {
    // The zeros fill what a short last group leaves out: for 12 bytes the second step copies 4,
    // and the high half of host word 1 is 0.
    std::uint8_t image[WORD_BYTES] = {};
    copyFromSubject(image, address + offset, std::min(WORD_BYTES, byteCount - offset));
    host[offset / WORD_BYTES] = static_cast<unsigned long>(loadLittle(image, WORD_BYTES));
  }
}

void putSubjectBitWords(std::uint32_t address, std::uint32_t byteCount, const unsigned long* host) {
  for (std::uint32_t offset = 0; offset < byteCount; offset += WORD_BYTES) {
    std::uint8_t image[WORD_BYTES];
    storeLittle(image, WORD_BYTES, host[offset / WORD_BYTES]);
    copyToSubject(address + offset, image, std::min(WORD_BYTES, byteCount - offset));
  }
}
