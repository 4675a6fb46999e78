// Subject memory as the substitute routines read and write it: addresses are subject
// addresses, of which the low 32 bits count; values are little-endian in memory.
#pragma once

#include <cstdint>

#include "softFloat/SoftFloatTypes.h"

class ThreadContext;

std::uint64_t substituteReadMemory16(ThreadContext* context, std::uint64_t address);
std::uint64_t substituteReadMemory32(ThreadContext* context, std::uint64_t address);
std::uint64_t substituteReadMemory64(ThreadContext* context, std::uint64_t address);
void substituteReadMemory64To(std::uint64_t* out, ThreadContext* context, std::uint64_t address);
// A 128-bit value as two u64: out[0] := the u64 at address + 8, out[1] := the u64 at address.
void substituteReadMemory128(std::uint64_t* out, ThreadContext* context, std::uint64_t address);
// Returns the address.
std::uint64_t substituteWriteMemory8(ThreadContext* context, std::uint64_t value, std::uint64_t address);
void substituteWriteMemory16(std::uint64_t value, std::uint64_t address);
void substituteWriteMemory32(std::uint64_t value, std::uint64_t address);
void substituteWriteMemory64(ThreadContext* context, std::uint64_t value, std::uint64_t address);
void substituteWriteMemory64From(ThreadContext* context, const std::uint64_t* value, std::uint64_t address);
// value[1] at the address, value[0] at address + 8.
void substituteWriteMemory128(ThreadContext* context, const std::uint64_t* value, std::uint64_t address);
// The significand at the address, the sign and exponent at address + 8.
void substituteReadFloatx80(ThreadContext* context, floatx80* out, std::uint64_t address);
void substituteWriteFloatx80(ThreadContext* context, const floatx80* value, std::uint64_t address);
// Ten bytes, one access each, byte 0 first.
void substituteReadBytes10(ThreadContext* context, std::uint8_t* out, std::uint64_t address);
void substituteWriteBytes10(ThreadContext* context, const std::uint8_t* bytes, std::uint64_t address);
