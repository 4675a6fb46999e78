#pragma once

#include <csignal>
#include <cstdint>
#include <ctime>

// The i386 layouts of the signal calls' structures in subject memory.

// The i386 signal set in subject memory: little-endian 32-bit words, signals 1 to 32
// first, of a size in bytes the call gives. Two words make one host word (signal n is bit
// n - 1 of the host set either way), so byte k of the subject's set is byte k % 8, in
// little-endian order, of host word k / 8. Sizes beyond the host's 128 bytes are cut to
// them; the caller has checked the subject range.

// The host set of the subject's size bytes at address; words beyond them are 0.
void getSubjectSignalSet(sigset_t* host, std::uint32_t address, std::uint32_t size);
// Writes the first size bytes of the host set to address in the i386 layout.
void putSubjectSignalSet(std::uint32_t address, const sigset_t* host, std::uint32_t size);

// The subject's set size every signal call but rt_sigpending accepts: the i386 kernel's
// 64 signals.
constexpr std::uint32_t I386_SIGSET_BYTES = 8;

// The i386 kernel's sigaction (both sigaction and rt_sigaction): 20 little-endian bytes,
// handler, sa_flags, sa_restorer, then the mask of signals 1 to 32 and of 33 to 64.
constexpr std::uint32_t I386_SIGACTION_BYTES = 20;
struct I386Sigaction {
  std::uint32_t handler;
  std::uint32_t flags;
  std::uint32_t restorer;
  std::uint64_t mask;  // signal n is bit n - 1
};
I386Sigaction getI386Sigaction(std::uint32_t address);
void putI386Sigaction(std::uint32_t address, const I386Sigaction& action);

// The i386 stack_t: 12 little-endian bytes, ss_sp, ss_flags, ss_size.
constexpr std::uint32_t I386_STACK_BYTES = 12;
struct I386Stack {
  std::uint32_t stackPointer;
  std::uint32_t flags;
  std::uint32_t size;
};
I386Stack getI386Stack(std::uint32_t address);
void putI386Stack(std::uint32_t address, const I386Stack& stack);
