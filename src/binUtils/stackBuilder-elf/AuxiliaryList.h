#pragma once

#include <cstdint>

#include "utilities/common/LiteList.h"

// One entry of the subject's auxiliary vector, allocated with new. Until the stack is
// built, the value of an AT_PLATFORM entry is a host pointer to the platform text and that
// of an AT_RANDOM entry a host pointer to 16 bytes; the build puts the subject addresses of
// their copies in their place.
struct Auxiliary {
  std::uint32_t type;
  std::uint64_t value;
  const char* label;  // the AT_ name, for diagnostics
};

// The auxiliary-vector entries in the order they go onto the stack, the last one AT_NULL.
// Entries are appended at the tail; once the stack is built the list is only read.
using AuxiliaryListPool = LiteListPool<Auxiliary*>;
using AuxiliaryList = LiteList<Auxiliary*>;
