#pragma once

#include <cstddef>
#include <cstdint>

#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "fuse/vocabulary/SyscallError.h"

class ThreadContext;

// The argument forms the device families of ioctl share: each family keeps a table of
// {i386 request, host request, form} and serves its own forms before handing a row to
// serveIoctlForm. The host number is always the table's: the direction and size fields of
// the two encodings differ, so none is computed from the i386 number.
enum class IoctlForm : std::uint8_t {
  VALUE,         // the argument word unchanged
  ZERO,          // argument 0
  WORDS_OUT,     // bytes / 4 host 32-bit words swapped back
  WORD_IN,       // one 32-bit value swapped into a host int
  WORD_BOTH,     // one 32-bit value in, the host's back
  LONG_OUT,      // a host long, its low 32 bits swapped back
  DOUBLE_OUT,    // a 64-bit value swapped back
  BYTES_OUT,     // bytes host bytes copied back as they are
  BYTES_IN,      // bytes subject bytes copied in as they are
  HALVES_OUT,    // bytes / 2 host 16-bit entries swapped back
  HALVES_IN,     // bytes / 2 subject 16-bit entries swapped in
  RECORD_OUT,    // the host fills the described record, converted back
  RECORD_IN,     // the subject's record converted for the host
  RECORD_BOTH,   // converted in, and back on success
  OWN,           // the family serves it
};

struct IoctlRequest {
  std::uint32_t subject;
  std::uint32_t host;
  IoctlForm form;
  std::uint32_t bytes;          // WORDS_OUT, BYTES and HALVES forms; a family's own number for OWN
  const I386Record* record;     // the RECORD forms
};

// The row of request in a family's table, or null.
template <std::size_t N>
const IoctlRequest* findIoctlRequest(const IoctlRequest (&table)[N], std::uint32_t request) {
  for (const IoctlRequest& row : table) {
    if (row.subject == request) return &row;
  }
  return nullptr;
}

// One row of a shared form: the subject's record or value checked over its whole extent in
// the directions the request takes (EFAULT before any host call), the host call through
// hostIoctl, and the write-back only after a host success.
SyscallReturn serveIoctlForm(ThreadContext* context, SyscallError error, int descriptor, const IoctlRequest& row,
                             std::uint32_t argument);

// A family's server of its OWN rows.
using IoctlOwnForm = SyscallReturn (*)(ThreadContext* context, SyscallError error, int descriptor,
                                       const IoctlRequest& row, std::uint32_t argument);

// A family's request: a request without a row is logged under the family's name and
// answered EINVAL (doUnimplementedIoctl); an OWN row goes to own, every other row to
// serveIoctlForm.
SyscallReturn serveIoctlRequest(ThreadContext* context, SyscallError error, std::uint32_t descriptor,
                                std::uint32_t request, std::uint32_t argument, const IoctlRequest* row,
                                const char* family, IoctlOwnForm own);

// count 16-bit little-endian entries at a subject address (checked by the caller), to or
// from count host entries.
void getSubjectHalves(std::uint32_t address, std::uint16_t* host, std::uint32_t count);
void putSubjectHalves(std::uint32_t address, const std::uint16_t* host, std::uint32_t count);

// A host buffer's address as the host call's argument.
inline long hostArgument(const void* buffer) { return reinterpret_cast<long>(buffer); }

// The largest host record a RECORD form converts.
constexpr std::size_t IOCTL_HOST_RECORD_BYTES = 1024;
