#pragma once

#include <ucontext.h>

#include <csignal>
#include <cstdint>

#include "utilities/Tlinux/HostSavedRegisters.h"

// What a host fault's context says about the fault: the kind of interrupt that raised it,
// whether the access was a store, whether it was an alignment interrupt. A PowerPC kernel
// leaves its trap word and the data-storage status (DSISR) in the saved registers; a host
// whose words cannot be trusted (the user-mode emulator leaves garbage there) has the
// facts derived from the siginfo and the faulting instruction instead.

// Interrupt kinds (the kernel's trap word).
constexpr std::uint32_t HOST_DATA_STORAGE_INTERRUPT = 0x300;
constexpr std::uint32_t HOST_INSTRUCTION_STORAGE_INTERRUPT = 0x400;
constexpr std::uint32_t HOST_ALIGNMENT_INTERRUPT = 0x600;

// The DSISR bit set for a store.
constexpr std::uint64_t HOST_DSISR_STORE = 0x02000000;

struct HostFaultFacts {
  std::uint32_t interruptKind;  // 0 when unknown
  bool store;
  bool alignment;
};

// Whether the kernel's trap word and DSISR are used; set by probeHostFaultWords.
extern bool hostFaultWordsTrusted;

// Makes one store and one load to protected pages under a temporary SIGSEGV action and
// trusts the kernel's words only when both read as a data-storage interrupt, with the
// store bit set for the store and clear for the load. Returns the setting.
bool probeHostFaultWords();

// The facts of a fault. From trusted words: the trap word, the DSISR store bit, alignment
// for kind 0x600. Otherwise derived: for SIGSEGV and SIGBUS raised by an instruction
// (si_code >= 1), 0x400 when si_addr is the faulting instruction's own address (its word is
// then not read: it would fault again), else 0x300 when the instruction decodes as a memory
// access (a store when it stores), 0x400 as well when the word at NIP cannot be read;
// otherwise kind 0. Derived facts never say alignment.
HostFaultFacts hostFaultFactsOf(const siginfo_t* info, const ucontext_t* context);

// Reads the 32-bit word at a host address without faulting (through the kernel, which
// answers EFAULT for an address that cannot be read): false when it cannot be read. The
// fault code reads faulting instructions with it, since the fault may have been the fetch
// of that very instruction (the emulator then reports no address). Safe in a signal
// handler; probeHostFaultWords prepares it, else its first use does.
bool readHostWord(std::uint64_t address, std::uint32_t* word);
// The instruction word at address as a thread whose MSR is msr runs it (byte-swapped when the
// thread runs little-endian), read as readHostWord reads: false when it cannot be read.
bool readInstructionWord(std::uint64_t address, std::uint64_t msr, std::uint32_t* word);

// One access made under a temporary SIGSEGV action to a fresh page of the given protection:
// the action records the siginfo code and the trap word and DSISR of the context, then
// makes the page readable and writable so that the access completes.
struct ProbedHostFault {
  bool taken;
  int code;
  std::uint64_t trapWord;
  std::uint64_t dsisr;
};
ProbedHostFault probeHostFault(bool store, int protection);
