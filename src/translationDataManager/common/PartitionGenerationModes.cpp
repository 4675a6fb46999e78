/*
 * Defines the process-wide folding flags, both clear at start-up.
 */
#include "translationDataManager/common/PartitionGenerationModes.h"

std::uint8_t codeFoldingForbidden = 0;
std::uint8_t codeFoldingInVolatilePartitions = 0;
