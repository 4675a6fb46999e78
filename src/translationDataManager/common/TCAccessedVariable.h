#pragma once

#include <cstdint>
#include <cstring>
#include <type_traits>

#include "errorManager/jx/common/Report.h"
#include "translationDataManager/common/RunModeWords.h"

// A value that translated code loads or stores directly, kept in the run byte order:
// as it is while swapMode is 1, byte-reversed while it is 2. The translator's own code
// reads and writes it only through this class.
template <typename T>
class TCAccessedVariable {
  static_assert(sizeof(T) == 4 || sizeof(T) == 8, "run-order words are 32 or 64 bits wide");
  using Bits = std::conditional_t<sizeof(T) == 4, std::uint32_t, std::uint64_t>;

 public:
  TCAccessedVariable(const T& value) { store(value); }  // NOLINT: converts like the value
  TCAccessedVariable& operator=(const T& value) {
    store(value);
    return *this;
  }

  T get() const { return fromRaw(stored); }
  operator T() const { return get(); }  // NOLINT

  // The bytes as translated code sees them in memory.
  Bits raw() const { return stored; }
  void setRaw(Bits bits) { stored = bits; }
  // The value of a word whose bytes are as translated code sees them.
  static T fromRaw(Bits bits) {
    if (swapMode == SWAP_MODE_SWAPPED) bits = reversed(bits);
    T value;
    std::memcpy(&value, &bits, sizeof(T));
    return value;
  }

 private:
  static Bits reversed(Bits bits) {
    if constexpr (sizeof(T) == 4) {
      return __builtin_bswap32(bits);
    } else {
      return __builtin_bswap64(bits);
    }
  }

  void store(const T& value) {
    Bits bits;
    std::memcpy(&bits, &value, sizeof(T));
    if (swapMode == SWAP_MODE_SWAPPED) {
      bits = reversed(bits);
    } else if (swapMode != SWAP_MODE_NATURAL) {
      reportInternalError(
          "A shared variable (TCAccessedVariable) has been accessed before the swap mode has been configured.");
    }
    stored = bits;
  }

  Bits stored;
};
