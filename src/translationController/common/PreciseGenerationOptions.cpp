#include "translationController/common/PreciseGenerationOptions.h"

#include "irConstructor/Sx86/FrontEndSwitches.h"
#include "irManager/common/GenerationOptions.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

void applyPreciseGenerationOptions(GenerationOptions* options, bool) {
  if (!preciseMechanismActive || (partitionManagerMode != 1 && partitionManagerMode != 63)) return;
  std::uint8_t* precise = options->preciseCodeOptions;
  options->deadCodeEliminationLevel = 0;
  options->partialDeadCodeNcb = 0;
  options->partialDeadCodeCj = 0;
  precise[GenerationOptions::RECORD_BLOCK_FAULT_MAP] = 1;
  precise[GenerationOptions::EXPLICIT_DIVIDE_CHECKS] = 1;
  // A division that may fault is made in a block of its own, never by a substitute.
  FE_INT_DIVS_IN_SUBSTITUTES = false;
  FE_INT_DIVS_IN_OWN_BLOCK = true;
  if (partitionManagerMode == 63) {
    options->loadStoreComplexAliasing = 0;
    options->loadStoreAliasingSal = 0;
    options->loadStoreAliasingSas = 0;
    options->peCodeReduction = 1;
    precise[GenerationOptions::RECORD_FAULT_POINTS] = 1;
    precise[GenerationOptions::PRECISE_ATOMIC_SEQUENCES] = 1;
    precise[GenerationOptions::LAZY_REGISTER_WRITES] = 0;
    precise[GenerationOptions::REORDER_MEMORY_NODES] = 0;
    precise[GenerationOptions::FAULT_ORDERED_TRAVERSAL] = 1;
    precise[GenerationOptions::LAZY_FLAGS_OVER_MEMORY] = 0;
    precise[GenerationOptions::FLAGS_BEFORE_MEMORY_ACCESS] = 1;
    precise[GenerationOptions::MARK_SIMD_FAULTS] = 1;
    precise[GenerationOptions::PRECISE_EXITS] = 1;
  }
  // What the back end and the IR read of them: register writes recorded for state recovery,
  // subject instructions reaching their checkpoints in order and the halves of a split load
  // kept as one load, and divisors tested by the divide nodes.
  options->relaxedState = precise[GenerationOptions::LAZY_REGISTER_WRITES];
  options->preciseCheckpointOrdering = precise[GenerationOptions::FAULT_ORDERED_TRAVERSAL];
  options->splitLoadOrdering = precise[GenerationOptions::REORDER_MEMORY_NODES];
  options->zeroDivisorCheck = precise[GenerationOptions::EXPLICIT_DIVIDE_CHECKS];
}
