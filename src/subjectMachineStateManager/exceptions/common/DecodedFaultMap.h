#pragma once

#include <cstdint>

#include "translationDataManager/common/X86CompatibilityTag.h"

// One fault point of a block's fault map: a host instruction of translated code that may
// fault, the subject state it stands for and the register map that finds the subject
// registers kept elsewhere at it.
struct FaultPointEntry {
  std::uint64_t target;   // the host instruction's address
  std::uint64_t tag;      // the compatibility tag at the subject instruction
  std::uint32_t address;  // the subject instruction's address
  std::uint16_t mapId;    // the register map's number within the block
  std::uint8_t unused[10];
};

// The reading side's view of one block's fault map: the map's place behind the block's code
// and a window of up to RING_SIZE consecutive decoded entries around the last address looked
// up. It lives in the caller's frame (on the alternate signal stack), so that a lookup from
// a host signal handler needs no memory of its own; one handler invocation reuses it for
// every lookup in the same block. A fresh one has decoded 0.
struct DecodedFaultMap {
  static constexpr std::uint32_t RING_SIZE = 2000;

  DecodedFaultMap() {
    for (FaultPointEntry& entry : ring) entry = FaultPointEntry{0, X86CompatibilityTag().value(), 0, 0, {}};
  }

  std::uint8_t decoded = 0;          // holds a block's map
  std::uint64_t codeStart = 0;       // where the block's code starts
  std::uint64_t marker = 0;          // the map's marker word; the code is [codeStart, marker)
  std::uint8_t hasRegisterMaps = 0;  // register maps follow the entries
  std::uint64_t terminator = 0;      // the entries' terminator word
  FaultPointEntry ring[RING_SIZE];
  std::uint32_t ringStart = 0;
  std::uint32_t ringEnd = 0;
  std::uint8_t stopped = 0;  // the window is full up to firstAtOrAfter's end: later entries skipped
  // The first decoded entry whose target is at or after lookupAddress; RING_SIZE when none.
  std::uint32_t firstAtOrAfter = RING_SIZE;
  std::uint64_t lookupAddress = 0;
  std::uint8_t wrapped = 0;  // the window dropped entries of the map's start
  std::uint8_t empty = 1;    // no entry decoded
};
