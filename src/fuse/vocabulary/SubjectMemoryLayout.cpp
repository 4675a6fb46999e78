/*
 * Holds three process-wide layout words in file-local variables, which the static accessors store
 * and return unchecked.
 */
#include "fuse/vocabulary/SubjectMemoryLayout.h"

namespace {

// All three read as 0 until set; they are not atomic, so set them before other threads read them.
std::uint64_t subjectStackTop = 0;
std::uint64_t subjectStackLimit = 0;
std::uint64_t subjectMmapBase = 0;

}  // namespace

std::uint64_t SubjectMemoryLayout::getSubjectStackTop() { return subjectStackTop; }
std::uint64_t SubjectMemoryLayout::getSubjectStackLimit() { return subjectStackLimit; }
std::uint64_t SubjectMemoryLayout::getSubjectMmapBase() { return subjectMmapBase; }
void SubjectMemoryLayout::setSubjectStackTop(std::uint64_t value) { subjectStackTop = value; }
void SubjectMemoryLayout::setSubjectStackLimit(std::uint64_t value) { subjectStackLimit = value; }
void SubjectMemoryLayout::setSubjectMmapBase(std::uint64_t value) { subjectMmapBase = value; }
