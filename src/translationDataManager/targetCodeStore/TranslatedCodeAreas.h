#pragma once

#include <cstdint>

#include "utilities/common/StaticLock.h"

// The host address ranges that hold translated code, kept by the code stores. The lock is
// taken without a context inside signal handlers, so writers hold it with every host
// signal blocked.
struct TranslatedCodeArea {
  std::uint64_t start;
  std::uint64_t end;  // inclusive
  TranslatedCodeArea* next;
};

extern quenlarkStaticLock_t translatedCodeAreaLock;
extern TranslatedCodeArea* translatedCodeAreas;

void addTranslatedCodeArea(std::uint64_t start, std::uint64_t end);
void removeTranslatedCodeArea(std::uint64_t start);
// Whether an address lies in an area; the caller holds translatedCodeAreaLock.
bool isInTranslatedCodeArea(std::uint64_t address);
