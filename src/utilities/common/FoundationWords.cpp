/*
 * Defines two shared words with their starting values, without logic.
 */
#include "utilities/common/FoundationWords.h"

namespace JxdSwitches {
bool listenerIsPthread = true;
}  // namespace JxdSwitches

std::uint32_t targetDataCacheLineSize = 0;
