#pragma once

#include <sys/stat.h>

#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"

class ThreadContext;

// The status routines of the stat calls: each leaves a host struct stat as the world shows
// it and returns 0, or the errno with the flag set. A special type's answer is taken as it
// is; the host's is corrected: a directory counts one more link for each escape symlink to
// a host directory in it, and a link read without following shows the size of its text as
// the subject reads it.

// path.subject (already copied) relative to dirfd, a last link followed unless hostFlags
// holds AT_SYMLINK_NOFOLLOW; an escape symlink at the end of a no-follow path stands for its
// host object (a special type's stat answers for it). hostFlags go to the host's fstatat.
SyscallReturn statPathAt(ThreadContext* context, SyscallError error, int dirfd, pathcall::CallPath& path,
                         int hostFlags, struct stat* status);

// The subject path in path.subject, following a last link (doStat) or not (doLstat).
SyscallReturn doStat(ThreadContext* context, SyscallError error, pathcall::CallPath& path, struct stat* status);
SyscallReturn doLstat(ThreadContext* context, SyscallError error, pathcall::CallPath& path, struct stat* status);

// A subject descriptor; a directory's link count is corrected at the path its entry
// records (refreshed unless fixed), and not without an entry.
SyscallReturn doFstat(ThreadContext* context, SyscallError error, int fd, struct stat* status);
