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


// capget and capset: the header (version, pid) and the data records of three words
// (effective, permitted, inheritable), one for the first version and two for the 64-bit
// ones.
constexpr std::uint32_t I386_CAPABILITY_HEADER_BYTES = 8;
constexpr std::uint32_t I386_CAPABILITY_DATA_BYTES = 12;
struct HostCapabilityHeader {
  std::uint32_t version;
  std::int32_t pid;
};
struct HostCapabilityData {
  std::uint32_t effective;
  std::uint32_t permitted;
  std::uint32_t inheritable;
};

