#pragma once

#include <cstdint>

#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "translationDataManager/common/X86CompatibilityTag.h"

class ThreadContext;
struct ExceptionState;

typedef std::uint32_t SubjectAddress;

// How a register's true value is found when translated code was interrupted before it
// stored the register: 17 a constant, 36 the content of a location, 53 the content of a
// location plus a constant.
typedef std::uint32_t RectificationType;
typedef std::uint32_t RectificationImmediate;

constexpr RectificationType RECTIFY_CONSTANT = 17;
constexpr RectificationType RECTIFY_LOCATION = 36;
constexpr RectificationType RECTIFY_LOCATION_PLUS_CONSTANT = 53;

// A location of this value or more names register-file slot (value - 4096); a smaller
// one names a target register.
constexpr RectificationImmediate REGISTER_FILE_LOCATION = 4096;
// The target register number that names no register; it reads the saved count register.
constexpr RectificationImmediate NO_TARGET_REGISTER = 104;

inline unsigned rectificationImmediateCount(RectificationType type) { return ((type >> 2) & 3) + (type & 3); }

// Where subject execution stands and under which assumptions: a compatibility tag and
// the subject instruction address. Passed by value.
struct SubjectExecutionState {
  X86CompatibilityTag tag;
  SubjectAddress address;

  SubjectExecutionState() : tag(), address(0) {}
  SubjectExecutionState(const X86CompatibilityTag& tag, SubjectAddress address) : tag(tag), address(address) {}

  // Writes the true value of register `id` into the thread's register file, as the
  // rectification type and its immediates say; the state itself is not changed.
  void rectifyLazyDefinitions(ExceptionState* hostContext, ThreadContext* context, RegisterID id,
                              RectificationType type, const RectificationImmediate* immediates) const;
};
