#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/exceptions/common/SubjectDefaultActions.h"

HandleResponse Fuse::sigHandlerDFL(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  return subjectDefaultAction(info, state, context);
}

HandleResponse Fuse::sigHandlerIGN(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  return subjectIgnoreAction(info, state, context);
}
