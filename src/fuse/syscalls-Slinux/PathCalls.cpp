/*
 * Answers the subject's path-naming system calls, most of them by handing the arguments to a
 * shared directory-relative body with AT_FDCWD. Those carried out here (link, chdir and the two
 * truncates) copy the path from the subject, transform it into an absolute and a host form, offer
 * it to the special-file providers, anchor it and only then call the host. Each step can end the
 * call with its own errno, so their order also decides which error the subject sees.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/Slinux/SubjectCopy.h"
#include "fuse/syscalls-Slinux/CallPath.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

// The calls that name a file by a path alone: the directory-relative bodies with the
// working directory, and the calls without a directory-relative form.

using namespace pathcall;

namespace {

// The i386 open flags of creat, and the no-follow flag of the *at calls (the same values
// on the host).
constexpr std::uint32_t I386_CREAT_FLAGS = 0x40 | 0x1 | 0x200;
constexpr std::uint32_t AT_NO_FOLLOW = AT_SYMLINK_NOFOLLOW;

// A 16-bit id: 0xFFFF stands for "unchanged" (-1); the rest of the argument is ignored.
std::uint32_t widenId16(std::uint32_t id) {
  // For example 0x103E8 becomes 1000 and 0x1FFFF becomes 0xFFFFFFFF. Without the widening, 0xFFFF
  // would reach the 32-bit bodies as the ordinary id 65535.
  id &= 0xFFFF;
  return id == 0xFFFF ? 0xFFFFFFFFu : id;
}

// A directory change to a name of process 1 is its /proc provider's, which refuses its
// working directory and root (the jail maps those to the world's root for the other
// calls): true when the path, its last name not followed and trailing slashes dropped,
// names process 1; result holds the provider's answer.
bool changesIntoProcessOneName(ThreadContext* context, SyscallError error, SyscallReturn* result,
                               const char* subject) {
  // A separate CallPath, because this look leaves the last name unfollowed while chdir later
  // transforms its own copy with the last name followed.
  CallPath named;
  std::memcpy(named.subject, subject, std::strlen(subject) + 1);
  // With a trailing slash the last link would be followed, and the name itself could no longer be
  // recognised.
  removeTrailingSlashes(named.subject);
  // A failure is not reported from here: false sends chdir on to its own transform, which gives
  // the subject its errno.
  if (named.transform(context, AT_FDCWD, false) != 0 || named.absolute == nullptr) return false;
  std::uint32_t pid = 0;
  if (ProcFileDescriptor::routeOf(context, hostPathOf(named.absolute), &pid) != ProcFileDescriptor::PROC_ROUTE_INIT)
    return false;
  if (!dispatchSpecialFileChdir(context, error, result, named.absolute)) return false;
  *result = specialResult(*result, named.absolute);
  return true;
}

}  // namespace

SyscallReturn SyscallHandler::open(ThreadContext* context, SyscallCall call, SyscallError error) {
  return openPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2),
                    call.argument(3), true);
}

// creat is open with its flags: the new descriptor is classified and recorded as open's,
// so a FIFO or a device opened this way is known as one.
SyscallReturn SyscallHandler::creat(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The second argument of creat is the mode, so it moves to the mode's place; the fixed flags add
  // up to 0x241: create, write only, truncate.
  return openPathAt(context, error, AT_FDCWD, call.argument(1), I386_CREAT_FLAGS, call.argument(2),
                    false);
}

// Both paths are copied before either is transformed, so a failing copy of the new path is
// reported ahead of a failing transform of the old one.
SyscallReturn SyscallHandler::link(ThreadContext* context, SyscallCall call, SyscallError error) {
  CallPath oldPath;
  CallPath newPath;
  if (int failure = oldPath.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = newPath.copy(context, call.argument(2))) return error.fail(failure);
  if (int failure = oldPath.transform(context, AT_FDCWD, false)) return error.fail(failure);
  // The failure is held back: an old path that turns out to be missing must be reported first.
  // Until it is returned further down, newPath may not be used, which is why the dispatch tests
  // it.
  const int newFailure = newPath.transform(context, AT_FDCWD, false);
  SyscallReturn result = 0;
  if (newFailure == 0 && dispatchSpecialFileLink(context, error, &result, oldPath.absolute, newPath.absolute))
    return specialResult(result, oldPath.absolute);
  // An escape symlink as old path stands for its host object.
  char text[TARGET_PATH_BYTES];
  // A positive result replaces the host path by the link's target and -ENOENT ends the call; every
  // other value leaves the host path as the transform made it.
  const int escape = readEscapeSymlink(context, oldPath.checkedPath(), text, TARGET_PATH_BYTES, nullptr);
  if (escape == -ENOENT) return error.fail(ENOENT);
  if (escape > 0) std::memcpy(oldPath.host, text, std::strlen(text) + 1);
  if (newFailure != 0) return error.fail(newFailure);
  // The last names are anchored unfollowed, in step with the transforms above and with the flags
  // of 0 given to linkat: a symlink as old path is itself linked, not its target.
  if (int failure = anchorCallPath(context, oldPath, ANCHOR_LAST_NAMED)) return error.fail(failure);
  if (int failure = anchorCallPath(context, newPath, ANCHOR_LAST_NAMED)) return error.fail(failure);
  return error.fromHost(::linkat(AT_FDCWD, oldPath.host, AT_FDCWD, newPath.host, 0));
}

// Only the text is copied here, since performUnlinkat takes a path already in host memory, unlike
// the bodies that are given the subject's address.
SyscallReturn SyscallHandler::unlink(ThreadContext* context, SyscallCall call, SyscallError error) {
  char subject[SUBJECT_PATH_COPY_BYTES];
  if (int failure = copySubjectPath(context, call.argument(1), subject)) return error.fail(failure);
  return performUnlinkat(context, error, AT_FDCWD, subject, 0);
}

SyscallReturn SyscallHandler::rmdir(ThreadContext* context, SyscallCall call, SyscallError error) {
  char subject[SUBJECT_PATH_COPY_BYTES];
  if (int failure = copySubjectPath(context, call.argument(1), subject)) return error.fail(failure);
  // AT_REMOVEDIR is the flag by which the directory-relative removal takes a directory instead of
  // a file.
  return performRmdirat(context, error, AT_FDCWD, subject, AT_REMOVEDIR);
}

SyscallReturn SyscallHandler::chdir(ThreadContext* context, SyscallCall call, SyscallError error) {
  CallPath path;
  if (int failure = path.copy(context, call.argument(1))) return error.fail(failure);
  SyscallReturn result = 0;
  // Asked before the following transform, which would replace such a link by its target and so
  // hide that the subject named an entry of process 1.
  if (changesIntoProcessOneName(context, error, &result, path.subject)) return result;
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  if (dispatchSpecialFileChdir(context, error, &result, path.absolute)) return specialResult(result, path.absolute);
  // The anchoring mode has to agree with the transform, which was told to follow the last name: a
  // directory change through a symlink ends in its target.
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  return error.fromHost(::chdir(path.host));
}

SyscallReturn SyscallHandler::mknod(ThreadContext* context, SyscallCall call, SyscallError error) {
  return mknodPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2),
                     call.argument(3), false);
}

SyscallReturn SyscallHandler::chmod(ThreadContext* context, SyscallCall call, SyscallError error) {
  return chmodPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2));
}

SyscallReturn SyscallHandler::access(ThreadContext* context, SyscallCall call, SyscallError error) {
  return accessPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2));
}

SyscallReturn SyscallHandler::rename(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Both names are relative to the working directory, so AT_FDCWD is passed once for each of them.
  return renamePathsAt(context, error, AT_FDCWD, call.argument(1), AT_FDCWD, call.argument(2));
}

SyscallReturn SyscallHandler::mkdir(ThreadContext* context, SyscallCall call, SyscallError error) {
  return mkdirPathAt(context, error, AT_FDCWD, call.argument(1), call.argument(2));
}

SyscallReturn SyscallHandler::truncate(ThreadContext* context, SyscallCall call, SyscallError error) {
  const off_t length = call.signedArgument(2);
  // Tested before the path is touched, so a negative length gives EINVAL even when the path is bad
  // too.
  if (length < 0) return error.fail(EINVAL);
  CallPath path;
  if (int failure = path.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileTruncate(context, error, &result, path.absolute, length))
    return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  return error.fromHost(::truncate(path.host, length));
}

SyscallReturn SyscallHandler::truncate64(ThreadContext* context, SyscallCall call, SyscallError error) {
  // The 64-bit length arrives as two 32-bit arguments, and its sign can be judged only after they
  // are joined.
  const loff_t length = call.joinedArguments(2, 3);
  if (length < 0) return error.fail(EINVAL);
  CallPath path;
  if (int failure = path.copy(context, call.argument(1))) return error.fail(failure);
  if (int failure = path.transform(context, AT_FDCWD, true)) return error.fail(failure);
  SyscallReturn result = 0;
  if (dispatchSpecialFileTruncate64(context, error, &result, path.absolute, length))
    return specialResult(result, path.absolute);
  if (int failure = anchorCallPath(context, path, ANCHOR_LAST_FOLLOWED)) return error.fail(failure);
  bool failed = false;
  // The native call reports through the flag: when it is set, the answer is the errno itself. That
  // is why the result goes to fail and not through fromHost as in truncate.
  const long answer = nativeTruncate(&failed, nullptr, path.host, static_cast<long>(length));
  if (failed) return error.fail(static_cast<int>(answer));
  return static_cast<SyscallReturn>(answer);
}

// Takes 32-bit ids, in which 0xFFFFFFFF leaves the owner or group as it is; callers with 16-bit
// ids must widen them first. The flags of 0 let a symlink as last name be followed.
SyscallReturn SyscallHandler::doChown(ThreadContext* context, SyscallError error, std::uint32_t path,
                                      std::uint32_t owner, std::uint32_t group) {
  return chownPathAt(context, error, AT_FDCWD, path, owner, group, 0);
}

// Differs from doChown only in the no-follow flag, so the owner of a symlink itself is changed.
SyscallReturn SyscallHandler::doLchown(ThreadContext* context, SyscallError error, std::uint32_t path,
                                       std::uint32_t owner, std::uint32_t group) {
  return chownPathAt(context, error, AT_FDCWD, path, owner, group, AT_NO_FOLLOW);
}

SyscallReturn SyscallHandler::chown(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doChown(context, error, call.argument(1), call.argument(2), call.argument(3));
}

SyscallReturn SyscallHandler::lchown(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doLchown(context, error, call.argument(1), call.argument(2), call.argument(3));
}

// Both ids are widened separately, so an owner of 0xFFFF with a group of 100 changes the group
// alone.
SyscallReturn SyscallHandler::chown16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doChown(context, error, call.argument(1), widenId16(call.argument(2)),
                 widenId16(call.argument(3)));
}

SyscallReturn SyscallHandler::lchown16(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doLchown(context, error, call.argument(1), widenId16(call.argument(2)),
                  widenId16(call.argument(3)));
}
