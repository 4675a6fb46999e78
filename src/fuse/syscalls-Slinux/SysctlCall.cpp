// _sysctl (i386 call 149): the names of a fixed table read and written through the host's
// _sysctl, their values converted element by element.
#include "fuse/syscalls-Slinux/SysctlCall.h"

#include <sys/syscall.h>

#include <cstddef>

#include <linux/sysctl.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"
#include "fuse/syscalls-Slinux/KernelRelease.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"

namespace {

// Name 0 ends a table. findSysctlEntry has no other bound, so each table must close with this
// entry, and 0 cannot serve as a real name.
constexpr SysctlEntry END = {0, SysctlByte, nullptr, nullptr};

// The one filter in these tables, set on KERN_OSRELEASE. It edits the host's text in place, and
// the length it returns replaces the host's.
std::size_t trimRelease(char* value) { return trimOsRelease(value); }

// The type says how one element is converted, not how many there are: KERN_SEM and KERN_PRINTK are
// converted for as many 4-byte words as the length covers.
const SysctlEntry KERNEL_NAMES[] = {
    {1, SysctlByte, nullptr, nullptr},          // KERN_OSTYPE
    {2, SysctlByte, nullptr, &trimRelease},     // KERN_OSRELEASE
    {4, SysctlByte, nullptr, nullptr},          // KERN_VERSION
    {7, SysctlByte, nullptr, nullptr},          // KERN_NODENAME
    {8, SysctlByte, nullptr, nullptr},          // KERN_DOMAINNAME
    {15, SysctlInt, nullptr, nullptr},          // KERN_PANIC
    {23, SysctlInt, nullptr, nullptr},          // KERN_PRINTK
    {34, SysctlClampedLong, nullptr, nullptr},  // KERN_SHMMAX
    {35, SysctlInt, nullptr, nullptr},          // KERN_MSGMAX
    {36, SysctlInt, nullptr, nullptr},          // KERN_MSGMNB
    {41, SysctlClampedLong, nullptr, nullptr},  // KERN_SHMALL
    {42, SysctlInt, nullptr, nullptr},          // KERN_MSGMNI
    {43, SysctlInt, nullptr, nullptr},          // KERN_SEM
    {45, SysctlInt, nullptr, nullptr},          // KERN_SHMMNI
    {49, SysctlByte, nullptr, nullptr},         // KERN_HOTPLUG
    {53, SysctlInt, nullptr, nullptr},          // KERN_TAINTED
    {55, SysctlInt, nullptr, nullptr},          // KERN_PIDMAX
    {63, SysctlInt, nullptr, nullptr},          // KERN_NGROUPS_MAX
    END,
};

const SysctlEntry FILE_SYSTEM_NAMES[] = {
    {1, SysctlInt, nullptr, nullptr},  // FS_NRINODE
    {2, SysctlInt, nullptr, nullptr},  // FS_STATINODE
    {6, SysctlInt, nullptr, nullptr},  // FS_NRFILE
    {7, SysctlInt, nullptr, nullptr},  // FS_MAXFILE
    END,
};

const SysctlEntry DEVICE_NAMES[] = {
    {1, SysctlByte, nullptr, nullptr},  // DEV_CDROM
    {2, SysctlByte, nullptr, nullptr},  // DEV_HWMON
    {3, SysctlByte, nullptr, nullptr},  // DEV_PARPORT
    {4, SysctlByte, nullptr, nullptr},  // DEV_RAID
    {5, SysctlByte, nullptr, nullptr},  // DEV_MAC_HID
    {6, SysctlByte, nullptr, nullptr},  // DEV_SCSI
    END,
};

// A directory with this table is known but empty: a search in it fails just as for an unknown
// name, and the call ends in ENOTDIR.
const SysctlEntry NO_NAMES[] = {END};

// The kernel's longest name: a longer one is refused before anything is copied.
constexpr std::int32_t MOST_NAMES = 10;
// Old and new values reach the host as at most a page, more than any value of the table.
constexpr std::uint32_t MOST_VALUE_BYTES = 4096;

struct ElementSizes {
  std::uint32_t subject;
  std::uint32_t host;
};
// The bytes one element takes on each side. Only SysctlClampedLong differs, 4 for the subject and
// 8 for the host; the default covers SysctlByte.
ElementSizes elementSizes(std::int32_t type) {
  switch (type) {
    case SysctlInt:
      return {4, 4};
    case SysctlClampedLong:
      return {4, 8};
    default:
      return {1, 1};
  }
}

// The host bytes for n subject bytes of a value.
std::uint32_t hostBytesOf(std::int32_t type, std::uint32_t subjectBytes) {
  // Rounds up to whole elements: 6 subject bytes of SysctlClampedLong are (6 + 3) / 4 = 2
  // elements, 16 host bytes. The sum could wrap near the 32-bit limit, so the caller first cuts
  // lengths to MOST_VALUE_BYTES.
  const ElementSizes sizes = elementSizes(type);
  return (subjectBytes + sizes.subject - 1) / sizes.subject * sizes.host;
}

// The subject bytes for n host bytes of a value.
std::uint32_t subjectBytesOf(std::int32_t type, std::uint64_t hostBytes) {
  const ElementSizes sizes = elementSizes(type);
  // Also rounds up, in 64 bits because the length comes from the host: 12 host bytes of
  // SysctlClampedLong are 2 elements, 8 subject bytes.
  const std::uint64_t elements = (hostBytes + sizes.host - 1) / sizes.host;
  const std::uint64_t bytes = elements * sizes.subject;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

// length subject bytes of a value as the host's (the host buffer zeroed beyond them).
void valueToHost(std::int32_t type, const std::uint8_t* subject, std::uint32_t length, std::uint8_t* host) {
  if (type == SysctlByte) {
    std::memcpy(host, subject, length);
    return;
  }
  for (std::uint32_t at = 0, to = 0; at < length; at += 4) {
    std::uint8_t word[4] = {};
    // A last word cut short is filled with zero bytes: with length 6, the second word takes 2
    // bytes from the subject and 2 zeros.
    std::memcpy(word, subject + at, length - at < 4 ? length - at : 4);
    const std::uint32_t value = i386WordAt(word);
    if (type == SysctlInt) {
      std::memcpy(host + to, &value, 4);
      to += 4;
    } else {
      // Sign-extended, so a subject's 0xFFFFFFFF reaches the host as a 64-bit -1 and not as
      // 4294967295.
      const auto wide = static_cast<std::int64_t>(static_cast<std::int32_t>(value));
      std::memcpy(host + to, &wide, 8);
      to += 8;
    }
  }
}

// length subject bytes of a value from the host's.
void valueToSubject(std::int32_t type, const std::uint8_t* host, std::uint32_t length, std::uint8_t* subject) {
  if (type == SysctlByte) {
    std::memcpy(subject, host, length);
    return;
  }
  // The host buffer must hold whole elements for length, as hostBytesOf sizes it, because each
  // pass reads a full 4 or 8 host bytes even when the subject takes only part of the last word.
  for (std::uint32_t at = 0, from = 0; at < length; at += 4) {
    std::uint32_t value;
    if (type == SysctlInt) {
      std::memcpy(&value, host + from, 4);
      from += 4;
    } else {
      std::uint64_t wide;
      std::memcpy(&wide, host + from, 8);
      // A host value too wide for 32 bits is held at the largest one instead of losing its upper
      // half: 0x100000000 reads as 0xFFFFFFFF, not 0.
      value = wide > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(wide);
      from += 8;
    }
    std::uint8_t word[4];
    putI386WordAt(word, value);
    std::memcpy(subject + at, word, length - at < 4 ? length - at : 4);
  }
}

}  // namespace

// Every name at this level is a directory, so a path of a single name never resolves.
const SysctlEntry SYSCTL_TOP[] = {
    {1, SysctlDirectory, KERNEL_NAMES, nullptr},       // CTL_KERN
    {2, SysctlDirectory, NO_NAMES, nullptr},           // CTL_VM
    {3, SysctlDirectory, NO_NAMES, nullptr},           // CTL_NET
    {4, SysctlDirectory, NO_NAMES, nullptr},           // CTL_PROC
    {5, SysctlDirectory, FILE_SYSTEM_NAMES, nullptr},  // CTL_FS
    {6, SysctlDirectory, NO_NAMES, nullptr},           // CTL_DEBUG
    {7, SysctlDirectory, DEVICE_NAMES, nullptr},       // CTL_DEV
    END,
};

// Walks the tables one name per level and returns the leaf's type, or -1. The filter is written
// only when a leaf is found, so the caller must set it beforehand. A path that ends on a directory
// fails through the count check; names after a leaf are ignored here, though the host still gets
// them.
std::int32_t findSysctlEntry(const SysctlEntry* table, const std::int32_t* names, std::int32_t count,
                             SysctlFilter* filter) {
  if (count <= 0) return -1;
  for (const SysctlEntry* entry = table; entry->name != 0; ++entry) {
    if (entry->name != names[0]) continue;
    if (entry->type != SysctlDirectory) {
      *filter = entry->filter;
      return entry->type;
    }
    const std::int32_t found = findSysctlEntry(entry->children, names + 1, count - 1, filter);
    if (found != -1) return found;
  }
  return -1;
}

// Shortens the first line to the length keptReleaseLength gives and closes the gap. If that is 5
// for "5.4.0-42\n", lineEnd is 8 and rest is 1: the newline and NUL move to index 5, and the
// result is 6. The text must end in a NUL.
std::size_t trimOsRelease(char* release) {
  const std::size_t lineEnd = std::strcspn(release, "\n");
  const std::size_t kept = keptReleaseLength(release, lineEnd);
  const std::size_t rest = std::strlen(release + lineEnd);
  // The two ranges can overlap, hence memmove; the + 1 carries the NUL along.
  std::memmove(release + kept, release + lineEnd, rest + 1);
  return kept + rest;
}

void reportUnimplementedSysctl(const std::int32_t* names, std::int32_t count) {
  // Fills missing places with -1, so the path {2, 5} is reported as { 2, 5, -1 }; names after the
  // third are not shown.
  auto name = [&](std::int32_t index) { return index < count ? names[index] : -1; };
  reportLogRecord("Linux__sysctl: Unimplemented name = { %d, %d, %d }", name(0), name(1), name(2));
}

// Checks the subject's addresses, finds the name's type, calls the host with converted copies,
// then converts the old value back. Names outside the tables never reach the host.
SyscallReturn SyscallHandler::sysctl(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t block = call.argument(1);
  const I386Record& layout = i386record::SYSCTL_ARGUMENTS;
  if (!isSubjectExtentAccessible(context, block, layout.extent, true, false)) return error.fail(EFAULT);
  const struct __sysctl_args subject = getI386Record<struct __sysctl_args>(layout, block);
  // The record's pointer fields hold 32-bit subject addresses, so they are narrowed again and used
  // only through the subject-memory helpers.
  const auto nameAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(subject.name));
  const auto oldAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(subject.oldval));
  const auto oldLengthAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(subject.oldlenp));
  const auto newAddress = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(subject.newval));
  const std::int32_t count = subject.nlen;
  // Must come before the names are read: it bounds the copy into the fixed names array below and
  // keeps the multiplication by 4 small.
  if (count <= 0 || count > MOST_NAMES) return error.fail(ENOTDIR);
  const auto nameBytes = static_cast<std::uint32_t>(count) * 4;
  if (!isSubjectExtentAccessible(context, nameAddress, nameBytes, true, false)) return error.fail(EFAULT);
  if (oldLengthAddress != 0 && !isSubjectExtentAccessible(context, oldLengthAddress, 4, true, true))
    return error.fail(EFAULT);
  std::uint32_t old = oldLengthAddress != 0 ? getSubjectWord(oldLengthAddress) : 0;
  // Only the start is checked here, as the subject may state far more room than the value needs;
  // the bytes really written are checked after the host call.
  if (oldAddress != 0 && old != 0 && !isSubjectRangeAccessible(context, oldAddress, false, true))
    return error.fail(EFAULT);
  // A longer new value is cut to its first 4096 bytes, before both the access check and the copy.
  const std::uint32_t newLength =
      subject.newlen < MOST_VALUE_BYTES ? static_cast<std::uint32_t>(subject.newlen) : MOST_VALUE_BYTES;
  if (newAddress != 0 && !isSubjectExtentAccessible(context, newAddress, newLength, true, false))
    return error.fail(EFAULT);

  std::int32_t names[MOST_NAMES];
  getSubjectWords(nameAddress, reinterpret_cast<std::uint32_t*>(names), static_cast<std::uint32_t>(count));
  SysctlFilter filter = nullptr;
  const std::int32_t type = findSysctlEntry(SYSCTL_TOP, names, count, &filter);
  if (type == -1) {
    reportUnimplementedSysctl(names, count);
    return error.fail(ENOTDIR);
  }

  struct __sysctl_args host;
  // Pointers not set below stay null, which is how the host learns that the subject gave no old
  // value, length or new value.
  std::memset(&host, 0, sizeof host);
  host.name = names;
  host.nlen = count;
  // The old value: at most a page asked for, in a zeroed buffer with room for a NUL after it.
  if (old > MOST_VALUE_BYTES) old = MOST_VALUE_BYTES;
  std::size_t hostOldLength = 0;
  std::vector<std::uint8_t> oldValue;
  if (oldLengthAddress != 0) {
    // The room is restated in host bytes: 4 subject bytes for a SysctlClampedLong become 8,
    // without which the host could not return the whole value.
    hostOldLength = hostBytesOf(type, old);
    host.oldlenp = &hostOldLength;
  }
  if (oldAddress != 0) {
    // The host is told of one byte less than the buffer holds, so the last stays 0 and the filter
    // always finds the end of the text.
    oldValue.assign(hostBytesOf(type, old) + 1, 0);
    host.oldval = oldValue.data();
  }
  std::vector<std::uint8_t> newValue;
  if (newAddress != 0) {
    std::vector<std::uint8_t> image(newLength);
    copyFromSubject(image.data(), newAddress, newLength);
    newValue.assign(hostBytesOf(type, newLength), 0);
    valueToHost(type, image.data(), newLength, newValue.data());
    host.newval = newValue.data();
    host.newlen = newValue.size();
  } else {
    host.newlen = subject.newlen;
  }
  const SyscallReturn result =
      static_cast<SyscallReturn>(directHostCall(error, SYS__sysctl, reinterpret_cast<long>(&host)));
  // On failure the result is already the errno, and the subject's memory is left as it was.
  if (error.isSet() || oldLengthAddress == 0) return result;

  std::size_t answered = hostOldLength;
  if (oldAddress != 0) {
    // Holds the length to the room offered, leaving out the extra NUL byte. Without an old address
    // the host's length is only converted: 8 bytes of a SysctlClampedLong are reported as 4.
    if (answered > oldValue.size() - 1) answered = oldValue.size() - 1;
    if (filter != nullptr) answered = filter(reinterpret_cast<char*>(oldValue.data()));
  }
  const std::uint32_t subjectLength = subjectBytesOf(type, answered);
  if (oldAddress != 0 && old != 0) {
    // The value's bytes, and a text's NUL where the buffer has room for it.
    std::uint32_t written = subjectLength < old ? subjectLength : old;
    // The NUL is written but not counted: a text of 5 bytes with room for 64 writes 6 and reports
    // 5.
    if (type == SysctlByte && written < old) ++written;
    if (!isSubjectExtentAccessible(context, oldAddress, written, false, true)) return error.fail(EFAULT);
    std::vector<std::uint8_t> image(written);
    valueToSubject(type, oldValue.data(), written, image.data());
    copyToSubject(oldAddress, image.data(), written);
  }
  // Stored last, so a failed check of the old value leaves the subject's length unchanged. It is
  // stored even when no value bytes were copied.
  putSubjectWord(oldLengthAddress, subjectLength);
  return result;
}
