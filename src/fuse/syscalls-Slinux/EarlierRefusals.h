#pragma once

#include "fuse/syscalls-Slinux/SyscallHandler.h"

class ThreadContext;

// The refusals Linux gives before the ones a handler met: when a call has several faults
// at once (a bad pointer and a bad descriptor, bad flags and a missing path), Linux answers
// the one it checks first. For each handler a row lists, in Linux's order, the checks the
// kernel makes from the start of the call up to the point where its answer depends on more
// than the arguments: descriptors open and usable, flags and sizes, paths looked up, and
// the subject memory it copies in on the way (a copy that would fault answers EFAULT there).
//
// The dispatcher asks after a handler failed: the errno of the first check of the row that
// refuses, or 0 (no row, or every check passes) to keep the handler's answer. The checks
// only read; they never touch subject memory beyond testing it. A failure that is part of
// a running program's ordinary flow (EAGAIN, EINTR) is never reconsidered, and the checks
// that cost host look-ups (a path, the children a wait may report) are made only to
// reconsider an EFAULT: the handlers make every other check in Linux's order already.
int earlierRefusal(ThreadContext* context, SyscallHandler::Entry entry, SyscallCall call, SyscallError error,
                   int handlerErrno);
