#include "translationDataManager/memory/SubjectCodeBackup.h"

#include <cstring>

#include "utilities/Tlinux/HostCpu.h"
#include "utilities/memoryManager/common/PageMap.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

std::uintptr_t alignUp8(std::uintptr_t address) { return (address + 7) & ~std::uintptr_t{7}; }

// The host address of subject byte address: in the copy of the subject space that holds
// its page while the page map is in use, else the subject address itself.
std::uintptr_t hostAddressOf(std::uint32_t address) {
  const AddressSpaceID view = getAddressSpaceIDOfPage(address);
  if (!addressSpaceIDsInUse || view == NO_ADDRESS_SPACE) return address;
  return address | (std::uintptr_t{view} << 32);
}

// An ordered doubleword load of subject memory at the 8-byte aligned subject address.
std::uint64_t loadSubjectDoubleword(std::uint32_t address) {
  const auto* word = reinterpret_cast<const std::uint64_t*>(hostAddressOf(address));
  const std::uint64_t value = __atomic_load_n(word, __ATOMIC_RELAXED);
  hostReadBarrier();
  return value;
}

// Copies count subject bytes from address: single bytes up to an 8-byte boundary, then
// doublewords, then the remaining bytes, each page's bytes from its own host address.
void copyFromSubject(std::uint8_t* to, std::uint32_t address, std::uint32_t count) {
  while (count != 0 && (address & 7) != 0) {
    *to++ = *reinterpret_cast<const volatile std::uint8_t*>(hostAddressOf(address++));
    --count;
  }
  for (; count >= 8; count -= 8, address += 8, to += 8) {
    const std::uint64_t value = loadSubjectDoubleword(address);
    std::memcpy(to, &value, 8);
  }
  while (count != 0) {
    *to++ = *reinterpret_cast<const volatile std::uint8_t*>(hostAddressOf(address++));
    --count;
  }
}

// The doubleword with the bytes from..to-1 (memory order) all ones, the rest zero.
std::uint64_t byteMask(std::uint32_t from, std::uint32_t to) {
  std::uint8_t bytes[8] = {};
  for (std::uint32_t i = from; i < to; ++i) bytes[i] = 0xff;
  std::uint64_t mask;
  std::memcpy(&mask, bytes, 8);
  return mask;
}

// Whether subject memory still holds the entry's range, compared doubleword by doubleword
// with only the range's own bytes of the first and the last.
bool entryMatches(SubjectCodeBackupEntry* entry) {
  const std::uint32_t lead = entry->start & 7;
  const std::uint32_t span = (entry->count + 7 + lead) & ~std::uint32_t{7};
  const std::uint8_t* window = backupWindow(entry);
  const std::uint32_t base = entry->start & ~std::uint32_t{7};
  const std::uint32_t tail = lead + entry->count;  // the range's end within the window
  for (std::uint32_t offset = 0; offset < span; offset += 8) {
    const std::uint32_t from = offset == 0 ? lead : 0;
    const std::uint32_t to = offset + 8 > tail ? tail - offset : 8;
    std::uint64_t saved;
    std::memcpy(&saved, window + offset, 8);
    const std::uint64_t mask = from == 0 && to == 8 ? ~std::uint64_t{0} : byteMask(from, to);
    if (((loadSubjectDoubleword(base + offset) ^ saved) & mask) != 0) return false;
  }
  return true;
}

}  // namespace

SubjectCodeBackupEntry* firstBackupEntry(SubjectCodeBackupHead* head) {
  return reinterpret_cast<SubjectCodeBackupEntry*>(head + 1);
}

std::uint8_t* backupWindow(SubjectCodeBackupEntry* entry) {
  return reinterpret_cast<std::uint8_t*>(alignUp8(reinterpret_cast<std::uintptr_t>(entry + 1)));
}

SubjectCodeBackupEntry* nextBackupEntry(SubjectCodeBackupEntry* entry) {
  return reinterpret_cast<SubjectCodeBackupEntry*>(backupWindow(entry) + backupWindowSize(entry->start, entry->count));
}

void copyBackupRange(SubjectCodeBackupEntry* entry, const std::uint8_t* bytes) {
  std::uint8_t* window = backupWindow(entry);
  const std::uint32_t start = entry->start;
  const std::uint32_t lead = start & 7;
  const std::uint32_t trail = (8 - start - entry->count) & 7;
  copyFromSubject(window, start & ~std::uint32_t{7}, lead);
  std::memcpy(window + lead, bytes, entry->count);
  copyFromSubject(window + lead + entry->count, start + entry->count, trail);
}

bool checkSubjectCodeBackup(BasicBlock*, SubjectCodeBackupHead* record) {
  if (record == nullptr || record->mismatch != 0) return false;
  SubjectCodeBackupEntry* entry = firstBackupEntry(record);
  for (std::uint32_t i = 0; i < record->rangeCount; ++i, entry = nextBackupEntry(entry)) {
    if (entry->count == 0 || entryMatches(entry)) continue;
    record->mismatch = 1;
    return false;
  }
  return true;
}
