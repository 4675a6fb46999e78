#pragma once

#include <cstdint>

// The interpreter's per-address execution counts, as far as blocks need them.
class ExecutionCountCache {
 public:
  // The next interpretation of the block at the address hands it to the translator.
  static void markForTranslation(std::uint32_t address);

  // Where the marks go; the interpreter installs its cache here when it starts, tests a
  // fake. Null: marks are dropped.
  static void (*marker)(std::uint32_t address);
};
