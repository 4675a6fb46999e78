// set_thread_area, get_thread_area and modify_ldt: the thread's TLS descriptors (records 6
// to 8 of its descriptor table) and the process's local descriptor table, each record the
// subject's 16-byte user_desc kept byte for byte.
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386Records.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr std::uint32_t USER_DESC_BYTES = 16;
constexpr std::uint32_t TLS_FIRST = 6;
constexpr std::uint32_t TLS_LAST = 8;
// As the entry number given to set_thread_area, this value asks for the first free TLS entry
// instead of naming one.
constexpr std::uint32_t ANY_FREE_ENTRY = 0xFFFFFFFF;
constexpr std::uint32_t EMPTY_FLAGS = 0x28;  // read_exec_only, seg_not_present
// 8192 records of 16 bytes make 131072 bytes, the most a read of the table copies.
constexpr std::uint32_t LOCAL_TABLE_BYTES = LOCAL_DESCRIPTOR_COUNT * USER_DESC_BYTES;
constexpr std::uint32_t LDT_READ = 0;
constexpr std::uint32_t LDT_WRITE_OLD = 1;
constexpr std::uint32_t LDT_WRITE = 0x11;

// Word `index` of a record in the subject's byte order.
std::uint32_t wordOf(const void* record, int index) {
  // Words are 4 bytes wide, so word 0 is the entry number at bytes 0 to 3 and word 3 the flags at
  // bytes 12 to 15.
  return i386WordAt(static_cast<const std::uint8_t*>(record) + 4 * index);
}

void setEntryNumber(void* record, std::uint32_t value) { putI386WordAt(static_cast<std::uint8_t*>(record), value); }

// Base, limit and flags decide whether an entry is free; the entry number in word 0 is left out,
// so a cleared record that still carries number 7 counts as free. A record of 16 zero bytes does
// not, because its flags word is 0 and not 0x28.
bool isEmpty(const void* record) {
  return wordOf(record, 1) == 0 && wordOf(record, 2) == 0 && wordOf(record, 3) == EMPTY_FLAGS;
}

bool isTlsEntry(std::uint32_t entry) { return entry >= TLS_FIRST && entry <= TLS_LAST; }

}  // namespace

SyscallReturn SyscallHandler::set_thread_area(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  // The whole record is checked before anything is copied, because the chosen entry number is
  // later written back to the same address.
  if (!isSubjectExtentAccessible(context, address, USER_DESC_BYTES, true, true)) return error.fail(EFAULT);
  std::uint8_t descriptor[USER_DESC_BYTES];
  copyFromSubject(descriptor, address, USER_DESC_BYTES);
  std::uint32_t entry = wordOf(descriptor, 0);
  if (entry == ANY_FREE_ENTRY) {
    // The lowest free entry wins: with 6 in use and 7 empty the search stops at 7. With all three
    // in use it ends at 9, which the next test reports as ESRCH.
    entry = TLS_FIRST;
    while (entry <= TLS_LAST && !isEmpty(context->gdt[entry])) ++entry;
    if (entry > TLS_LAST) {
      setEntryNumber(descriptor, ANY_FREE_ENTRY);
      copyToSubject(address, descriptor, 4);
      return error.fail(ESRCH);
    }
    // The number goes into the local copy as well as the subject's record, so the stored
    // descriptor names its own entry and get_thread_area hands that number back.
    setEntryNumber(descriptor, entry);
    copyToSubject(address, descriptor, 4);
  } else if (!isTlsEntry(entry)) {
    return error.fail(EINVAL);
  }
  // Storing an empty record is how an entry is released: isEmpty then accepts it in a later
  // search.
  std::memcpy(context->gdt[entry], descriptor, USER_DESC_BYTES);
  return 0;
}

SyscallReturn SyscallHandler::get_thread_area(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t address = call.argument(1);
  if (!isSubjectExtentAccessible(context, address, USER_DESC_BYTES, true, true)) return error.fail(EFAULT);
  std::uint8_t entryNumber[4];
  // Only the entry number is input here; the other 12 bytes of the subject's record are
  // overwritten by the answer.
  copyFromSubject(entryNumber, address, 4);
  const std::uint32_t entry = wordOf(entryNumber, 0);
  if (!isTlsEntry(entry)) return error.fail(EINVAL);
  copyToSubject(address, context->gdt[entry], USER_DESC_BYTES);
  return 0;
}

SyscallReturn SyscallHandler::modify_ldt(ThreadContext* context, SyscallCall call, SyscallError error) {
  const std::uint32_t function = call.argument(1);
  const std::uint32_t address = call.argument(2);
  const std::uint32_t byteCount = call.argument(3);
  // Address 0 is refused before the function is looked at, so an unknown function with address 0
  // gives EINVAL and not ENOSYS.
  if (address == 0) return error.fail(EINVAL);
  if (!isSubjectRangeAccessible(context, address, true, true)) return error.fail(EFAULT);
  switch (function) {
    case LDT_READ: {
      // The table ends after its 8192 records.
      const std::uint32_t count = byteCount < LOCAL_TABLE_BYTES ? byteCount : LOCAL_TABLE_BYTES;
      if (!isSubjectExtentAccessible(context, address, count, true, true)) return error.fail(EFAULT);
      copyToSubject(address, localDescriptorTable, count);
      return 0;
    }
    case LDT_WRITE_OLD:
    case LDT_WRITE: {
      if (!isSubjectExtentAccessible(context, address, USER_DESC_BYTES, true, true)) return error.fail(EFAULT);
      std::uint8_t descriptor[USER_DESC_BYTES];
      copyFromSubject(descriptor, address, USER_DESC_BYTES);
      const std::uint32_t entry = wordOf(descriptor, 0);
      // Valid entries are 0 to 8191; the test keeps the copy below inside the table.
      if (entry >= LOCAL_DESCRIPTOR_COUNT) return error.fail(EINVAL);
      std::memcpy(localDescriptorTable[entry], descriptor, USER_DESC_BYTES);
      return 0;
    }
    default:
      return error.fail(ENOSYS);
  }
}
