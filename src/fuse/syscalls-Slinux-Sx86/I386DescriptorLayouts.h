#pragma once

#include <cstdint>

// The i386 layouts of the memory and descriptor calls: old_mmap's argument block and the
// results the descriptor calls store. Every field is little-endian; the caller has checked
// the whole extent.

// old_mmap's block: addr, len, prot, flags, fd, offset.
constexpr std::uint32_t I386_MMAP_ARGUMENT_WORDS = 6;
constexpr std::uint32_t I386_MMAP_ARGUMENT_BYTES = 4 * I386_MMAP_ARGUMENT_WORDS;
void getMmapArguments(std::uint32_t words[I386_MMAP_ARGUMENT_WORDS], std::uint32_t address);
