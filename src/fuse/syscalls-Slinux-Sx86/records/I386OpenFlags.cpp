#include "fuse/syscalls-Slinux-Sx86/records/I386OpenFlags.h"

namespace {

// The access mode, O_CREAT, O_EXCL, O_NOCTTY, O_TRUNC, O_APPEND, O_NONBLOCK, O_DSYNC and
// O_ASYNC (0x3fc3), O_NOATIME (0x40000), O_CLOEXEC (0x80000), and the bits of the newer
// flags built on them: __O_SYNC (0x100000, O_SYNC without it is only O_DSYNC), O_PATH
// (0x200000) and __O_TMPFILE (0x400000, with O_DIRECTORY).
constexpr std::uint32_t SAME_ON_BOTH = 0x3fc3 | 0x40000 | 0x80000 | 0x100000 | 0x200000 | 0x400000;

struct MovedFlag {
  std::uint32_t subject;
  std::uint32_t host;
};
constexpr MovedFlag movedFlags[] = {
    {I386_O_DIRECT, 0x20000},
    {I386_O_LARGEFILE, 0x10000},
    {I386_O_DIRECTORY, 0x4000},
    {I386_O_NOFOLLOW, 0x8000},
};

}  // namespace

std::uint32_t convertOpenFlagsToHost(std::uint32_t subjectFlags) {
  std::uint32_t host = subjectFlags & SAME_ON_BOTH;
  for (const MovedFlag& flag : movedFlags)
    if ((subjectFlags & flag.subject) != 0) host |= flag.host;
  return host;
}

std::uint32_t convertOpenFlagsToSubject(std::uint32_t hostFlags) {
  std::uint32_t subject = hostFlags & SAME_ON_BOTH;
  for (const MovedFlag& flag : movedFlags)
    if ((hostFlags & flag.host) != 0) subject |= flag.subject;
  return subject;
}
