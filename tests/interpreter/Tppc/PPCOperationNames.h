#pragma once

#include <set>
#include <string>

#include "utilities/Tppc/PPCInstructionDecoder.h"

namespace ppctest {

// The name of the target interpreter's operation a word reaches (decode<Name>), empty for a
// word without one, through the decoder's own tables.
struct OperationName {
  static constexpr bool decodesEveryInstruction = true;
#define PPC_NAME_OPERATION(Name) \
  void decode##Name(PPCTargetInterpreterInstruction) { name = #Name; }
  PPC_DECODER_INSTRUCTIONS(PPC_NAME_OPERATION)
#undef PPC_NAME_OPERATION
  void decodeUnimplemented(PPCTargetInterpreterInstruction) { name.clear(); }
  std::string name;
};

inline std::string operationOf(std::uint32_t word) {
  static OperationName names;
  static PPCInstructionDecoder<OperationName> decoder;
  decoder.setVisitor(&names);
  decoder.decode(word);
  return names.name;
}

// The operations the interpreter hands to decodeUnimplemented.
inline const std::set<std::string>& forwardedOperations() {
#define PPC_NAME(Name, ...) #Name,
  static const std::set<std::string> forwarded = {PPC_TARGET_INTERPRETER_FORWARDED(PPC_NAME)};
#undef PPC_NAME
  return forwarded;
}

// The memory instructions, with and without an operation of the fault inspector.
inline const std::set<std::string>& memoryOperations() {
#define PPC_NAME(Name, ...) #Name,
  static const std::set<std::string> memory = {PPC_DECODER_MEMORY_INSTRUCTIONS(PPC_NAME)
                                                   PPC_DECODER_UNHANDLED_ACCESSES(PPC_NAME)};
#undef PPC_NAME
  return memory;
}

}  // namespace ppctest
