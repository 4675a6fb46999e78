#include "irConstructor/Sx86/FrontEndLinks.h"

#include <cstdlib>

#include "errorManager/jx/common/Report.h"

namespace {

std::uint8_t* heapStorage(ThreadContext*, std::size_t bytes) {
  auto* storage = static_cast<std::uint8_t*>(std::malloc(bytes));
  if (storage == nullptr) reportInternalError("Failed to allocate memory");
  return storage;
}

}  // namespace

namespace FrontEndLinks {
std::uint8_t* (*codeStorage)(ThreadContext*, std::size_t) = &heapStorage;
}  // namespace FrontEndLinks
