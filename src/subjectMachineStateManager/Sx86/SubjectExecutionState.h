#pragma once

#include <cstdint>

#include "translationDataManager/common/X86CompatibilityTag.h"

typedef std::uint32_t SubjectAddress;

// Where subject execution stands and under which assumptions: a compatibility tag and
// the subject instruction address. Passed by value.
struct SubjectExecutionState {
  X86CompatibilityTag tag;
  SubjectAddress address;

  SubjectExecutionState() : tag(), address(0) {}
  SubjectExecutionState(const X86CompatibilityTag& tag, SubjectAddress address) : tag(tag), address(address) {}
};
