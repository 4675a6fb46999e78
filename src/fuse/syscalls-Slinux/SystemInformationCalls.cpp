// What the subject learns of the machine and of its resources: the three uname forms.
// The machine is shown as an i686 and the kernel release without the host's build tags, or
// as the configuration names it.
#include <sys/syscall.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/KernelRelease.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"

namespace {

// The utsname records: five NUL-padded fields (sysname, nodename, release, version,
// machine), the newest form with the domain name as a sixth; the layout is the same on
// both sides.
struct UtsnameForm {
  long hostNumber;
  std::uint32_t fieldBytes;
  std::uint32_t fieldCount;
  bool trimRelease;

  std::uint32_t bytes() const { return fieldBytes * fieldCount; }
};

constexpr std::uint32_t NEW_FIELD_BYTES = 65;
constexpr std::uint32_t NEW_FIELD_COUNT = 6;
constexpr std::uint32_t NEW_RECORD_BYTES = NEW_FIELD_BYTES * NEW_FIELD_COUNT;
constexpr std::uint32_t RELEASE_FIELD = 2;
constexpr std::uint32_t MACHINE_FIELD = 4;
constexpr char SUBJECT_MACHINE[] = "i686";  // with its NUL: the 5 bytes every form shows

constexpr UtsnameForm OLD_OLD_FORM{SYS_oldolduname, 9, 5, false};
constexpr UtsnameForm OLD_FORM{SYS_olduname, NEW_FIELD_BYTES, 5, true};
constexpr UtsnameForm NEW_FORM{SYS_uname, NEW_FIELD_BYTES, NEW_FIELD_COUNT, true};

// The host's record of the form. A host without the two older calls (the emulator the
// tests run under answers ENOSYS) gets them built from the newest, as the kernel builds
// them: the old form is the newest without its domain name, the old-old form keeps 8
// bytes of each field and a NUL.
long hostUtsname(SyscallError error, const UtsnameForm& form, char* record) {
  if (form.hostNumber != NEW_FORM.hostNumber) {
    int refused = 0;
    const long result = SyscallLinks::directHostCall(form.hostNumber, reinterpret_cast<long>(record), 0, 0, 0, 0,
                                                     0, &refused);
    if (refused == 0) return result;
    if (result != ENOSYS) return error.fail(static_cast<int>(result));
  }
  char newest[NEW_RECORD_BYTES] = {};
  const long result = directHostCall(error, NEW_FORM.hostNumber, reinterpret_cast<long>(newest));
  if (error.isSet() || form.hostNumber == NEW_FORM.hostNumber) {
    std::memcpy(record, newest, NEW_RECORD_BYTES);
    return result;
  }
  for (std::uint32_t field = 0; field < form.fieldCount; ++field) {
    char* to = record + field * form.fieldBytes;
    std::memcpy(to, newest + field * NEW_FIELD_BYTES, form.fieldBytes - 1);
    to[form.fieldBytes - 1] = '\0';
  }
  return result;
}

SyscallReturn doUname(ThreadContext* context, SyscallCall call, SyscallError error, const UtsnameForm& form) {
  const std::uint32_t address = call.argument(1);
  if (!isSubjectExtentAccessible(context, address, form.bytes(), false, true)) return error.fail(EFAULT);
  char record[NEW_RECORD_BYTES] = {};
  const long result = hostUtsname(error, form, record);
  if (error.isSet()) return static_cast<SyscallReturn>(result);
  std::memcpy(record + MACHINE_FIELD * form.fieldBytes, SUBJECT_MACHINE, sizeof SUBJECT_MACHINE);
  showKernelRelease(record + RELEASE_FIELD * form.fieldBytes, form.fieldBytes, form.trimRelease);
  copyToSubject(address, record, form.bytes());
  return static_cast<SyscallReturn>(result);
}

}  // namespace

SyscallReturn SyscallHandler::oldolduname(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doUname(context, call, error, OLD_OLD_FORM);
}

SyscallReturn SyscallHandler::olduname(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doUname(context, call, error, OLD_FORM);
}

SyscallReturn SyscallHandler::newuname(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doUname(context, call, error, NEW_FORM);
}
