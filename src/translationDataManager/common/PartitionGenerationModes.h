#pragma once

#include <cstdint>

// How the blocks of one partition are generated, refreshed per partition.
struct PartitionGenerationModes {
  std::uint8_t extensionAllowed = 0;    // blocks may continue across unconditional jumps
  std::uint8_t selfChecking = 0;        // the partition's code is checked for changes
  std::uint8_t groupBlocksAllowed = 0;
  std::uint8_t recordedLoads = 0;       // flagged loads join the translation's recorded loads
};

// What translating a block needs to know of its partition: the inclusive bounds of its
// code, whether the subject may write that code, and its generation modes.
struct TranslationPartitionFacts {
  std::uint32_t codeLow = 0;
  std::uint32_t codeHigh = 0;
  std::uint8_t isVolatile = 1;
  PartitionGenerationModes modes;
};

// The subject code manager's two process-wide folding flags for loads from the code range:
// the first forbids turning them into constants; the second allows it also in partitions
// whose code is volatile. Both clear until the self-modifying-code handling sets them.
extern std::uint8_t codeFoldingForbidden;
extern std::uint8_t codeFoldingInVolatilePartitions;
