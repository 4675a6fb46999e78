#include "translationDataManager/blockManagement/PartitionEntryCode.h"

#include "errorManager/jx/common/Report.h"

// The entry codes are entered from translated code only; until the run loop's glue
// provides them, reaching one is an internal error.
extern "C" void enterPartition() { reportInternalError("Function not implemented."); }
extern "C" void enterPartitionSynchronised() { reportInternalError("Function not implemented."); }
extern "C" void enterPartitionLittleEndian() { reportInternalError("Function not implemented."); }
extern "C" void enterPartitionSynchronisedLittleEndian() { reportInternalError("Function not implemented."); }

void selectBigEndianPartitionEntries() {
  plainPartitionEntry = enterPartition;
  synchronisedPartitionEntry = enterPartitionSynchronised;
}

void selectLittleEndianPartitionEntries() {
  plainPartitionEntry = enterPartitionLittleEndian;
  synchronisedPartitionEntry = enterPartitionSynchronisedLittleEndian;
}
