#pragma once

#include <cstdint>

// The subject's memory layout words: where its stack starts, how far down it reaches now,
// and where mappings without an address begin. The conventions set them once as the
// process-emulation object is built; the process-emulation object (Fuse) reads them as
// its own.
class SubjectMemoryLayout {
 public:
  static std::uint64_t getSubjectStackTop();
  static std::uint64_t getSubjectStackLimit();
  static std::uint64_t getSubjectMmapBase();
  static void setSubjectStackTop(std::uint64_t value);
  static void setSubjectStackLimit(std::uint64_t value);
  static void setSubjectMmapBase(std::uint64_t value);
};
