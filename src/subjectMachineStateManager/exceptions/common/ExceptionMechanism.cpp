#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

#include "fuse/common/Fuse.h"

#include "subjectMachineStateManager/common/CommonThreadManager.h"

ExceptionMechanism* theExceptionMechanism = nullptr;
bool preciseMechanismActive = false;
std::uint32_t partitionManagerMode = 0;

ExceptionMechanism::~ExceptionMechanism() = default;

void ExceptionMechanism::restoreContextAfterHandler() {}

void ExceptionMechanism::setRunMask(ThreadContext* context, SubjectExecutionState state) {}

HandleResponse dispatchToCurrentContext(ExceptionMechanism* mechanism, int signal, siginfo_t* info,
                                        ExceptionState* state) {
  siginfo_t zeroed;
  if (info == nullptr) {
    std::memset(&zeroed, 0, sizeof zeroed);
    zeroed.si_signo = signal;
    info = &zeroed;
  }
  ThreadContext* context = nullptr;
  BaseFuse* fuse = theFuse;
  if (fuse != nullptr && fuse->listenerThreadId != 0 &&
      fuse->listenerThreadId == static_cast<std::uint32_t>(syscall(SYS_gettid))) {
    context = fuse->listenerContext;
  } else {
    context = theThreadManager->getContext();
  }
  return mechanism->handleHostSignal(context, info, state);
}
