#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

// The i386 layouts of what the wait calls hand back to the subject.

// struct rusage: 18 little-endian words in the host structure's field order, each the low
// 32 bits of the host's 64-bit field.
constexpr std::uint32_t I386_RUSAGE_BYTES = 72;
void putRusage(std::uint32_t address, const struct rusage* host);

// The wait status word, stored unchanged.
constexpr std::uint32_t I386_STATUS_BYTES = 4;
void putWaitStatus(std::uint32_t address, int status);

// A siginfo in the i386 layout (X86SigInfo.h).
constexpr std::uint32_t I386_SIGINFO_BYTES = 128;
