/*
 * Converts between the i386 records of the descriptor and memory calls and the host's own
 * structures. A getter copies the whole subject record into a local byte array and then picks the
 * fields out at fixed offsets; a putter fills such an array and copies it out in one go. The byte
 * helpers assemble numbers by shifts, so neither alignment nor the host's structure padding
 * matters.
 */
#include "fuse/syscalls-Slinux-Sx86/I386DescriptorLayouts.h"

#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"

namespace {

std::uint16_t getLittleEndian16(const std::uint8_t* from) { return static_cast<std::uint16_t>(from[0] | from[1] << 8); }

std::uint32_t getLittleEndian32(const std::uint8_t* from) {
  // The top byte is made unsigned before its shift, because a byte of 0x80 or more would otherwise
  // reach an int's sign bit.
  return from[0] | from[1] << 8 | from[2] << 16 | static_cast<std::uint32_t>(from[3]) << 24;
}

std::uint64_t getLittleEndian64(const std::uint8_t* from) {
  // The high half is widened before the shift: a 32-bit value cannot be shifted by 32.
  return getLittleEndian32(from) | std::uint64_t{getLittleEndian32(from + 4)} << 32;
}

void putLittleEndian16(std::uint8_t* to, std::uint16_t value) {
  to[0] = static_cast<std::uint8_t>(value);
  to[1] = static_cast<std::uint8_t>(value >> 8);
}

void putLittleEndian32(std::uint8_t* to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

void putLittleEndian64(std::uint8_t* to, std::uint64_t value) {
  putLittleEndian32(to, static_cast<std::uint32_t>(value));
  putLittleEndian32(to + 4, static_cast<std::uint32_t>(value >> 32));
}

}  // namespace

void getMmapArguments(std::uint32_t words[I386_MMAP_ARGUMENT_WORDS], std::uint32_t address) {
  std::uint8_t subject[I386_MMAP_ARGUMENT_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  // Word i comes from bytes 4 * i to 4 * i + 3, so the last of the six, the offset, is read from
  // bytes 20 to 23.
  for (std::uint32_t i = 0; i < I386_MMAP_ARGUMENT_WORDS; ++i) words[i] = getLittleEndian32(subject + 4 * i);
}

void getFlock(struct flock* host, std::uint32_t address) {
  std::uint8_t subject[I386_FLOCK_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  // Clearing first gives padding and any host field without an i386 counterpart a defined value.
  std::memset(host, 0, sizeof *host);
  host->l_type = static_cast<short>(getLittleEndian16(subject));
  host->l_whence = static_cast<short>(getLittleEndian16(subject + 2));
  // Going through int32_t keeps the sign when widening: 0xFFFFFFF6 becomes -10, a valid start
  // relative to the current position or the end, and not 4294967286.
  host->l_start = static_cast<std::int32_t>(getLittleEndian32(subject + 4));
  host->l_len = static_cast<std::int32_t>(getLittleEndian32(subject + 8));
  host->l_pid = static_cast<pid_t>(getLittleEndian32(subject + 12));
}

void putFlock(std::uint32_t address, const struct flock* host) {
  std::uint8_t subject[I386_FLOCK_BYTES];
  putLittleEndian16(subject, static_cast<std::uint16_t>(host->l_type));
  putLittleEndian16(subject + 2, static_cast<std::uint16_t>(host->l_whence));
  // Start and length keep their low 32 bits only, so the caller has to rule out ranges that need
  // more; -10 goes out as 0xFFFFFFF6.
  putLittleEndian32(subject + 4, static_cast<std::uint32_t>(host->l_start));
  putLittleEndian32(subject + 8, static_cast<std::uint32_t>(host->l_len));
  putLittleEndian32(subject + 12, static_cast<std::uint32_t>(host->l_pid));
  copyToSubject(address, subject, sizeof subject);
}

void getFlock64(struct flock* host, std::uint32_t address) {
  std::uint8_t subject[I386_FLOCK64_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  std::memset(host, 0, sizeof *host);
  host->l_type = static_cast<short>(getLittleEndian16(subject));
  host->l_whence = static_cast<short>(getLittleEndian16(subject + 2));
  // i386 aligns 64-bit fields to 4 bytes, so the start follows the two shorts directly at 4, the
  // length is at 12 and the pid at 20. A 64-bit host pads its start to 8, which is why the record
  // can't be copied whole.
  host->l_start = static_cast<off_t>(getLittleEndian64(subject + 4));
  host->l_len = static_cast<off_t>(getLittleEndian64(subject + 12));
  host->l_pid = static_cast<pid_t>(getLittleEndian32(subject + 20));
}

void putFlock64(std::uint32_t address, const struct flock* host) {
  std::uint8_t subject[I386_FLOCK64_BYTES];
  putLittleEndian16(subject, static_cast<std::uint16_t>(host->l_type));
  putLittleEndian16(subject + 2, static_cast<std::uint16_t>(host->l_whence));
  // The same offsets as in getFlock64; both halves are stored, so large and negative values
  // survive the round trip.
  putLittleEndian64(subject + 4, static_cast<std::uint64_t>(host->l_start));
  putLittleEndian64(subject + 12, static_cast<std::uint64_t>(host->l_len));
  putLittleEndian32(subject + 20, static_cast<std::uint32_t>(host->l_pid));
  copyToSubject(address, subject, sizeof subject);
}

std::int64_t getLoff(std::uint32_t address) {
  std::uint8_t subject[I386_LOFF_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  return static_cast<std::int64_t>(getLittleEndian64(subject));
}

void putLoff(std::uint32_t address, std::int64_t position) {
  std::uint8_t subject[I386_LOFF_BYTES];
  putLittleEndian64(subject, static_cast<std::uint64_t>(position));
  copyToSubject(address, subject, sizeof subject);
}

void putDescriptorPair(std::uint32_t address, int first, int second) {
  std::uint8_t subject[I386_DESCRIPTOR_PAIR_BYTES];
  putLittleEndian32(subject, static_cast<std::uint32_t>(first));
  // The second number lies 4 bytes after the first, as in an i386 array of two ints.
  putLittleEndian32(subject + 4, static_cast<std::uint32_t>(second));
  copyToSubject(address, subject, sizeof subject);
}

void getOwner(struct f_owner_ex* host, std::uint32_t address) {
  std::uint8_t subject[I386_OWNER_BYTES];
  copyFromSubject(subject, address, sizeof subject);
  host->type = static_cast<decltype(host->type)>(getLittleEndian32(subject));
  host->pid = static_cast<pid_t>(getLittleEndian32(subject + 4));
}

void putOwner(std::uint32_t address, const struct f_owner_ex* host) {
  // An owner record is also two 32-bit words, type then pid, matching the offsets getOwner reads,
  // so the pair's writer serves for it.
  putDescriptorPair(address, static_cast<int>(host->type), static_cast<int>(host->pid));
}
