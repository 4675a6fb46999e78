#pragma once

#include <cstdint>

class BasicBlock;

// The head of a subject code backup record's payload (host byte order): how many saved
// ranges follow, the partition generation the record last matched at, the lowest start and
// the highest end of the ranges, and whether a check has found a difference. The saved
// ranges follow the head.
struct SubjectCodeBackupHead {
  std::uint32_t rangeCount;
  std::uint32_t revision;
  std::uint32_t low;
  std::uint32_t high;
  std::uint32_t mismatch;
};

// One saved range: its subject start and byte count, then, from the first 8-byte boundary
// after these two words, its window: the range widened to whole doublewords, the bytes
// outside the range as subject memory held them when the window was filled.
struct SubjectCodeBackupEntry {
  std::uint32_t start;
  std::uint32_t count;
};

// The size of a record with rangeCount ranges of totalCount bytes, enough for every entry's
// padding and window.
inline std::uint64_t subjectCodeBackupSize(std::uint64_t rangeCount, std::uint64_t totalCount) {
  return 32 * rangeCount + totalCount + 20;
}
// The bytes of the window of a range: whole doublewords from start rounded down.
inline std::uint32_t backupWindowSize(std::uint32_t start, std::uint32_t count) {
  return (start & 7) + count + ((8 - start - count) & 7);
}
// The first entry of a record's payload, an entry's window and the entry after it.
SubjectCodeBackupEntry* firstBackupEntry(SubjectCodeBackupHead* head);
std::uint8_t* backupWindow(SubjectCodeBackupEntry* entry);
SubjectCodeBackupEntry* nextBackupEntry(SubjectCodeBackupEntry* entry);

// Fills the entry's window: the saved bytes (count of them, the entry's start and count
// written already) framed by what subject memory holds around them. Subject memory is read
// through the address-space page map while it is in use, else at the subject address.
void copyBackupRange(SubjectCodeBackupEntry* entry, const std::uint8_t* bytes);

// True while subject memory still holds the bytes the record saved; the block is not read.
// A null record, or one that has failed once, fails; one without ranges passes. Only the
// bytes of each range are compared.
bool checkSubjectCodeBackup(BasicBlock* block, SubjectCodeBackupHead* record);
