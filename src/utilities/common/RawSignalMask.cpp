/*
 * Forwards the arguments unchanged to hostSignalMask and returns its result.
 */
#include "utilities/common/RawSignalMask.h"

#include "utilities/Tlinux/HostKernelCalls.h"

int setHostSignalMaskRaw(int how, const sigset_t* set, sigset_t* old) { return hostSignalMask(how, set, old); }
