#pragma once

#include <cstdint>
#include <vector>

class GenerationContext;

// The record the generation controller hands the front end for one block.
struct X86BlockJob {
  // A subject address paired with a value for the instruction that starts there.
  struct AddressValue {
    std::uint64_t address;
    std::uint32_t value;
  };

  // When 0, a self-checking block's backup record is built at the end of the block.
  std::uint8_t firstByte = 0;
  GenerationContext* generationContext = nullptr;
  std::vector<AddressValue> pairs;
  // The value paired with the current instruction's address, else 0 (set by the decode loop).
  std::uint32_t instructionWord = 0;
};
