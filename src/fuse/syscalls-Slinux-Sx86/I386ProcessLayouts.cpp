/*
 * Writes results of the process calls into subject memory in their i386 layouts. Resource usage
 * goes through a record table, a wait status goes out as one little-endian word, and a siginfo is
 * converted by way of X86SigInfo.
 */
#include "fuse/syscalls-Slinux-Sx86/I386ProcessLayouts.h"

#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"
#include "fuse/syscalls-Slinux-Sx86/I386RecordTables.h"
#include "fuse/vocabulary/LittleEndianFields.h"

namespace {

// The child times of a SIGCHLD siginfo in the host's layout.
constexpr std::size_t HOST_CHILD_UTIME = 32;
constexpr std::size_t HOST_CHILD_STIME = 40;

}  // namespace

void putRusage(std::uint32_t address, const struct rusage* host) { putI386Records(i386record::RUSAGE, address, host); }

void putWaitStatus(std::uint32_t address, int status) {
  std::uint8_t subject[I386_STATUS_BYTES];
  storeLittle32(subject, static_cast<std::uint32_t>(status));
  copyToSubject(address, subject, sizeof subject);
}

void putWaitidSiginfo(std::uint32_t address, const siginfo_t* host) {
  siginfo_t cleared;
  // The caller's record is const, so the child times are zeroed in a copy. Both 8-byte fields, at
  // 32 and 40, must be cleared before putSiginfo reads them.
  std::memcpy(&cleared, host, sizeof cleared);
  std::memset(reinterpret_cast<char*>(&cleared) + HOST_CHILD_UTIME, 0, 8);
  std::memset(reinterpret_cast<char*>(&cleared) + HOST_CHILD_STIME, 0, 8);
  X86SigInfo subject;
  std::memset(&subject, 0, sizeof subject);
  putSiginfo(&subject, &cleared);
  copyToSubject(address, subject.bytes, sizeof subject.bytes);
}
