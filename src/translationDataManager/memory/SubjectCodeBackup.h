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

// True while subject memory still holds the bytes the record saved; the block is not read.
// Records are built once translations check their own code; until then no record exists
// and a call ends with an internal error.
bool checkSubjectCodeBackup(BasicBlock* block, SubjectCodeBackupHead* record);
