#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "errorManager/jx/common/Report.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "utilities/Tlinux/HostCpu.h"
#include "utilities/Tlinux/HostPage.h"

namespace {

void protectRegion(std::uintptr_t start, std::uintptr_t end, int protection) {
  std::uintptr_t page = static_cast<std::uintptr_t>(HostPage::size());
  std::uintptr_t low = start & ~(page - 1);
  std::uintptr_t high = (end + page - 1) & ~(page - 1);
  if (mprotect(reinterpret_cast<void*>(low), high - low, protection) != 0) {
    reportInternalError("Cannot change the protection of the run glue.");
  }
}

}  // namespace

void swapGlueToLittleEndian() {
  for (const GlueRegion* region = littleEndianRegionsBegin(); region != littleEndianRegionsEnd(); ++region) {
    std::uintptr_t start = reinterpret_cast<std::uintptr_t>(region->start);
    std::uintptr_t end = reinterpret_cast<std::uintptr_t>(region->end);
    protectRegion(start, end, PROT_READ | PROT_WRITE | PROT_EXEC);
    for (unsigned int* word = const_cast<unsigned int*>(region->start); word < region->end; ++word) {
      *word = __builtin_bswap32(*word);
    }
    makeInstructionsVisible(reinterpret_cast<void*>(start), reinterpret_cast<void*>(end));
    protectRegion(start, end, PROT_READ | PROT_EXEC);
  }
}

void enableVectorRegisterSaving() {
  if (!BE_TARSEL_VMX) return;
  writeVectorSaveMask(0xFFFFFFFFu);
}

void selectBigEndianPartitionEntries() {
  plainPartitionEntry = enterPartition;
  synchronisedPartitionEntry = enterPartitionSynchronised;
}

void selectLittleEndianPartitionEntries() {
  plainPartitionEntry = enterPartitionLittleEndian;
  synchronisedPartitionEntry = enterPartitionSynchronisedLittleEndian;
}

namespace {

bool within(std::uint64_t address, const unsigned int* start, const unsigned int* end) {
  return address >= reinterpret_cast<std::uintptr_t>(start) && address < reinterpret_cast<std::uintptr_t>(end);
}

}  // namespace

bool isGlueCode(std::uint64_t address) { return within(address, glueCodeStart, glueCodeEnd); }

bool pinnedRegistersHoldSubjectAt(std::uint64_t address) {
  if (within(address, runGlueCode, runGlueCodeEnd)) {
    return within(address, runGlueSubjectRegistersLoaded, runGlueSubjectRegistersStored);
  }
  if (within(address, runGlueLittleEndianCode, runGlueLittleEndianCodeEnd)) {
    return within(address, runGlueLittleEndianSubjectRegistersLoaded, runGlueLittleEndianSubjectRegistersStored);
  }
  return true;
}
