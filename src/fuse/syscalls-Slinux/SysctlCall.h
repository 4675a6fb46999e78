#pragma once

#include <cstddef>
#include <cstdint>

// _sysctl's names: the parameters a subject may read and write through the call, each with
// the element type that converts its values between the i386 layout and the host's.

enum SysctlType : std::int32_t {
  SysctlByte = 0,         // bytes, copied
  SysctlInt = 2,          // 32-bit ints, swapped
  SysctlClampedLong = 4,  // i386 32-bit longs: sign-extended to the host's 64 bits on the way
                          // in, limited to 0xFFFFFFFF on the way out
  SysctlDirectory = 7,    // a table of further names
};

// A filter applied to an old value the host answered (a NUL-terminated text in a buffer):
// the value's new length.
using SysctlFilter = std::size_t (*)(char* value);

struct SysctlEntry {
  std::int32_t name;  // 0 ends a table
  SysctlType type;
  const SysctlEntry* children;  // for a directory
  SysctlFilter filter;          // or null
};

// The top of the name tree (CTL_KERN, CTL_VM, CTL_NET, CTL_PROC, CTL_FS, CTL_DEBUG, CTL_DEV).
extern const SysctlEntry SYSCTL_TOP[];

// The type of the leaf the names lead to, its filter set (null without one), or -1 when
// no entry matches: a leaf met before the names run out ends the look-up (the remaining
// names go only to the host); a directory named without a further component matches
// nothing.
std::int32_t findSysctlEntry(const SysctlEntry* table, const std::int32_t* names, std::int32_t count,
                             SysctlFilter* filter);

// The release read as kern.osrelease, cut as uname cuts it: the first line's leading
// numeric part kept (keptReleaseLength) and the rest of the text from the end of that line
// moved after it. The text's new length.
std::size_t trimOsRelease(char* release);

// Logs a name outside the table: "Linux__sysctl: Unimplemented name = { a, b, c }", the
// first three names, -1 for those the count does not hold.
void reportUnimplementedSysctl(const std::int32_t* names, std::int32_t count);
