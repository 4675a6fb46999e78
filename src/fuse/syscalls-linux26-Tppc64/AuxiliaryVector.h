#pragma once

#include <cstdint>

// The auxiliary vector the kernel places behind the environment array of a new process.
struct AuxiliaryEntry {
  std::uint64_t type;  // AT_NULL (0) ends the vector
  std::uint64_t value;
};

// The first entry of the auxiliary vector behind envp: past the environment's
// terminating null pointer and any further zero words.
const AuxiliaryEntry* auxiliaryVectorBehind(char** envp);
