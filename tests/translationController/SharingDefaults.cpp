// The sharing test build of the translator: the shipped thresholds with the daemon's shared
// caches and their log on, and at exit a log line for each active partition, its range and
// the blocks translated into it, by which a second run's saving is counted.
#include "errorManager/jx/common/Report.h"
#include "translationController/common/EditionDefaults.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLinks.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

namespace {

void logPartition(const Partition* partition) {
  reportLogRecord("PARTITION_AT_EXIT 0x%x-0x%x blocksTranslated=%u", partition->lower, partition->upper,
                  partition->blocksTranslated);
}

void shareCachesAndLogPartitions() {
  SBC_CACHE_METHOD = 3;
  SBC_LOG_COMBINED = true;
  CodeManagerLinks::partitionAtExit = &logPartition;
}

const bool installed = (applyBuildDefaults = &shareCachesAndLogPartitions, true);

}  // namespace
