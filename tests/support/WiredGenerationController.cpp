// Test programs of the generation controller run with its roads to the fork locks, as the
// translator's wiring (TranslatorWiring.cpp) gives them.
#include "generationController/common/TranslationLock.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"

namespace {

bool wireGenerationController() {
  MachineStateLinks::acquireTranslationLocksBeforeFork = &acquireTranslationLocksBeforeFork;
  MachineStateLinks::releaseTranslationLocksAfterFork = &releaseTranslationLocksAfterFork;
  MachineStateLinks::holdsTranslationLock = &holdsTranslationLock;
  return true;
}

const bool wired = wireGenerationController();

}  // namespace
