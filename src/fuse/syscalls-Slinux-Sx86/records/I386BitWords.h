#pragma once

#include <cstdint>

// Bit arrays in subject memory (signal sets, descriptor sets): little-endian words, bit b
// of the array being bit b % 8 of byte b / 8. On the host they are arrays of native 64-bit
// words with bit b in bit b % 64 of word b / 64, so host word k is the subject's bytes 8k to
// 8k + 7 read little-endian: the subject's 32-bit word 2k in its low half and word 2k + 1 in
// its high half. The caller has checked the subject range.

// The host words of the byteCount bytes at address: (byteCount + 7) / 8 words, the bytes
// beyond byteCount in the last one 0.
void getSubjectBitWords(std::uint32_t address, std::uint32_t byteCount, unsigned long* host);
// Writes byteCount bytes at address from the host words.
void putSubjectBitWords(std::uint32_t address, std::uint32_t byteCount, const unsigned long* host);
