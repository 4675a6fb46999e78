#include "utilities/common/RawSignalMask.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The size of the kernel's own signal set: 64 signals.
constexpr long kernelSignalSetSize = 8;

}  // namespace

int setHostSignalMaskRaw(int how, const sigset_t* set, sigset_t* old) {
  return static_cast<int>(syscall(SYS_rt_sigprocmask, how, set, old, kernelSignalSetSize));
}
