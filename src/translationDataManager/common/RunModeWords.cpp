/*
 * Gives the run-mode words and switches the values they hold until configuration changes them; the
 * byte-order words start as a big-endian run with words in natural order.
 */
#include "translationDataManager/common/RunModeWords.h"

std::uint32_t swapMode = SWAP_MODE_NATURAL;
std::uint32_t glueSelector = 2;
std::uint32_t runDataOrder = 2;

bool INTERPRET_ONLY = false;
std::uint32_t INTERPRET_RANGE_START = 0;
std::uint32_t INTERPRET_RANGE_END = 0;
bool SYNC_ON_STACK_ACCESSES = true;
std::uint32_t NOSYNC_ON_STACK_ACCESSES_FRAME_SIZE = 1024;
std::int32_t TRIGGER_THRESHOLD = 45000;
bool SELF_CHECKING_CODE_ALLOWS_GB = false;
bool SELF_CHECKING_CODE_ALLOWS_EB = false;
bool SSE_ENABLED = true;
std::int32_t memoryConsistencyMode = 0;
volatile bool translationSuspended = false;
volatile bool translationHeldForThreads = false;
