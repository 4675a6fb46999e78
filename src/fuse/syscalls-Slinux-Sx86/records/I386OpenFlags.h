#pragma once

#include <cstdint>

// Open flags (open, openat, fcntl's F_GETFL and F_SETFL) between their i386 values and the
// host's. Bits both sides give the same value pass unchanged; four bits sit elsewhere on
// the host (O_DIRECT, O_LARGEFILE, O_DIRECTORY, O_NOFOLLOW); bits neither knows are
// dropped.
std::uint32_t convertOpenFlagsToHost(std::uint32_t subjectFlags);
std::uint32_t convertOpenFlagsToSubject(std::uint32_t hostFlags);

// The i386 values of the open flags and *at flags the handlers read themselves.
constexpr std::uint32_t I386_O_CREAT = 0x40;
constexpr std::uint32_t I386_O_EXCL = 0x80;
constexpr std::uint32_t I386_O_DIRECT = 0x4000;
constexpr std::uint32_t I386_O_LARGEFILE = 0x8000;
constexpr std::uint32_t I386_O_DIRECTORY = 0x10000;
constexpr std::uint32_t I386_O_NOFOLLOW = 0x20000;
constexpr std::uint32_t I386_AT_SYMLINK_NOFOLLOW = 0x100;
constexpr std::uint32_t I386_AT_REMOVEDIR = 0x200;
constexpr std::uint32_t I386_AT_EMPTY_PATH = 0x1000;
