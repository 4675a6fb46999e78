/*
 * Answers the code cache's questions about the current run by forwarding each one to a switch, a
 * run word or another module. The object stores nothing, so a setting changed later shows in the
 * next answer.
 */
#include "translationController/common/TranslatorCacheSettings.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "subjectMachineStateManager/Sx86/X86ProcessorSwitches.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/BuildInfo.h"

// The extern declaration in the header gives this constant external linkage; a namespace-scope
// const would otherwise be private to this file.
const TranslatorCacheSettings translatorCacheSettings;

// Without :: the name would mean this method, not the run word; memoryConsistencyMode below needs
// it too.
std::uint32_t TranslatorCacheSettings::partitionManagerMode() const { return ::partitionManagerMode; }
bool TranslatorCacheSettings::dynamicPreciseExceptions() const { return DYNAMIC_PRECISE_EXCEPTIONS; }
std::int32_t TranslatorCacheSettings::memoryConsistencyMode() const { return ::memoryConsistencyMode; }
// May differ from memoryConsistencyMode, which returns the word unaltered.
std::int32_t TranslatorCacheSettings::cacheHeaderConsistencyMode() const {
  return MemoryConsistencyControl::cacheConsistencyMode();
}
std::uint32_t TranslatorCacheSettings::x87PrecisionType() const { return X87_PRECISION_TYPE; }
std::uint32_t TranslatorCacheSettings::runModeWord() const { return swapMode; }
bool TranslatorCacheSettings::threadSafeBorderCrossing() const { return LOCKED_BORDER_CROSSING; }
const char* TranslatorCacheSettings::buildStamp() const { return BuildInfo::buildStamp(); }
