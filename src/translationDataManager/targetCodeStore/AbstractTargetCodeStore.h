#pragma once

#include <cstddef>
#include <cstdint>

#include "translationDataManager/common/TargetCodeBuffer.h"
#include "utilities/common/TargetAddress.h"

// The executable memory a block store's translations are committed into. A block store
// owns one for basic blocks and one for group blocks, made by the generation controller
// on its first translation into the store; the store lives in the block store's memory
// source and goes with it. The back end writes a translation into the store's buffer; the
// commit makes it executable and gives its address. Committed code never moves.
class AbstractTargetCodeStore {
 public:
  virtual ~AbstractTargetCodeStore() = default;
  // The bytes of code committed so far.
  virtual std::uint32_t getUsedSize() { return 0; }
  virtual bool isNearlyFull() { return false; }
  // Whether one of the store's code regions holds the host address.
  virtual bool containsAddress(TargetAddress address) = 0;
  virtual void releaseTargetCode(TargetAddress) {}
  virtual void flush();
  // A new region when the current one already holds committed code (true), else false.
  virtual bool addFreshRegion() { return false; }
  // Every region into the target-code store mapper again, or out of it.
  virtual void registerRegions() {}
  virtual void unregisterRegions() {}
  // Where the next translation is written and how many bytes it may take.
  virtual TargetAddress getCodeBufferAddress() { return 0; }
  virtual std::uint64_t getCodeBufferSize() { return 0; }
  // Makes size bytes at the buffer address executable; returns their address.
  virtual TargetAddress commitTargetCode(std::size_t size);

  // The buffer reset to the free space, marked in use; a buffer in use is an internal error.
  TargetCodeBuffer* obtainTargetCodeBuffer();
  // Commits what was written to the obtained buffer and releases it; returns the code's
  // address. A buffer not in use, or one that overflowed, is an internal error.
  TargetAddress commitTargetCode();
  // Gives the buffer back without a commit (a retry obtains it again).
  void releaseTargetCodeBuffer();

  TargetCodeBuffer buffer;
  std::uint8_t bufferInUse = 0;
  std::uint32_t highWater = 0;
};
