#pragma once

#include <cstddef>
#include <cstdint>

// The options of the translation in progress: rewritten by setGenerationOptions before
// every translation, under the translation lock, and read by the generation controller
// and the code generators while it runs.
struct GenerationOptions {
  static constexpr std::size_t PRECISE_CODE_OPTION_COUNT = 14;
  // The elements of preciseCodeOptions, set by the exception mechanism for the precision
  // the partition-manager mode asks for.
  enum PreciseCodeOption : std::size_t {
    PRECISE_ATOMIC_SEQUENCES = 0,  // kept from one translation to the next
    LAZY_REGISTER_WRITES = 2,
    REORDER_MEMORY_NODES = 3,
    FAULT_ORDERED_TRAVERSAL = 4,
    LAZY_FLAGS_OVER_MEMORY = 5,
    FLAGS_BEFORE_MEMORY_ACCESS = 6,
    MARK_SIMD_FAULTS = 7,
    EXPLICIT_DIVIDE_CHECKS = 8,
    PRECISE_EXITS = 10,
    RECORD_BLOCK_FAULT_MAP = 11,
    RECORD_FAULT_POINTS = 12,
  };

  std::uint32_t deadCodeEliminationLevel;
  std::uint32_t partialDeadCodeNcb;
  std::uint32_t partialDeadCodeCj;
  std::uint8_t loadStoreAliasing;
  std::uint8_t loadStoreComplexAliasing;
  std::uint8_t loadStoreAliasingLal;
  std::uint8_t loadStoreAliasingLas;
  std::uint8_t loadStoreAliasingSal;
  std::uint8_t loadStoreAliasingSas;
  // How far load forwarding looks past an exact match: 2 any contained value, 0 only an
  // exact match, 1 only a value of another size at offset 0, anything else none.
  std::int32_t loadStoreAliasingMaxShifts;
  std::uint8_t peCodeReduction;
  std::uint8_t irModifierBb;
  std::uint8_t irModifierGb;
  std::uint8_t gbInOrderGenerate;
  std::uint8_t fullBlownBbGeneration;
  std::uint8_t extendedBlock;
  std::uint8_t aggressiveRegReuse;
  std::uint32_t maxHardcodedComputedSuccessors;
  // Element 0 belongs to the exception mechanism and is kept; the others are fixed.
  std::uint8_t preciseCodeOptions[PRECISE_CODE_OPTION_COUNT];
  std::uint8_t groupBlocks;
  std::uint8_t selfChecking;
  std::uint8_t loadStoreAliasingActive;
  std::uint8_t extraFlag;
  std::uint32_t groupBlockMaxMembers;
  // Copies of the switches of higher floors that the IR and the back end read.
  std::uint8_t traceBlocks;
  std::uint8_t byteswapCodeMotion;
  std::uint8_t beTarsel5Processor;
  // The address-cropping switches the displacement folding reads.
  std::uint8_t optimiseAddressCropping;
  std::int32_t addressCroppingTrapPageSize;
  // While set, register writes are not recorded for precise state recovery: set by every
  // capture of the options, cleared by nothing until the precise mechanism exists.
  std::uint8_t relaxedState;
  // Set when the words of blocks that translated code reads are kept byte-swapped (the
  // little-endian run).
  std::uint8_t runWordsSwapped;
  // Set when subject instructions must reach their checkpoints in order (the fully precise
  // exception mode); cleared, the two halves of a split floating-point load are ordered as
  // one load at the place of its first half.
  std::uint8_t preciseCheckpointOrdering;
  std::uint8_t splitLoadOrdering = 1;
  // The precise-division option (off; on in the conservative mode): a division that may
  // trap stays in program order with the block's loads and stores.
  std::uint8_t preciseDivision = 0;
  // Set when the divide nodes must test their divisor and raise the divide error for 0
  // themselves (precise exceptions in force with partition-manager mode 1 or 63).
  std::uint8_t zeroDivisorCheck;
  // Set when word MOVS and STOS loops go one element at a time (the fully precise mode), so
  // that every fault point finds the subject's registers where the loop notes them; clear,
  // they go four elements at a time after the odd ones.
  std::uint8_t simpleStringLoop = 0;
  // Set when an aligned 128-bit SSE access checks its address with a host trap in front of
  // the access (the fully precise mechanism turns the trap into the instruction's fault);
  // clear, the instruction keeps its result back and ends its block for the interpreter to
  // raise the fault.
  std::uint8_t alignmentTrap = 0;
};

// The process's options record.
extern GenerationOptions generationOptions;
