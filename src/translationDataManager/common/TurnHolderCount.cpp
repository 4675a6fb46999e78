/*
 * Defines the turn counters, constant-initialised so they precede any constructor.
 */
#include "translationDataManager/common/TurnHolderCount.h"

bool countTurnHolders = false;
std::atomic<std::int32_t> turnHoldersNow{0};
std::atomic<std::int32_t> mostTurnHoldersAtOnce{0};
