#pragma once

#include <cstdint>

// The bits of a computed exit's flags: enter through the safe-point translation instead of
// the lookup, and plant no jump after it.
constexpr std::uint8_t EXIT_NO_JUMP = 1u << 1;
constexpr std::uint8_t EXIT_SAFE_POINT = 1u << 2;

// Gives every node class of the catalogue whose code the back end plants its generator
// (NodeGenerateLinks). The translator's wiring and the tests call it before generating.
void registerNodeGenerates();

// The families, each registered by the file that holds its generators.
void registerExitGenerates();
void registerRegisterNodeGenerates();
void registerFloatGenerates();
void registerSpillCopyGenerates();
void registerMemoryGenerates();
void registerReversedMemoryGenerates();
void registerSplitFloatLoadGenerates();
