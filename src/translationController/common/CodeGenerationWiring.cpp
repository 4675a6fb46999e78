/*
 * Connects the code generator to the run-time routines, glue code and switches it depends on, by
 * storing addresses and small functions in link variables. Routines that generated code calls are
 * stored as plain target addresses, while questions the generator asks during translation are
 * stored as callable functions. Two helpers classify a block's stored code pointer, and the links
 * hand them to the generator. The links have to be filled before code that uses them is generated.
 */
#include "translationController/common/CodeGenerationWiring.h"

#include "codeGenerator/Sx86-Tppc/RoutineCalls.h"
#include "codeGenerator/Tppc/GenerationLinks.h"
#include "codeGenerator/Tppc/NodeGenerates.h"
#include "codeGenerator/common/NodeGenerateRegistration.h"
#include "fuse/common/Fuse.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "generationController/common/GroupBlockBuilder.h"
#include "interpreter/Sx86-autogen/X86VoskInterpreter.h"
#include "irConstructor/Sx86/X86RegisterFacts.h"
#include "irConstructor/Sx86/x87/X87ArithmeticHelpers.h"
#include "irManager/common/irManagerGlobals.h"
#include "subjectMachineStateManager/Sx86/X86FlagHelpers.h"
#include "translationController/common/ExecStubs.h"
#include "translationController/common/RunGlue.h"
#include "translationDataManager/blockManagement/BranchTargetTable.h"
#include "translationDataManager/blockManagement/PartitionEntryCode.h"
#include "translationDataManager/blockManagement/TranslationDataLinks.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"

namespace {

// Takes glue that is declared as code words; C++ functions are cast to TargetAddress directly
// where they are linked.
TargetAddress codeAddress(const unsigned int* code) {
  return static_cast<TargetAddress>(reinterpret_cast<std::uintptr_t>(code));
}

// A code pointer, as a block stores it, that a border guard leads to: the partition
// entries and the partition switch.
bool isPartitionEntryCode(std::uint64_t rawCode) {
  // A block stores its pointer in run byte order, so each candidate is converted before the
  // comparison. Zero candidates are skipped, because otherwise an address not yet set would match
  // a block whose stored pointer is zero.
  for (const std::uint64_t code : {reinterpret_cast<std::uint64_t>(plainPartitionEntry),
                                   reinterpret_cast<std::uint64_t>(synchronisedPartitionEntry),
                                   codeAddress(TranslationDataLinks::blockCode.partitionSwitch)})
    if (code != 0 && toRunByteOrder64(code) == rawCode) return true;
  return false;
}

// A code pointer, as a block stores it, that leads to no translation of the block: the
// counting trampolines, the exec stubs and the border guards' codes.
bool isUntranslatedCode(std::uint64_t rawCode) {
  // Partition entries count as untranslated too. They are checked first because the list below
  // holds only stubs from blockCode, not the plain and synchronised entries.
  if (isPartitionEntryCode(rawCode)) return true;
  const BlockCodeAddresses& code = TranslationDataLinks::blockCode;
  // Stubs that are still null are passed over, so a zero pointer in a block does not count as a
  // match.
  for (const unsigned int* stub : {code.countTrampoline, code.countTrampolineLittleEndian, code.leaveRunLoop,
                                   code.partitionSwitch, code.cacheFlush, code.nullTargetCodeError,
                                   code.nullTargetCodeBorderGuardEntryBlockError})
    if (stub != nullptr && toRunByteOrder64(codeAddress(stub)) == rawCode) return true;
  return false;
}

}  // namespace

// Mostly plain assignments, so their order hardly matters, but the extendedCallRoutines list is
// filled by position: a helper put in another place would be called for the wrong 80-bit
// operation, for instance a subtraction where an addition is meant.
void wireCodeGeneration() {
  registerNodeGenerates();
  GenerationLinks::registerSizeInBits = &getRegisterSizeInBits;
  GenerationLinks::resolveIndirectExit = reinterpret_cast<TargetAddress>(&resolveIndirectExit);
  GenerationLinks::translateAtSafePoint = reinterpret_cast<TargetAddress>(&translateAtSafePoint);
  GenerationLinks::lockedOperation = reinterpret_cast<TargetAddress>(&threadInterpreter::lockedOperationOf);
  GenerationLinks::resumedLockedOperation =
      reinterpret_cast<TargetAddress>(&threadInterpreter::resumedLockedOperationOf);
  GenerationLinks::selfCheckBasicBlock = reinterpret_cast<TargetAddress>(&selfCheckBlockAfterWrite);
  GenerationLinks::selfCheckGroupBlock = reinterpret_cast<TargetAddress>(&selfCheckBlock);
  // The group block trigger goes to GroupBlockBuilder as a code pointer, not as a number like the
  // addresses around it.
  GroupBlockBuilder::triggerStub = reinterpret_cast<TargetCode>(execGroupBlockTrigger);
  // Blocks may join group blocks while group blocks are still allowed.
  IRLinks::groupBlocksMaxNo = [] { return static_cast<std::uint32_t>(GROUP_BLOCKS_MAX_NO); };
  // Each 80-bit call node calls the helper that computes what the node computes.
  extendedCallRoutines = {reinterpret_cast<TargetAddress>(&subst80_fromInt64),
                          reinterpret_cast<TargetAddress>(&subst80_toInt32),
                          reinterpret_cast<TargetAddress>(&subst80_toInt64),
                          reinterpret_cast<TargetAddress>(&subst80_add),
                          reinterpret_cast<TargetAddress>(&subst80_sub),
                          reinterpret_cast<TargetAddress>(&subst80_mul),
                          reinterpret_cast<TargetAddress>(&subst80_div),
                          reinterpret_cast<TargetAddress>(&subst80_toFloat32),
                          reinterpret_cast<TargetAddress>(&subst80_toFloat64),
                          reinterpret_cast<TargetAddress>(&fscaleSlowPath)};
  GenerationLinks::segmentLoadFaults = reinterpret_cast<TargetAddress>(&segmentLoadFaultsOf);
  // The variants for the two byte orders are linked side by side, so choosing between them is left
  // to the generator.
  GenerationLinks::lookupIndirectExit = codeAddress(lookupIndirectExit);
  GenerationLinks::lookupIndirectExitLittleEndian = codeAddress(lookupIndirectExitLittleEndian);
  GenerationLinks::lookupIndirectExitInPartitionLittleEndian = codeAddress(lookupIndirectExitInPartitionLittleEndian);
  // This is a function and not a copied value, so DYNAMIC_LE_MODE is read at each call and a
  // switch changed after the wiring still counts.
  GenerationLinks::dynamicLittleEndian = [] { return DYNAMIC_LE_MODE; };
  GenerationLinks::isUntranslatedCode = &isUntranslatedCode;
  GenerationLinks::isExitBorderGuard = [](const BasicBlock* block) {
    // The pointer is passed exactly as the block stores it, since isPartitionEntryCode converts
    // its candidates to that form and not the other way round.
    return isPartitionEntryCode(reinterpret_cast<const BasicBlockCommon*>(block)->rawTargetCode());
  };
  // Read at each call as well, so the answer follows the switch's present value.
  GenerationLinks::lockedBorderCrossing = [] { return LOCKED_BORDER_CROSSING; };
  // Computed targets are compared as words in the process-emulation object's processes.
  GenerationLinks::wordTargetCompares = [] { return theFuse != nullptr && theFuse->instanceKind == 1; };
}
