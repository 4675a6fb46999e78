/*
 * Keeps address ranges in a linked list, newest first, where adding and removing take the lock
 * themselves but allocate and free outside it, and the lookup relies on its caller's lock.
 */
#include "translationDataManager/targetCodeStore/TranslatedCodeAreas.h"

#include <csignal>
#include <cstdlib>

#include "errorManager/jx/common/Report.h"
#include "utilities/common/RawSignalMask.h"

quenlarkStaticLock_t translatedCodeAreaLock = 0;
TranslatedCodeArea* translatedCodeAreas = nullptr;

namespace {

class AreaListLock {
 public:
  AreaListLock() {
    sigset_t all;
    sigfillset(&all);
    setHostSignalMaskRaw(SIG_SETMASK, &all, &saved);
    acquireStaticLockNoContext(&translatedCodeAreaLock);
  }
  ~AreaListLock() {
    releaseStaticLockNoContext(&translatedCodeAreaLock);
    // Unlocking comes first: with the mask restored earlier, a pending signal's handler could wait
    // for the lock its own thread holds.
    setHostSignalMaskRaw(SIG_SETMASK, &saved, nullptr);
  }

 private:
  sigset_t saved;
};

}  // namespace

void addTranslatedCodeArea(std::uint64_t start, std::uint64_t end) {
  TranslatedCodeArea* area = static_cast<TranslatedCodeArea*>(std::malloc(sizeof(TranslatedCodeArea)));
  if (area == nullptr) reportInternalError("Failed to allocate memory");
  area->start = start;
  area->end = end;
  AreaListLock hold;
  area->next = translatedCodeAreas;
  translatedCodeAreas = area;
}

void removeTranslatedCodeArea(std::uint64_t start) {
  TranslatedCodeArea* removed = nullptr;
  {
    AreaListLock hold;
    // Walking the links rather than the areas lets the head be unlinked like any other; without a
    // match, free gets null.
    for (TranslatedCodeArea** link = &translatedCodeAreas; *link != nullptr; link = &(*link)->next) {
      if ((*link)->start == start) {
        removed = *link;
        *link = removed->next;
        break;
      }
    }
  }
  std::free(removed);
}

bool isInTranslatedCodeArea(std::uint64_t address) {
  for (const TranslatedCodeArea* area = translatedCodeAreas; area != nullptr; area = area->next) {
    // With an area from 0x1000 to 0x1fff, 0x1fff is inside and 0x2000 is not.
    if (address >= area->start && address <= area->end) return true;
  }
  return false;
}
