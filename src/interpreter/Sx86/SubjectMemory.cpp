/*
 * Moves data between an interpreter and subject memory, turning little-endian subject values into
 * host values and back. The fixed-width accessors stamp the caller's record first and touch memory
 * last, so a fault handler finds the record already describing the access that failed. The by-size
 * pair only picks one of them at run time. redirectSharedMemoryAddress stands apart: it touches no
 * subject memory and fills no record, so callers that make their own access at its result must do
 * the recording themselves.
 */
#include "interpreter/Sx86/SubjectMemory.h"

#include "interpreter/Sx86/InterpreterLinks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/memoryManager/memoryMapper/RedirectingSharedMemoryMapper.h"

namespace {

constexpr std::int32_t MEMORY_ORDERED_MODE = 4;

inline std::uint64_t hostAddress(SubjectAddress address) { return static_cast<std::uint64_t>(address); }

inline void beforeRead(LastAccessRecord* record, std::uint32_t bits, SubjectAddress address) {
  record->size = bits;
  record->address = address;
  // The mode is read again on each access; outside mode 4 the cost is one comparison and no
  // barrier.
  if (memoryConsistencyMode == MEMORY_ORDERED_MODE) InterpreterLinks::barrierBeforeRead();
}

inline void beforeWrite(LastAccessRecord* record, std::uint32_t bits, SubjectAddress address) {
  record->size = bits;
  record->address = address;
  if (memoryConsistencyMode == MEMORY_ORDERED_MODE) InterpreterLinks::barrierBeforeWrite();
}

}  // namespace

// Each access is one recorded instruction of the host layer's forms, so a fault on it is
// known as the interpreter's.
#define VEXA_SUBJECT_ACCESSORS(bits, Value)                                                      \
  Value readSubjectMemory##bits(LastAccessRecord* record, SubjectAddress address) {              \
    beforeRead(record, bits, address);                                                           \
    return loadSwappedAtSite##bits(hostAddress(address));                                        \
  }                                                                                              \
  void writeSubjectMemory##bits(LastAccessRecord* record, SubjectAddress address, Value value) { \
    beforeWrite(record, bits, address);                                                          \
    storeSwappedAtSite##bits(hostAddress(address), value);                                       \
  }

// The 8- and 16-bit forms carry their values in 32-bit words, so the by-size functions can narrow
// every smaller store to one type.
VEXA_SUBJECT_ACCESSORS(8, std::uint32_t)
VEXA_SUBJECT_ACCESSORS(16, std::uint32_t)
VEXA_SUBJECT_ACCESSORS(32, std::uint32_t)
VEXA_SUBJECT_ACCESSORS(64, std::uint64_t)
#undef VEXA_SUBJECT_ACCESSORS

std::uint64_t readSubjectMemoryBySize(LastAccessRecord* record, SubjectAddress address, std::uint32_t size) {
  // The width is 64 >> size: code 2 gives 64 >> 2 = 16 bits.
  switch (size) {
    case 0:
      return readSubjectMemory64(record, address);
    case 1:
      return readSubjectMemory32(record, address);
    case 2:
      return readSubjectMemory16(record, address);
    case 3:
      return readSubjectMemory8(record, address);
    // No accessor runs here, so the record also keeps describing the previous access.
    default:
      return 0;
  }
}

void writeSubjectMemoryBySize(LastAccessRecord* record, SubjectAddress address, std::uint32_t size,
                              std::uint64_t value) {
  switch (size) {
    case 0:
      writeSubjectMemory64(record, address, value);
      break;
    case 1:
      writeSubjectMemory32(record, address, static_cast<std::uint32_t>(value));
      break;
    case 2:
      writeSubjectMemory16(record, address, static_cast<std::uint32_t>(value));
      break;
    case 3:
      writeSubjectMemory8(record, address, static_cast<std::uint32_t>(value));
      break;
    default:
      break;
  }
}

void readTimeBase(std::uint32_t* low, std::uint32_t* high) {
  // Both halves are cut from one 64-bit value, so a carry out of the low half cannot fall between
  // them.
  std::uint64_t value = readHostTimeBase();
  *low = static_cast<std::uint32_t>(value);
  *high = static_cast<std::uint32_t>(value >> 32);
}

std::uint64_t redirectSharedMemoryAddress(void*, void*, std::uint64_t address, bool* redirected) {
  std::uint64_t plain = address & 0x0FFFFFFFFFFFFFFFull;
  // Bits 32-38 pass this test and are then dropped for the lookup: 0x100001000 is looked up as
  // 0x1000, but comes back whole when no window matches.
  if ((plain & 0x0FFFFF8000000000ull) != 0) return plain;  // any of bits 39-59
  RedirectingSharedMemoryMapper* mapper = theRedirectingMapper;
  if (mapper == nullptr) return plain;
  std::uint32_t subject = static_cast<std::uint32_t>(plain);
  // A fault path that steps the target interpreter holds the lock already.
  const bool take = !RedirectingSharedMemoryMapper::lockHeldByFaultPath;
  // The same flag decides the release below, so a lock the fault path brought in is still held on
  // return.
  if (take) acquireStaticLockNoContext(&mapper->lock);
  RedirectedMappingAccessWindow* window = mapper->findRedirectedMapping(subject);
  std::uint64_t result = plain;
  // The window is used only while the lock is held. *redirected is written on a hit alone, so the
  // caller must clear it beforehand.
  if (window != nullptr) {
    result = RedirectingSharedMemoryMapper::redirectedAddress(window, subject);
    *redirected = true;
  }
  if (take) releaseStaticLockNoContext(&mapper->lock);
  return result;
}
