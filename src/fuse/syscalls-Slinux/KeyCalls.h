#pragma once

#include <cstdint>
#include <memory>

#include "fuse/syscalls-Slinux/SyscallHandler.h"

// The type of a key, the text of its description up to the first ";"; null with the
// error flag set when the host cannot describe the key.
std::unique_ptr<char[]> describeKeyType(std::int32_t key, SyscallError error);
