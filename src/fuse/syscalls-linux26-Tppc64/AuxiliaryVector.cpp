/*
 * Two forward scans over memory, so envp must be the array the kernel itself laid out.
 */
#include "fuse/syscalls-linux26-Tppc64/AuxiliaryVector.h"

const AuxiliaryEntry* auxiliaryVectorBehind(char** envp) {
  char** cursor = envp;
  while (*cursor != nullptr) ++cursor;
  // With an empty environment this is envp + 1.
  const std::uint64_t* word = reinterpret_cast<const std::uint64_t*>(cursor + 1);
  while (*word == 0) ++word;
  return reinterpret_cast<const AuxiliaryEntry*>(word);
}
