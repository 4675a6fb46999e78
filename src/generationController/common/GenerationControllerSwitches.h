#pragma once

#include <cstdint>

#include "translationDataManager/common/RunModeWords.h"

// Switches of the generation controller that other parts read. Each holds its
// compiled-in value until the configuration sets it.

// TRIGGER_THRESHOLD, SELF_CHECKING_CODE_ALLOWS_GB and SELF_CHECKING_CODE_ALLOWS_EB are
// declared with the run-mode words.
// Group blocks: the master switch, how many may still be built (0 stops building, -1 no
// limit), the member limit of a first attempt, and which blocks the run loop leaves alone
// (non-zero: members of committed group blocks; 0: blocks that lead to group-block code).
extern bool GROUP_BLOCK;
extern std::int32_t GROUP_BLOCKS_MAX_NO;
extern std::uint32_t GROUP_BLOCKS_MAX_MEMBERS;
extern std::int32_t GROUP_BLOCK_TRIGGER_POLICY;
// How often a translated block runs before it counts towards a group block.
extern std::int32_t EXECUTION_THRESHOLD;
// Dead-code elimination across group-block members and its partial variants.
extern std::int32_t DEAD_CODE_ELIMINATION_LEVEL;
extern std::int32_t PARTIAL_DEAD_CODE_NCB;
extern std::int32_t PARTIAL_DEAD_CODE_CJ;
// Block tracing; while on, LOWER_TRANSLATION_THRESHOLD is the translate threshold.
extern bool TRACE_BLOCKS;
extern std::int32_t LOWER_TRANSLATION_THRESHOLD;
// Byte-swapped register copies may move into a successor block (off).
extern bool BYTESWAP_CODE_MOTION;
// Self-checking translation of code in volatile partitions and its limit of computed
// successors.
extern bool VOLATILE_SELF_CHECKING_CODE_SW;
extern std::int32_t SELF_CHECKING_CODE_MAX_HARDCODED_SUCCESSORS;
// Which members of a group block get a group-block record: 2 every member, 1 the trigger
// only, 0 none.
extern std::int32_t GROUP_BLOCK_AGGREGATION_POLICY;
// Self-checking group blocks compare their subject code with a saved copy (on), or ask the
// back end for a revision-number check (off).
extern bool SELF_CHECKING_GB_CHECKS_BACKUP;
