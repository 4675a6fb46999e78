#pragma once

#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"

class ThreadContext;
struct ExceptionState;

// Maps a point in translated code back to the subject state it stands for. The recorded
// fault points come with the precise exception mechanism; until then every point maps to
// the empty state.
class TargetCodeFaultMapper {
 public:
  // The state of the fault point in the context's NIP slot.
  static SubjectExecutionState mapFaultToSubject(ThreadContext* thread, const ExceptionState* context);
};
