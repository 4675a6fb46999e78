#pragma once

#include <string>
#include <vector>

#include "ElfWriter.h"

// Copies of real class-32 programs with one field or size made malformed, shared by the
// peeker and loader tests and the host-native sanitizer and fuzzing runs.
struct CorpusEntry {
  std::string name;
  ElfWriter file;
};

// The variants of a dynamic program (PT_INTERP, PT_DYNAMIC and sections present) and of a
// static one (with a symbol table).
std::vector<CorpusEntry> malformedCorpus(const ElfWriter& dynamicProgram, const ElfWriter& staticProgram);
