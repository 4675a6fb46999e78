#pragma once

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The packet-filter table options (64 and 65) of the IPv4 and IPv6 levels: level 41 selects
// the IPv6 tables, any other level the IPv4 ones. Each returns 0, or the errno with the
// flag set.
SyscallReturn doNetfilterGetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t lengthPointer);
SyscallReturn doNetfilterSetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t length);
