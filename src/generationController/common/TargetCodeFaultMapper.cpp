#include "generationController/common/TargetCodeFaultMapper.h"

SubjectExecutionState TargetCodeFaultMapper::mapFaultToSubject(ThreadContext*, const ExceptionState*) {
  return SubjectExecutionState();
}
