#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "InterpBench.h"
#include "interpreter/Sx86-autogen/X86InterpreterBlocks.h"
#include "interpreter/Sx86/InstructionDecodeReset.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

namespace interpbench {

// Copies `bytes` to subject address `at` and runs that one instruction as the block loop
// would: through the decoder instance of the running tag's code size. True when it left
// through the run loop's restart point (a delivered signal), with the state in
// *restartedAt; *record (unless null) receives the instruction's decode record.
inline bool runOneInstruction(Bench& bench, const std::vector<std::uint8_t>& bytes, std::uint32_t at,
                              SubjectExecutionState* restartedAt,
                              X86NInstruction<InstructionFetchBuffer>** record = nullptr) {
  std::memcpy(Bench::host(at), bytes.data(), bytes.size());
  X86VoskInterpreter* interpreter = bench.interpreter;
  return bench.catchRestart(
      [&] {
        X86NInstruction<InstructionFetchBuffer>* decoded = beginInterpretedInstruction(interpreter, at);
        if (record != nullptr) *record = decoded;
        std::uint32_t first = decoded->fetch8();
        if (interpreter->runningTag & X86CompatibilityTag::CODE16) {
          X86InterpreterInstanceA::block.entries[first](&interpreter->delegate, decoded);
        } else {
          X86InterpreterInstanceB::block.entries[first](&interpreter->delegate, decoded);
        }
      },
      restartedAt);
}

// Little-endian subject memory.
inline void putLittle(std::uint32_t at, std::uint64_t value, std::uint32_t bytes) {
  for (std::uint32_t i = 0; i < bytes; ++i) Bench::host(at)[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
inline std::uint64_t getLittle(std::uint32_t at, std::uint32_t bytes) {
  std::uint64_t value = 0;
  for (std::uint32_t i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(Bench::host(at)[i]) << (8 * i);
  return value;
}

}  // namespace interpbench
