#include "fuse/common/Fuse.h"

#include <cerrno>
#include <cstring>
#include <sys/syscall.h>
#include <unistd.h>

BaseFuse* theFuse = nullptr;

BaseFuse::~BaseFuse() = default;

namespace {

// The kernel's record for rt_sigaction on this host: the mask is the kernel's 64 bits.
struct KernelSigaction {
  void* handler;
  unsigned long flags;
  void* restorer;
  unsigned long mask;
};

}  // namespace

int Fuse::setTargetSigaction(int signal, const struct sigaction* action, struct sigaction* previous) {
  // The raw call: the C library refuses the signals it reserves for itself.
  KernelSigaction newAction;
  KernelSigaction oldAction;
  std::memset(&oldAction, 0, sizeof oldAction);
  if (action != nullptr) {
    newAction.handler = reinterpret_cast<void*>(action->sa_handler);
    newAction.flags = static_cast<unsigned long>(static_cast<unsigned int>(action->sa_flags));
    newAction.restorer = reinterpret_cast<void*>(action->sa_restorer);
    newAction.mask = action->sa_mask.__val[0];
  }
  long result = syscall(SYS_rt_sigaction, signal, action != nullptr ? &newAction : nullptr,
                        previous != nullptr ? &oldAction : nullptr, sizeof(unsigned long));
  if (result != 0) return errno;
  if (previous != nullptr) {
    std::memset(previous, 0, sizeof *previous);
    previous->sa_handler = reinterpret_cast<void (*)(int)>(oldAction.handler);
    previous->sa_flags = static_cast<int>(oldAction.flags);
    previous->sa_restorer = reinterpret_cast<void (*)()>(oldAction.restorer);
    previous->sa_mask.__val[0] = oldAction.mask;
  }
  return 0;
}
