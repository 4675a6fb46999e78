/*
 * Converts signal sets, signal actions, alternate stacks and a timespec between host values and
 * the i386 layouts. Sets go through the bit-word helpers with their size cut to the host's, while
 * the other records are assembled byte by byte in a local buffer that is copied in one piece.
 */
#include "fuse/syscalls-Slinux-Sx86/I386SignalLayouts.h"

#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux-Sx86/I386BitWords.h"

namespace {

constexpr std::uint32_t HOST_SET_BYTES = sizeof(sigset_t);

// A size of 8 stays 8, and a size above sizeof(sigset_t) is cut to it, which keeps the copies
// inside host->__val.
std::uint32_t cut(std::uint32_t size) { return size < HOST_SET_BYTES ? size : HOST_SET_BYTES; }

std::uint32_t littleEndian32(const std::uint8_t* at) {
  // The top byte is widened to unsigned before its shift, because 0x80 shifted by 24 would reach
  // the sign bit of an int. Bytes 78 56 34 12 give 0x12345678.
  return at[0] | at[1] << 8 | at[2] << 16 | static_cast<std::uint32_t>(at[3]) << 24;
}

void putLittleEndian32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void getSubjectSignalSet(sigset_t* host, std::uint32_t address, std::uint32_t size) {
  // Cleared first, so signals beyond the subject's size count as absent.
  std::memset(host, 0, sizeof *host);
  getSubjectBitWords(address, cut(size), host->__val);
}

void putSubjectSignalSet(std::uint32_t address, const sigset_t* host, std::uint32_t size) {
  putSubjectBitWords(address, cut(size), host->__val);
}

I386Sigaction getI386Sigaction(std::uint32_t address) {
  std::uint8_t bytes[I386_SIGACTION_BYTES];
  copyFromSubject(bytes, address, sizeof bytes);
  // The mask's low word lies at offset 12 and its high word at 16, so signal 33, which is bit 32
  // of the mask, is bit 0 of the second word.
  return {littleEndian32(bytes), littleEndian32(bytes + 4), littleEndian32(bytes + 8),
          littleEndian32(bytes + 12) | static_cast<std::uint64_t>(littleEndian32(bytes + 16)) << 32};
}

void putI386Sigaction(std::uint32_t address, const I386Sigaction& action) {
  std::uint8_t bytes[I386_SIGACTION_BYTES];
  putLittleEndian32(bytes, action.handler);
  putLittleEndian32(bytes + 4, action.flags);
  putLittleEndian32(bytes + 8, action.restorer);
  putLittleEndian32(bytes + 12, static_cast<std::uint32_t>(action.mask));
  putLittleEndian32(bytes + 16, static_cast<std::uint32_t>(action.mask >> 32));
  copyToSubject(address, bytes, sizeof bytes);
}

I386Stack getI386Stack(std::uint32_t address) {
  std::uint8_t bytes[I386_STACK_BYTES];
  copyFromSubject(bytes, address, sizeof bytes);
  return {littleEndian32(bytes), littleEndian32(bytes + 4), littleEndian32(bytes + 8)};
}

void putI386Stack(std::uint32_t address, const I386Stack& stack) {
  std::uint8_t bytes[I386_STACK_BYTES];
  putLittleEndian32(bytes, stack.stackPointer);
  putLittleEndian32(bytes + 4, stack.flags);
  putLittleEndian32(bytes + 8, stack.size);
  copyToSubject(address, bytes, sizeof bytes);
}

struct timespec getI386Timespec(std::uint32_t address) {
  std::uint8_t bytes[I386_TIMESPEC_BYTES];
  copyFromSubject(bytes, address, sizeof bytes);
  struct timespec time;
  time.tv_sec = static_cast<std::int32_t>(littleEndian32(bytes));
  time.tv_nsec = static_cast<std::int32_t>(littleEndian32(bytes + 4));
  return time;
}
