#include "translationDataManager/common/RunModeWords.h"

std::uint32_t swapMode = SWAP_MODE_NATURAL;
std::uint32_t glueSelector = 2;
std::uint32_t runDataOrder = 2;
