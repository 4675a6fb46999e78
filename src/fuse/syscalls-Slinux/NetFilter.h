#pragma once

#include <cstdint>

#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The packet filters' tables on a raw socket: options 64 and 65 of the IP level (0) and the
// IPv6 level (41). Reading (get information, get entries) answers from the descriptor's
// snapshot of the host's table converted into the subject's layout; replacing and adding
// counters convert the subject's structure into the host's before the host call. Level 41
// selects the IPv6 entries and the host's level 41; any other the IPv4 ones and level 0.

// getsockopt: descriptor, level, option, the value's and the length word's addresses.
SyscallReturn doNetfilterGetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t lengthAddress);
// setsockopt: descriptor, level, option, the value's address and its length.
SyscallReturn doNetfilterSetsockopt(ThreadContext* context, SyscallError error, int fd, int level, int option,
                                    std::uint32_t value, std::uint32_t length);
