#pragma once

#include <cstdint>

#include "fuse/Slinux-Sx86/SubjectConventions.h"

// Argument index (1 to 6) of the calling thread's system call, as the process's conventions
// give it.
inline std::uint32_t syscallArgument(ThreadContext* context, int index) {
  return theSubjectConventions->getSyscallArgument(context, index);
}
