#include "codeGenerator/Tppc/GenerationLinks.h"

namespace GenerationLinks {

TargetAddress raiseSignalWithState = 0;
TargetAddress raiseSignalAtFaultPoint = 0;
bool (*preciseExceptions)() = [] { return false; };
int (*registerSizeInBits)(std::uint32_t id) = nullptr;

}  // namespace GenerationLinks
