/*
 * Fills the global generationOptions record from the current switches and run-mode words before a
 * block or group block is translated. The values are laid down in layers: the general settings,
 * then the self-checking overrides for volatile partitions, then the precise-exception hook, then
 * the memory-consistency restrictions. Each layer may overwrite the one before, so their order
 * decides the result. The exec stub cores call this with the translation lock held, which keeps
 * threads from mixing their options in the shared record.
 */
#include "translationController/common/GenerationOptions.h"

#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "generationController/common/GenerationControllerSwitches.h"
#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/AddressCropping.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/RunLoopLinks.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/common/RunModeWords.h"

namespace {

// Elements 1 to 13 of preciseCodeOptions.
constexpr std::uint8_t FIXED_PRECISE_CODE_OPTIONS[GenerationOptions::PRECISE_CODE_OPTION_COUNT - 1] = {
    0, 1, 1, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};

// The two force switches are tested first, and "always" beats "never" when both are set.
bool partitionCountsAsVolatile(const Partition* partition) {
  if (FORCE_PARTITIONS_ALWAYS_VOLATILE_SW) return true;
  if (FORCE_PARTITIONS_NEVER_VOLATILE_SW) return false;
  // Neither null nor the BETWEEN_PARTITIONS marker may be dereferenced, so both count as not
  // volatile before isVolatile is read.
  if (partition == nullptr || partition == BETWEEN_PARTITIONS) return false;
  return partition->isVolatile != 0;
}

}  // namespace

void setGenerationOptions(TranslatorConfig*, ThreadContext* context, BasicBlock*, GenController*, bool groupBlock,
                          std::uint8_t extraFlag) {
  GenerationOptions& options = generationOptions;
  options.deadCodeEliminationLevel = static_cast<std::uint32_t>(DEAD_CODE_ELIMINATION_LEVEL);
  options.partialDeadCodeNcb = static_cast<std::uint32_t>(PARTIAL_DEAD_CODE_NCB);
  options.partialDeadCodeCj = static_cast<std::uint32_t>(PARTIAL_DEAD_CODE_CJ);
  options.loadStoreAliasing = LOAD_STORE_ALIASING;
  options.loadStoreComplexAliasing = LOAD_STORE_COMPLEX_ALIASING;
  options.loadStoreAliasingLal = LOAD_STORE_ALIASING_LAL;
  options.loadStoreAliasingLas = LOAD_STORE_ALIASING_LAS;
  options.loadStoreAliasingSal = LOAD_STORE_ALIASING_SAL;
  options.loadStoreAliasingSas = LOAD_STORE_ALIASING_SAS;
  options.loadStoreAliasingMaxShifts = LOAD_STORE_ALIASING_MAX_SHIFTS;
  options.peCodeReduction = PE_CODE_REDUCTION;
  options.irModifierBb = IR_MODIFIER_BB;
  options.irModifierGb = IR_MODIFIER_GB;
  options.gbInOrderGenerate = GB_IN_ORDER_GENERATE;
  options.fullBlownBbGeneration = FULL_BLOWN_BB_GENERATION;
  options.extendedBlock = FE_EXTENDED_BLOCK;
  options.aggressiveRegReuse = AGGRESSIVE_REG_REUSE;
  options.maxHardcodedComputedSuccessors = static_cast<std::uint32_t>(MAX_HARDCODED_COMPUTED_SUCCESSORS);
  // Starts at 1 because the table has no entry for element 0, which this loop leaves untouched.
  // Element 2, for example, takes table entry 1, which is 1.
  for (std::size_t i = 1; i < GenerationOptions::PRECISE_CODE_OPTION_COUNT; ++i) {
    options.preciseCodeOptions[i] = FIXED_PRECISE_CODE_OPTIONS[i - 1];
  }
  options.groupBlocks = GROUP_BLOCK;
  options.selfChecking = 0;
  options.extraFlag = extraFlag;
  options.groupBlockMaxMembers = GROUP_BLOCKS_MAX_MEMBERS;
  options.traceBlocks = TRACE_BLOCKS;
  options.byteswapCodeMotion = BYTESWAP_CODE_MOTION;
  options.beTarsel5Processor = BE_TARSEL5_PROCESSOR;
  options.optimiseAddressCropping = OPTIMISE_ADDRESS_CROPPING;
  options.addressCroppingTrapPageSize = ADDRESS_CROPPING_TRAP_PAGE_SIZE;
  options.relaxedState = 1;
  options.preciseCheckpointOrdering = 0;
  options.splitLoadOrdering = 1;
  // With the precise mechanism active, mode 63 turns on both this and simpleStringLoop, while mode
  // 1 turns on this one alone.
  options.zeroDivisorCheck = preciseMechanismActive && (partitionManagerMode == 1 || partitionManagerMode == 63);
  options.simpleStringLoop = preciseMechanismActive && partitionManagerMode == 63;
  options.runWordsSwapped = swapMode == SWAP_MODE_SWAPPED;
  options.alignmentTrap = preciseMechanismActive && SSE_ALIGNMENT_TRAP;

  // Must follow the general settings, since it replaces four of them. The allow switches can only
  // take a feature away: a GROUP_BLOCK that is off stays off whatever SELF_CHECKING_CODE_ALLOWS_GB
  // says.
  if (VOLATILE_SELF_CHECKING_CODE_SW && partitionCountsAsVolatile(context->currentPartition)) {
    options.selfChecking = 1;
    options.groupBlocks = GROUP_BLOCK && SELF_CHECKING_CODE_ALLOWS_GB;
    options.extendedBlock = FE_EXTENDED_BLOCK && SELF_CHECKING_CODE_ALLOWS_EB;
    options.maxHardcodedComputedSuccessors = static_cast<std::uint32_t>(SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS);
  }

  // The hook receives the record with the self-checking overrides already in it.
  if (preciseMechanismActive) RunLoopLinks::applyPreciseGenerationOptions(&options, groupBlock);

  // Comes after the hook so that no aliasing flag set earlier survives in mode 2 or above.
  // loadStoreAliasingMaxShifts keeps its value.
  if (memoryConsistencyMode >= 2) {
    options.loadStoreAliasing = 0;
    options.loadStoreComplexAliasing = 0;
    options.loadStoreAliasingLal = 0;
    options.loadStoreAliasingLas = 0;
    options.loadStoreAliasingSal = 0;
    options.loadStoreAliasingSas = 0;
  }

  // Derived last, from the final flags: mode 2 or above gives 0, and SAL or SAS alone does not
  // turn it on.
  options.loadStoreAliasingActive = options.loadStoreAliasingLal || options.loadStoreAliasingLas;
}
