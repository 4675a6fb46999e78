#pragma once

#include <cstdint>

// The process-wide node serial: every node built takes it and advances it (16 bits,
// wrapping); an IR sets it back to 0 when it releases its nodes.
extern std::uint16_t irNodeSerialCounter;

// 1, 2, 4 or 8 for size codes 0 to 3.
unsigned int translateSizeTypeToBytes(std::uint32_t sizeType);

// The links the IR calls upwards through; their owners fill them in.
namespace IRLinks {
// The group-block limit switch of the generation controller; 0 while it is not wired.
extern std::uint32_t (*groupBlocksMaxNo)();
// The x87 precision bit of the initial compatibility tag: 1 for 80-bit precision, 0 for
// 64-bit; 0 while it is not wired.
extern std::uint32_t (*initialFPPrecision)();
// The width in bits of the subject register with the given number (the register file's
// owner knows it); 0 while it is not wired.
extern int (*registerSizeInBits)(std::uint32_t id);
// The tag word a compatibility tag starts from: only the precision bit (bit 7) set or clear.
// Any precision value but 0 and 1 is an internal error.
std::uint64_t initialTagWord();
}  // namespace IRLinks
