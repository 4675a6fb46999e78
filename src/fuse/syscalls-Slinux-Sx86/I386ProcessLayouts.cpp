#include "fuse/syscalls-Slinux-Sx86/I386ProcessLayouts.h"

#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Tlinux-Sx86-Tppc/X86SigInfo.h"

namespace {

constexpr int RUSAGE_WORDS = 18;
static_assert(sizeof(struct rusage) >= RUSAGE_WORDS * sizeof(long), "the host's rusage holds 18 words");

// The child times of a SIGCHLD siginfo in the host's layout.
constexpr std::size_t HOST_CHILD_UTIME = 32;
constexpr std::size_t HOST_CHILD_STIME = 40;

void putLittleEndian32(std::uint8_t* to, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) to[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

void putRusage(std::uint32_t address, const struct rusage* host) {
  long words[RUSAGE_WORDS];
  std::memcpy(words, host, sizeof words);
  std::uint8_t subject[I386_RUSAGE_BYTES];
  for (int i = 0; i < RUSAGE_WORDS; ++i) putLittleEndian32(subject + 4 * i, static_cast<std::uint32_t>(words[i]));
  copyToSubject(address, subject, sizeof subject);
}

void putWaitStatus(std::uint32_t address, int status) {
  std::uint8_t subject[I386_STATUS_BYTES];
  putLittleEndian32(subject, static_cast<std::uint32_t>(status));
  copyToSubject(address, subject, sizeof subject);
}

void putWaitidSiginfo(std::uint32_t address, const siginfo_t* host) {
  siginfo_t cleared;
  std::memcpy(&cleared, host, sizeof cleared);
  std::memset(reinterpret_cast<char*>(&cleared) + HOST_CHILD_UTIME, 0, 8);
  std::memset(reinterpret_cast<char*>(&cleared) + HOST_CHILD_STIME, 0, 8);
  X86SigInfo subject;
  std::memset(&subject, 0, sizeof subject);
  putSiginfo(&subject, &cleared);
  copyToSubject(address, subject.bytes, sizeof subject.bytes);
}
