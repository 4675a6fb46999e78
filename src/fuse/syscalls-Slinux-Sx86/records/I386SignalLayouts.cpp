/*
 * Carries signal sets, signal actions and alternate stacks between subject memory and host forms.
 * Sets have a size given by the call and go through the bit-word routines; the two fixed
 * structures use field tables.
 */
#include "fuse/syscalls-Slinux-Sx86/records/I386SignalLayouts.h"

#include <cstring>

#include "fuse/syscalls-Slinux-Sx86/records/I386BitWords.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386RecordTables.h"

namespace {

constexpr std::uint32_t HOST_SET_BYTES = sizeof(sigset_t);

// Keeps a subject-given size from running past the host set: with 128 host bytes, 8 stays 8 and
// 200 becomes 128.
std::uint32_t cut(std::uint32_t size) { return size < HOST_SET_BYTES ? size : HOST_SET_BYTES; }

}  // namespace

void getSubjectSignalSet(sigset_t* host, std::uint32_t address, std::uint32_t size) {
  // Clears the whole set first, since a size of 8 fills only its first 8 bytes.
  std::memset(host, 0, sizeof *host);
  getSubjectBitWords(address, cut(size), host->__val);
}

void putSubjectSignalSet(std::uint32_t address, const sigset_t* host, std::uint32_t size) {
  putSubjectBitWords(address, cut(size), host->__val);
}

I386Sigaction getI386Sigaction(std::uint32_t address) {
  return getI386Record<I386Sigaction>(i386record::KERNEL_SIGACTION, address);
}

void putI386Sigaction(std::uint32_t address, const I386Sigaction& action) {
  putI386Records(i386record::KERNEL_SIGACTION, address, &action);
}

I386Stack getI386Stack(std::uint32_t address) { return getI386Record<I386Stack>(i386record::STACK, address); }

void putI386Stack(std::uint32_t address, const I386Stack& stack) { putI386Records(i386record::STACK, address, &stack); }
