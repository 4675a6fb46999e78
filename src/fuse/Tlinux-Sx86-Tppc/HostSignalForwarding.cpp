/*
 * Passes host signals on through a replaceable function pointer, doing nothing while it is null.
 */
#include "fuse/Tlinux-Sx86-Tppc/HostSignalForwarding.h"

void (*hostSignalDispatch)(int signal, siginfo_t* info, ExceptionState* state) = nullptr;

void forwardSignalToExceptionMechanism(int signal, siginfo_t* info, ExceptionState* state) {
  if (hostSignalDispatch != nullptr) hostSignalDispatch(signal, info, state);
}
