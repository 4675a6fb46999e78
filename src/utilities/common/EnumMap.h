#pragma once

#include <cstdint>

#include "errorManager/jx/common/Report.h"

// An array with one entry per value 0 .. lastEnumValue - 1 of an enumeration, and a byte
// that records a successful validation. Entries are pointers (or other types whose empty
// value is null).
template <class EnumName, int lastEnumValue, class T>
class EnumMap {
 public:
  T& operator[](EnumName value) { return entries[static_cast<int>(value)]; }
  const T& operator[](EnumName value) const { return entries[static_cast<int>(value)]; }

  // Every entry must be set: the first null one ends the process.
  void validate() {
    for (int value = 0; value < lastEnumValue; ++value)
      if (entries[value] == nullptr) reportInternalError("No mapping for enum value %d", value);
    validated = 1;
  }

  T entries[lastEnumValue];
  std::uint8_t validated;
};
