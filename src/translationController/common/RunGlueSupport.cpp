#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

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

// The regions lie close together, some on the pages of the code that swaps them. Under an
// emulator that watches written code pages, a word written on a page whose code is running
// costs a fault and the retranslation of that page's code; so the whole span is made writable
// once, its swapped image is built aside and copied back in one pass, and the span is made
// read-only once.
void swapGlueToLittleEndian() {
  const GlueRegion* first = littleEndianRegionsBegin();
  const GlueRegion* last = littleEndianRegionsEnd();
  if (first == last) return;
  std::uintptr_t start = reinterpret_cast<std::uintptr_t>(first->start);
  std::uintptr_t end = reinterpret_cast<std::uintptr_t>(first->end);
  for (const GlueRegion* region = first; region != last; ++region) {
    start = std::min(start, reinterpret_cast<std::uintptr_t>(region->start));
    end = std::max(end, reinterpret_cast<std::uintptr_t>(region->end));
  }
  const std::size_t words = (end - start) / sizeof(unsigned int);
  std::vector<unsigned int> image(reinterpret_cast<const unsigned int*>(start),
                                  reinterpret_cast<const unsigned int*>(start) + words);
  for (const GlueRegion* region = first; region != last; ++region) {
    const std::size_t from = (reinterpret_cast<std::uintptr_t>(region->start) - start) / sizeof(unsigned int);
    const std::size_t to = (reinterpret_cast<std::uintptr_t>(region->end) - start) / sizeof(unsigned int);
    for (std::size_t word = from; word < to; ++word) image[word] = __builtin_bswap32(image[word]);
  }
  protectRegion(start, end, PROT_READ | PROT_WRITE | PROT_EXEC);
  std::memcpy(reinterpret_cast<void*>(start), image.data(), words * sizeof(unsigned int));
  makeInstructionsVisible(reinterpret_cast<void*>(start), reinterpret_cast<void*>(end));
  protectRegion(start, end, PROT_READ | PROT_EXEC);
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
