#pragma once

#include <cstddef>

// The IR pools object: the process's lists of IR node storage, from which every
// translation's IR takes its nodes. One exists from start-up on (theIRPools).
class IR {
 public:
  static constexpr std::size_t LIST_COUNT = 16;
  static constexpr std::size_t POOL_BLOCK_BYTES = 65536;

  IR() = default;
  virtual ~IR();
  IR(const IR&) = delete;
  IR& operator=(const IR&) = delete;

  // Empties every list and allocates the first pool block ("Failed to allocate memory"
  // when it cannot be had).
  void initialiseLists();

  void* listHeads[LIST_COUNT] = {};
  void* poolBlock = nullptr;
};

// The process's IR pools object; null until start-up creates it.
extern IR* theIRPools;
