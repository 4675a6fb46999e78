#pragma once

#include <sys/stat.h>

// What the descriptor identity table asks of the host, which tests replace (ScopedLink).
// Part of the system-call links table (SyscallLinks.h), kept on the floor of the table.
namespace SyscallLinks {

// The identity table's fstat: the host fstat.
extern int (*fstat)(int fd, struct stat* status);

}  // namespace SyscallLinks
