#pragma once

#include <cstdint>

// The registers a host signal context saved: their indices among its saved registers (the
// general registers first, at their own numbers), and the bit of the saved condition
// register by which the kernel marks a failed system call.

constexpr unsigned HOST_RESULT_REGISTER = 3;  // a system call's result, or its errno
constexpr unsigned HOST_NIP_REGISTER = 32;
constexpr unsigned HOST_MSR_REGISTER = 33;
constexpr unsigned HOST_LINK_REGISTER = 36;
constexpr unsigned HOST_XER_REGISTER = 37;
constexpr unsigned HOST_CR_REGISTER = 38;
constexpr unsigned HOST_TRAP_REGISTER = 40;
constexpr unsigned HOST_DSISR_REGISTER = 42;

// The summary-overflow bit of CR0 in the 32-bit condition-register image: set by the
// kernel when a system call failed, the result register then holding the errno.
constexpr std::uint64_t HOST_CR0_SUMMARY_OVERFLOW = 0x10000000;
