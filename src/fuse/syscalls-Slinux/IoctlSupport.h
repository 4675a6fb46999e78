#pragma once

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// What every ioctl family ends in, whichever folder holds it: the host's call and the
// answer to a request no family serves.

// Logs "<family>:Unimplemented IOCTL ..." (a log record, the process goes on) with the
// request's number, type, size and direction fields unshifted.
void logUnimplementedIoctl(int descriptor, std::uint32_t request, int argument, const char* familyName);
// Logs the request as logUnimplementedIoctl does and answers EINVAL.
SyscallReturn doUnimplementedIoctl(ThreadContext* context, SyscallError error, int descriptor, std::uint32_t request,
                                   int argument, const char* familyName);

// The host ioctl, issued at once (a pending subject signal does not cut it short).
SyscallReturn hostIoctl(SyscallError error, int descriptor, std::uint32_t request, long argument);
