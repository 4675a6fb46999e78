#pragma once

#include <poll.h>
#include <sys/epoll.h>

#include <cstdint>

// The i386 layouts of the readiness calls' records in subject memory. The caller has
// checked the whole extent.

// A descriptor set for n descriptors: (n + 31) / 32 little-endian 32-bit words on the
// subject's side, descriptor d being bit d % 32 of word d / 32; (n + 63) / 64 words of 64
// bits on the host's. Host word k holds subject word 2k in its low half and word 2k + 1,
// when the subject has it, in its high half.
inline std::uint32_t subjectFdSetWords(std::uint32_t n) { return n / 32 + (n % 32 != 0 ? 1 : 0); }
inline std::uint32_t hostFdSetWords(std::uint32_t n) { return n / 64 + (n % 64 != 0 ? 1 : 0); }
inline std::uint32_t subjectFdSetBytes(std::uint32_t n) { return 4 * subjectFdSetWords(n); }
// Fills hostFdSetWords(n) words of host from the subject's set at address.
void getFdSet(std::uint32_t address, std::uint32_t n, unsigned long* host);
// Writes the subject's subjectFdSetWords(n) words at address from host.
void putFdSet(std::uint32_t address, std::uint32_t n, const unsigned long* host);

// struct pollfd: 8 bytes, fd (32 bits), events and revents (16 bits each); only the byte
// order differs from the host's.
constexpr std::uint32_t I386_POLLFD_BYTES = 8;
void getPollfds(std::uint32_t address, std::uint32_t count, struct pollfd* host);
void putPollfds(std::uint32_t address, std::uint32_t count, const struct pollfd* host);

// struct epoll_event, packed on i386: 12 bytes, events (32 bits) at 0 and the 8 data bytes
// at 4, which travel in memory order both ways so that the subject finds its own bytes again.
// The host's record has 4 bytes of padding before its data.
constexpr std::uint32_t I386_EPOLL_EVENT_BYTES = 12;
struct epoll_event getEpollEvent(std::uint32_t address);
// Writes count consecutive 12-byte records from address.
void putEpollEvents(std::uint32_t address, const struct epoll_event* host, std::uint32_t count);

// old_select's block: n, then the three descriptor sets and the timeout.
struct I386SelectArguments {
  std::int32_t n;
  std::uint32_t readSet;
  std::uint32_t writeSet;
  std::uint32_t exceptSet;
  std::uint32_t timeout;
};
// pselect6's sixth argument: the signal set's address and its size.
struct I386SignalSetArgument {
  std::uint32_t set;
  std::uint32_t size;
};
