#pragma once

#include <cstdint>

#include "irConstructor/Sx86/SubjectCodeLogger.h"
#include "translationDataManager/memory/SubjectCodeBackup.h"

class ThreadContext;

// The backup record of the runs of a list, from the backup area of the block store of the
// thread's current partition: one entry a run in list order, each with its window filled,
// the given revision, mismatch 0, and low and high over all ranges (0xffffffff and 0 for
// an empty list). Returns the payload.
SubjectCodeBackupHead* buildSubjectCodeBackup(const SubjectCodeBufferList* runs, ThreadContext* context,
                                              std::uint32_t revision);
