#pragma once

#include <sys/types.h>

// The host's vfork, as the subject's vfork needs it: a new process that runs first while
// its parent waits, and a parent that goes on only once the child has executed another
// program or ended.
//
// Where the host's vfork runs the child in the parent's memory (the kernel's vfork) it is
// that call, and the child's work is done in the parent's memory as the subject's vfork
// expects. Where it does not (the user-mode emulator runs vfork, and a raw
// CLONE_VM|CLONE_VFORK clone, as a fork), the child is a forked copy and the parent waits
// on a pipe whose write end only the child holds, close-on-exec: the read sees the end of
// the file once the child has executed a program or ended. Which of the two the host gives
// is probed once.
namespace HostVfork {

// Whether a vfork child shares its parent's memory: probed at the first call (a vfork child
// stores a word and ends, the parent reads the word) and remembered.
bool sharesMemory();

// What runs on either side.
struct Roles {
  // Runs in the child; never returns (it ends by execve or _exit).
  void (*child)(void* argument);
  // Runs in the parent as soon as a forked copy exists, before the wait; only where the
  // child does not share the parent's memory. May be null.
  void (*parentBeforeWait)(void* argument, pid_t child);
  void* argument;
};

// Starts the child. In the parent: the child's process id once the child has executed a
// program or ended, or -1 with errno when no child could be made (nothing ran then). The
// calling thread's host signals should be blocked. With copy the child is a forked copy
// whatever the host's vfork gives (the parent then acts before its wait).
pid_t start(const Roles& roles, bool copy = false);

}  // namespace HostVfork
