#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

// Whether the subject page at page lies in an area that may be read and written: the
// area that holds its first byte. The caller holds memoryMapLock.
bool isPageWritableInPrinciple(std::uint32_t page) {
  const RangeMemoryManager::VMArea* area = RangeMemoryManager::findAreaContaining(page);
  return area != nullptr && area->read && area->write;
}

}  // namespace

int Fuse::checkSubjectPageAccess(ThreadContext* context, std::uint32_t address) {
  if (SINGLE_PARTITION) return 0;
  const std::uint32_t page1 = pageAlignDown(address);
  const std::uint32_t page2 = pageAlignDown(address + 8);
  const bool page1Writable = isPageWritableInPrinciple(page1);
  const bool page2Writable = page2 != page1 && isPageWritableInPrinciple(page2);

  acquireCodeManagerLock(context);
  std::uint32_t upper = 0;
  if (page1Writable && theCodeManager != nullptr)
    theCodeManager->handleCodeWriteFault(context, address, nullptr, &upper);
  // The write runs on into a page the first partition does not hold: its partition's
  // translations go too.
  if (page2Writable && page2 > upper && theCodeManager != nullptr &&
      theCodeManager->handleCodeWriteFault(context, page2, nullptr, nullptr)) {
    releaseStaticLock(&codeManagerLock, context);
    return 1;
  }
  releaseStaticLock(&codeManagerLock, context);
  return page1Writable ? 1 : 0;
}
