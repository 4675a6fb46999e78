// The path calls of the /proc descriptor type: a name is answered or resolved by the
// provider of the process it names (this process's, another translated process's
// translator, init's), and the host call then acts on the host path it resolves to; names
// of other processes are the host's own entries. Nothing here holds the descriptor table's
// lock across a provider, a peer or a host call.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "utilities/common/StringCopy.h"

namespace {

// The size of the path buffers here, terminator included. Functions that take a bare char* out
// pass this size on to the providers as the room, so a caller must hand them a buffer of at least
// this many bytes.
constexpr std::size_t PATH_BYTES = 4096;

// The effective user id the translator started with: with root it may set attributes on
// the objects of the process's links.
const uid_t startupEffectiveUid = geteuid();

// The effective user id is read afresh on each call and compared with the one taken at startup,
// because it can change while the process runs. Started as 1000, a process now running as 1001 is
// refused, while 0 and 1000 pass.
bool mayTouchLinkedObjects() {
  const uid_t user = geteuid();
  return user == 0 || user == startupEffectiveUid;
}

// True for an empty text too. Callers pass what follows the five characters of "/proc", so
// "/proc", "/proc/" and "/proc//" count as the root of the tree, and "/proc/1" does not.
bool onlySlashes(const char* text) {
  while (*text == '/') ++text;
  return *text == '\0';
}

using Route = ProcFileDescriptor::ProcRoute;

// A /proc name of a call: its subject path (thread-self made the thread's directory), the
// process or thread it names and where it is served.
struct ProcName {
  // Backing store for subject when the name was rewritten. As subject may point into this member,
  // a copy of a taken ProcName would still refer to the buffer of the original.
  char thread[PATH_BYTES];
  // Points either to thread or to the caller's string, so the string given to take must outlive
  // this object.
  const char* subject = nullptr;
  std::uint32_t pid = 0;
  Route route = ProcFileDescriptor::PROC_ROUTE_HOST;

  // 0, or ENOENT for a hidden name.
  int take(ThreadContext* context, const char* subjectPath) {
    // The caller's text is used in place unless threadSelfPath reports that it filled the buffer.
    subject = ProcFileDescriptor::threadSelfPath(subjectPath, thread, sizeof thread) ? thread : subjectPath;
    // isHiddenProcName starts reading behind "/proc/", so a bare "/proc" must not reach it; the
    // prefix test keeps it away. A hidden name leaves before routing, with pid and route still at
    // their defaults.
    if (std::strncmp(subject, "/proc/", 6) == 0 && isHiddenProcName(subject)) return ENOENT;
    route = ProcFileDescriptor::routeOf(context, subject, &pid);
    return 0;
  }
  // The route alone is not enough: the hook for the operation must be set as well. With a null
  // hook this is false and the caller falls through to its later branches, ending at the host's
  // entry.
  bool own(const void* provider) const { return route == ProcFileDescriptor::PROC_ROUTE_OWN && provider != nullptr; }
  bool peer(const void* provider) const { return route == ProcFileDescriptor::PROC_ROUTE_PEER && provider != nullptr; }
  // Takes no hook, because a name without a thread group needs no provider to be refused. The
  // callers decide where to test it: readlink and access first offer such a name to the peer hook.
  bool gone() const { return route == ProcFileDescriptor::PROC_ROUTE_GONE; }
  bool init() const { return route == ProcFileDescriptor::PROC_ROUTE_INIT; }
  pid_t process() const { return static_cast<pid_t>(pid); }
};

// The own provider's resolver of an operation, or init's.
FuseLinks::ProcOwnResolver resolverOf(FuseLinks::ProcResolution which, bool init) {
  // Own and init hooks have the same signature, so resolveName can call either through one
  // pointer. The hook returned may itself be null when it has not been set. Peers need no case
  // here, since their single hook is given the operation as an argument.
  switch (which) {
    case FuseLinks::PROC_RESOLVE_CHDIR:
      return init ? FuseLinks::procInitChdir : FuseLinks::procOwnChdir;
    case FuseLinks::PROC_RESOLVE_UNLINK:
      return init ? FuseLinks::procInitUnlink : FuseLinks::procOwnUnlink;
    case FuseLinks::PROC_RESOLVE_MKDIR:
      return init ? FuseLinks::procInitMkdir : FuseLinks::procOwnMkdir;
    case FuseLinks::PROC_RESOLVE_RMDIR:
      return init ? FuseLinks::procInitRmdir : FuseLinks::procOwnRmdir;
    case FuseLinks::PROC_RESOLVE_MKNOD:
      return init ? FuseLinks::procInitMknod : FuseLinks::procOwnMknod;
    case FuseLinks::PROC_RESOLVE_SYMLINK:
      return init ? FuseLinks::procInitSymlink : FuseLinks::procOwnSymlink;
    case FuseLinks::PROC_RESOLVE_RENAME_OLD:
      return init ? FuseLinks::procInitRenameOld : FuseLinks::procOwnRenameOld;
    case FuseLinks::PROC_RESOLVE_RENAME_NEW:
      return init ? FuseLinks::procInitRenameNew : FuseLinks::procOwnRenameNew;
    case FuseLinks::PROC_RESOLVE_LINK_OLD:
      return init ? FuseLinks::procInitLinkOld : FuseLinks::procOwnLinkOld;
    case FuseLinks::PROC_RESOLVE_LINK_NEW:
      return init ? FuseLinks::procInitLinkNew : FuseLinks::procOwnLinkNew;
  }
  // An operation without a case has no resolver, which resolveName treats like an unset hook.
  return nullptr;
}

// The errno of a provider's or peer's answer: its result when it failed, else 0.
int failureOf(int flag, SyscallReturn result) { return flag != 0 ? static_cast<int>(result) : 0; }

// Whether the part of a target path below the world root is /proc or below it.
bool isProcTarget(const char* path) {
  const char* subject = hostPathOf(path);
  // The sixth character must end the component: "/proc" and "/proc/1" match, "/process" does not.
  return std::strncmp(subject, "/proc", 5) == 0 && (subject[5] == '\0' || subject[5] == '/');
}

// The host path an operation which acts on for a name, into out: the resolution of the
// provider of the process it names; the path itself (path) for the host's names. 0 or the
// errno (ENOENT for an id no thread group has).
int resolveName(ThreadContext* context, SyscallError error, const ProcName& name, const char* path,
                FuseLinks::ProcResolution which, char* out) {
  // The provider raises this local flag and not the caller's. The errno comes back as a plain
  // return value, and the public method reports it once through its own error.fail.
  int flag = 0;
  SyscallError asked{&flag, error.passedOn};
  const FuseLinks::ProcOwnResolver resolver = resolverOf(which, name.init());
  // Tested before the providers, so a dead id gets ENOENT whether or not hooks are set.
  if (name.gone()) return ENOENT;
  if (name.own(reinterpret_cast<const void*>(resolver))) {
    const SyscallReturn result = resolver(name.process(), asked, geteuid(), name.subject, out, PATH_BYTES);
    return failureOf(flag, result);
  }
  if (name.peer(reinterpret_cast<const void*>(FuseLinks::procPeerResolve))) {
    const SyscallReturn result =
        FuseLinks::procPeerResolve(context, asked, name.process(), which, name.subject, out, PATH_BYTES);
    return failureOf(flag, result);
  }
  // Without an init resolver the name falls through to the copy below and the host's own entry is
  // used.
  if (name.init() && resolver != nullptr) {
    const SyscallReturn result = resolver(name.process(), asked, geteuid(), name.subject, out, PATH_BYTES);
    return failureOf(flag, result);
  }
  // The terminator needs a byte as well, so a copy result equal to PATH_BYTES already counts as
  // too long.
  return boundedStringCopy(out, path, PATH_BYTES) < PATH_BYTES ? 0 : ENAMETOOLONG;
}

int resolve(ThreadContext* context, SyscallError error, const char* path, FuseLinks::ProcResolution which,
            char* out) {
  ProcName name;
  // The name is judged without the world root, but path is handed on whole, because the host needs
  // the full path when resolveName just copies it.
  if (int failure = name.take(context, hostPathOf(path))) return failure;
  return resolveName(context, error, name, path, which, out);
}

// A path of rename or link: a /proc name with emulation is resolved; any other is used as
// it is, an old path only when it exists. 0 or the errno.
int renameOrLinkPath(ThreadContext* context, SyscallError error, const char* path, bool old,
                     FuseLinks::ProcResolution which, char* out) {
  // isProcTarget has to come first, as classifyProcPath skips five characters without checking
  // them. A hidden name is classified as hidden and not as unemulated, so it goes to resolve and
  // gets its ENOENT from take.
  if (isProcTarget(path) && classifyProcPath(hostPathOf(path), nullptr) != PROC_PATH_NOT_EMULATED)
    return resolve(context, error, path, which, out);
  struct stat status;
  // lstat does not follow a final link, so a dangling symlink still counts as an existing old
  // path. A failure of lstat is answered with ENOENT, whatever its errno was. A new path skips
  // this test, since it need not exist yet.
  if (old && lstat(path, &status) != 0) return ENOENT;
  return boundedStringCopy(out, path, PATH_BYTES) < PATH_BYTES ? 0 : ENAMETOOLONG;
}

// Both paths of rename or link, the old one first (a missing old path fails before any
// /proc name is resolved). 0 or the errno.
int renameOrLinkPaths(ThreadContext* context, SyscallError error, const char* oldPath, const char* newPath,
                      FuseLinks::ProcResolution oldWhich, FuseLinks::ProcResolution newWhich, char* from, char* to) {
  if (int failure = renameOrLinkPath(context, error, oldPath, true, oldWhich, from)) return failure;
  return renameOrLinkPath(context, error, newPath, false, newWhich, to);
}

// The host's readlink of another process's name, as the subject sees it: a link the jail
// maps is its mapped target, any other the host's text; a text below the world root
// without the root.
SyscallReturn hostReadlink(SyscallError error, const char* path, const char* subject, char* buffer,
                           std::size_t size) {
  char link[PATH_BYTES];
  // The answer has three cases: negative is an errno, zero means there is no mapping and the
  // host's link must be read, and positive means link already holds the mapped target. An unset
  // hook counts as zero.
  int answer = FuseLinks::procLinkTargetPath != nullptr ? FuseLinks::procLinkTargetPath(subject, true, link, sizeof link)
                                                        : 0;
  if (answer < 0) return error.fail(-answer);
  if (answer == 0) {
    // readlink writes no terminator, so one byte is held back for the one added below; the string
    // functions further down depend on it.
    const ssize_t got = readlink(path, link, sizeof link - 1);
    if (got < 0) return error.fail(errno);
    link[got] = '\0';
  }
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  // With a world root of "/opt/world" the prefix is 10: "/opt/world/etc/passwd" is shown as
  // "/etc/passwd" and "/opt/world" itself as "/". The character behind the prefix must be a slash
  // or the end, so a root that merely begins a longer component is not cut off.
  const long prefix = BaseFuse::worldRootPrefixLength(link, root);
  const char* shown = link;
  if (prefix > 0 && link[prefix] == '\0') shown = "/";
  else if (prefix > 0 && link[prefix] == '/') shown = link + prefix;
  // As with the system call, the text is cut to size, no terminator is written and the number of
  // bytes is returned. "/etc/passwd" with a size of 4 stores "/etc" and returns 4.
  const std::size_t length = std::min(std::strlen(shown), size);
  std::memcpy(buffer, shown, length);
  return static_cast<SyscallReturn>(length);
}

}  // namespace

SyscallReturn ProcFileDescriptor::doReadlink(ThreadContext* context, SyscallError error, const char* path,
                                             char* buffer, std::size_t size) {
  // Checked before the name is looked at, so an empty buffer gives EINVAL even for a name that
  // does not exist.
  if (size == 0) return error.fail(EINVAL);
  ProcName name;
  if (int failure = name.take(context, hostPathOf(path))) return error.fail(failure);
  // The order used by the calls that act through a provider: own process, peer, ids that are gone,
  // init, and last the host. Each provider gets the subject path and the current effective user id
  // or the thread's context, and reports into the caller's error directly.
  if (name.own(reinterpret_cast<const void*>(FuseLinks::procOwnReadlink)))
    return FuseLinks::procOwnReadlink(name.process(), error, geteuid(), name.subject, buffer, size);
  // Another translated process, or one without a thread group: a dead one has fake entries.
  if ((name.route == ProcFileDescriptor::PROC_ROUTE_PEER || name.gone()) && FuseLinks::procPeerReadlink != nullptr)
    return FuseLinks::procPeerReadlink(context, error, name.process(), name.subject, buffer, size);
  // Reached for a gone id just when no peer hook is set. It must stand before the host fallback,
  // which would otherwise be asked about the dead process.
  if (name.gone()) return error.fail(ENOENT);
  if (name.init() && FuseLinks::procInitReadlink != nullptr)
    return FuseLinks::procInitReadlink(name.process(), error, geteuid(), name.subject, buffer, size);
  // Both forms are needed: the host reads path, while the link mapping is looked up by the
  // subject's name.
  return hostReadlink(error, path, name.subject, buffer, size);
}

// Follows the order of doReadlink, dead ids going to the peer hook included, but ends in
// doGenericAccess on the full path for names that no provider takes.
SyscallReturn ProcFileDescriptor::doAccess(ThreadContext* context, SyscallError error, const char* path, int mode,
                                           int flags) {
  ProcName name;
  if (int failure = name.take(context, hostPathOf(path))) return error.fail(failure);
  if (name.own(reinterpret_cast<const void*>(FuseLinks::procOwnAccess)))
    return FuseLinks::procOwnAccess(name.process(), error, geteuid(), name.subject, mode, flags);
  if ((name.route == ProcFileDescriptor::PROC_ROUTE_PEER || name.gone()) && FuseLinks::procPeerAccess != nullptr)
    return FuseLinks::procPeerAccess(context, error, name.process(), name.subject, mode, flags);
  if (name.gone()) return error.fail(ENOENT);
  if (name.init() && FuseLinks::procInitAccess != nullptr)
    return FuseLinks::procInitAccess(name.process(), error, geteuid(), name.subject, mode, flags);
  return doGenericAccess(context, error, path, mode, flags);
}

// Resolves first and changes the directory afterwards, so a failed resolution leaves the working
// directory as it was. The host's chdir acts on the translator's own process.
SyscallReturn ProcFileDescriptor::doChdir(ThreadContext* context, SyscallError error, const char* path) {
  char out[PATH_BYTES];
  if (int failure = resolve(context, error, path, FuseLinks::PROC_RESOLVE_CHDIR, out)) return error.fail(failure);
  return error.fromHost(chdir(out));
}

SyscallReturn ProcFileDescriptor::doFchdir(ThreadContext* context, SyscallError error, int fd) {
  // The entry's path, copied under the table's lock, which is let go before resolving.
  const std::unique_ptr<char[]> recorded(copyRecordedPath(context, fd));
  // No recorded path means there is no usable entry for fd, which is what EBADF tells the subject.
  if (recorded == nullptr) return error.fail(EBADF);
  ProcName name;
  // A descriptor whose recorded path lies elsewhere needs no provider, so the host changes
  // directory through the descriptor itself.
  if (std::strncmp(recorded.get(), "/proc", 5) != 0) return doNativeFchdir(context, error, fd);
  // name may keep a pointer into recorded, so recorded has to live until the resolution below is
  // done.
  if (int failure = name.take(context, recorded.get())) return error.fail(failure);
  // Repeats the conditions under which resolveName would do more than copy the path. A gone id
  // belongs here so that the directory of a dead process yields ENOENT instead of a change through
  // the still open descriptor.
  const bool provided = name.own(reinterpret_cast<const void*>(FuseLinks::procOwnChdir)) ||
                        name.peer(reinterpret_cast<const void*>(FuseLinks::procPeerResolve)) || name.gone() ||
                        (name.init() && FuseLinks::procInitChdir != nullptr);
  if (!provided) return doNativeFchdir(context, error, fd);
  char out[PATH_BYTES];
  // The recorded path is resolved anew, so the directory entered is the one the provider names
  // now.
  if (int failure = resolveName(context, error, name, recorded.get(), FuseLinks::PROC_RESOLVE_CHDIR, out))
    return error.fail(failure);
  return error.fromHost(chdir(out));
}

SyscallReturn ProcFileDescriptor::doUnlink(ThreadContext* context, SyscallError error, const char* path) {
  char out[PATH_BYTES];
  if (int failure = resolve(context, error, path, FuseLinks::PROC_RESOLVE_UNLINK, out)) return error.fail(failure);
  char text[PATH_BYTES];
  // A positive length means that the host object is an escape symlink, which has its own removal
  // routine. The text serves just for this detection.
  if (readEscapeSymlink(context, out, text, sizeof text, nullptr) > 0) return attemptToUnlinkThisEscapeSymlink(out, error);
  return error.fromHost(unlink(out));
}

SyscallReturn ProcFileDescriptor::doMkdir(ThreadContext* context, SyscallError error, const char* path,
                                          unsigned int mode) {
  char out[PATH_BYTES];
  if (int failure = resolve(context, error, path, FuseLinks::PROC_RESOLVE_MKDIR, out)) return error.fail(failure);
  return error.fromHost(mkdir(out, mode));
}

SyscallReturn ProcFileDescriptor::doRmdir(ThreadContext* context, SyscallError error, const char* path) {
  char out[PATH_BYTES];
  if (int failure = resolve(context, error, path, FuseLinks::PROC_RESOLVE_RMDIR, out)) return error.fail(failure);
  char text[PATH_BYTES];
  // An escape symlink may stand for a directory, yet the host's rmdir refuses a symlink. So the
  // directory test is made on the link's target, and then the link at out is removed. A link to a
  // regular file gives ENOTDIR.
  if (readEscapeSymlink(context, out, text, sizeof text, nullptr) > 0) {
    struct stat target;
    // stat follows links, so a dangling target fails here with the host's errno and the link stays
    // in place.
    if (stat(text, &target) != 0) return error.fail(errno);
    if (!S_ISDIR(target.st_mode)) return error.fail(ENOTDIR);
    return attemptToUnlinkThisEscapeSymlink(out, error);
  }
  return error.fromHost(rmdir(out));
}

SyscallReturn ProcFileDescriptor::doMknod(ThreadContext* context, SyscallError error, const char* path,
                                          unsigned int mode, dev_t device) {
  char out[PATH_BYTES];
  if (int failure = resolve(context, error, path, FuseLinks::PROC_RESOLVE_MKNOD, out)) return error.fail(failure);
  // AT_FDCWD gives mknodat the meaning of plain mknod: a relative path would start at the working
  // directory. mode carries both the file type and the permissions.
  return error.fromHost(hostCall(SYS_mknodat, AT_FDCWD, out, mode, device));
}

// Just the place of the new link is resolved. linkText is stored as the subject gave it, without
// looking at what it names.
SyscallReturn ProcFileDescriptor::doSymlink(ThreadContext* context, SyscallError error, const char* linkText,
                                            const char* newPath) {
  char out[PATH_BYTES];
  // The same choice as in renameOrLinkPath, without an existence test because the link is yet to
  // be made. Emulated and hidden names go through resolve; other paths are copied as they are.
  if (isProcTarget(newPath) && classifyProcPath(hostPathOf(newPath), nullptr) != PROC_PATH_NOT_EMULATED) {
    if (int failure = resolve(context, error, newPath, FuseLinks::PROC_RESOLVE_SYMLINK, out)) return error.fail(failure);
  } else if (boundedStringCopy(out, newPath, sizeof out) >= sizeof out) {
    return error.fail(ENAMETOOLONG);
  }
  return error.fromHost(symlink(linkText, out));
}

SyscallReturn ProcFileDescriptor::doRename(ThreadContext* context, SyscallError error, const char* oldPath,
                                           const char* newPath) {
  char from[PATH_BYTES];
  char to[PATH_BYTES];
  // from and to are both settled before anything is changed, so an error in the new path leaves
  // the old name untouched.
  if (int failure = renameOrLinkPaths(context, error, oldPath, newPath, FuseLinks::PROC_RESOLVE_RENAME_OLD,
                                      FuseLinks::PROC_RESOLVE_RENAME_NEW, from, to))
    return error.fail(failure);
  SyscallReturn result = 0;
  // True means the helper has dealt with the rename and result is the final answer, be it success
  // or failure. Otherwise the plain host rename follows.
  if (attemptToRenameEscapeSymlink(context, &result, error, from, to, hostPathOf(newPath))) return result;
  return error.fromHost(std::rename(from, to));
}

SyscallReturn ProcFileDescriptor::doLink(ThreadContext* context, SyscallError error, const char* oldPath,
                                         const char* newPath) {
  char from[PATH_BYTES];
  char to[PATH_BYTES];
  if (int failure = renameOrLinkPaths(context, error, oldPath, newPath, FuseLinks::PROC_RESOLVE_LINK_OLD,
                                      FuseLinks::PROC_RESOLVE_LINK_NEW, from, to))
    return error.fail(failure);
  char text[PATH_BYTES];
  // Linux's link does not follow a symlink given as the old path, so the new name would become a
  // second name of the escape symlink. Replacing from by the link's text makes it a name of the
  // object behind it.
  if (readEscapeSymlink(nullptr, from, text, sizeof text, nullptr) > 0) boundedStringCopy(from, text, sizeof from);
  return error.fromHost(link(from, to));
}

SyscallReturn ProcFileDescriptor::doUtime(ThreadContext* context, SyscallError error, const char* path,
                                          const struct utimbuf* times) {
  ProcName name;
  if (int failure = name.take(context, hostPathOf(path))) return error.fail(failure);
  // Relies on utimbuf being two 64-bit values, access time first and modification time second, as
  // with a 64-bit time_t. A null times stays null, which in utime means the current time.
  const auto* pair = reinterpret_cast<const std::uint64_t*>(times);
  if (name.own(reinterpret_cast<const void*>(FuseLinks::procOwnUtime)))
    return FuseLinks::procOwnUtime(name.process(), error, geteuid(), name.subject, pair);
  if (name.peer(reinterpret_cast<const void*>(FuseLinks::procPeerUtime)))
    return FuseLinks::procPeerUtime(context, error, name.process(), name.subject, pair);
  // Unlike in doReadlink, a gone id is not offered to the peer hook here; it ends before init and
  // the host are considered.
  if (name.gone()) return error.fail(ENOENT);
  if (name.init() && FuseLinks::procInitUtime != nullptr)
    return FuseLinks::procInitUtime(name.process(), error, geteuid(), name.subject, pair);
  return doGenericUtime(context, error, path, times);
}

// Routed like doUtime, but the timeval pair needs no conversion and is passed on as it came.
SyscallReturn ProcFileDescriptor::doUtimes(ThreadContext* context, SyscallError error, const char* path,
                                           const struct timeval* times) {
  ProcName name;
  if (int failure = name.take(context, hostPathOf(path))) return error.fail(failure);
  if (name.own(reinterpret_cast<const void*>(FuseLinks::procOwnUtimes)))
    return FuseLinks::procOwnUtimes(name.process(), error, geteuid(), name.subject, times);
  if (name.peer(reinterpret_cast<const void*>(FuseLinks::procPeerUtimes)))
    return FuseLinks::procPeerUtimes(context, error, name.process(), name.subject, times);
  if (name.gone()) return error.fail(ENOENT);
  if (name.init() && FuseLinks::procInitUtimes != nullptr)
    return FuseLinks::procInitUtimes(name.process(), error, geteuid(), name.subject, times);
  return doGenericUtimes(context, error, path, times);
}

// Same routing again, with flags handed to whichever provider or generic call answers.
SyscallReturn ProcFileDescriptor::doUtimensat(ThreadContext* context, SyscallError error, const char* path,
                                              const struct timespec* times, int flags) {
  ProcName name;
  if (int failure = name.take(context, hostPathOf(path))) return error.fail(failure);
  if (name.own(reinterpret_cast<const void*>(FuseLinks::procOwnUtimens)))
    return FuseLinks::procOwnUtimens(name.process(), error, geteuid(), name.subject, times, flags);
  if (name.peer(reinterpret_cast<const void*>(FuseLinks::procPeerUtimens)))
    return FuseLinks::procPeerUtimens(context, error, name.process(), name.subject, times, flags);
  if (name.gone()) return error.fail(ENOENT);
  if (name.init() && FuseLinks::procInitUtimens != nullptr)
    return FuseLinks::procInitUtimens(name.process(), error, geteuid(), name.subject, times, flags);
  return doGenericUtimensat(context, error, path, times, flags);
}

SyscallReturn ProcFileDescriptor::doChmod(ThreadContext* context, SyscallError error, const char* path,
                                          unsigned int mode) {
  // The root of /proc belongs to no process, so there is no provider to ask and the host call
  // takes the path as given.
  if (onlySlashes(hostPathOf(path) + 5)) return error.fromHost(chmod(path, mode));
  char out[PATH_BYTES];
  int flag = 0;
  // A local flag again, so the helper's failure is reported once, by this method. On success out
  // holds the host path that chmod acts on.
  const SyscallReturn result = canonicaliseSubjectProcPath(context, SyscallError{&flag, error.passedOn},
                                                           hostPathOf(path), out);
  if (flag != 0) return error.fail(static_cast<int>(result));
  return error.fromHost(chmod(out, mode));
}

// Writes the host path of a subject /proc name to out, which must hold PATH_BYTES. Returns 0 for
// the host's names, and for the others what the provider answers.
SyscallReturn ProcFileDescriptor::canonicaliseSubjectProcPath(ThreadContext* context, SyscallError error,
                                                              const char* path, char* out) {
  ProcName name;
  if (int failure = name.take(context, path)) return error.fail(failure);
  if (name.own(reinterpret_cast<const void*>(FuseLinks::procOwnCanonicalise)))
    return FuseLinks::procOwnCanonicalise(name.process(), error, geteuid(), name.subject, out, PATH_BYTES);
  if (name.peer(reinterpret_cast<const void*>(FuseLinks::procPeerCanonicalise)))
    return FuseLinks::procPeerCanonicalise(context, error, name.process(), name.subject, out, PATH_BYTES);
  if (name.init() && FuseLinks::procInitCanonicalise != nullptr)
    return FuseLinks::procInitCanonicalise(name.process(), error, geteuid(), name.subject, out, PATH_BYTES);
  // The routes exclude one another, so testing this one last changes nothing for the providers
  // above. It still has to precede the composition below, which would build a path for a dead
  // process.
  if (name.gone()) return error.fail(unemulatedProcCase());
  // The host's names: the name below the world root.
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  // The root is printed by its recorded length. "/opt/world" and "/proc/meminfo" give
  // "/opt/world/proc/meminfo".
  const int written = std::snprintf(out, PATH_BYTES, "%.*s%s", static_cast<int>(root->length), root->text, path);
  // snprintf returns the length the whole text would have had, so a value of PATH_BYTES or more
  // means the path was cut.
  if (written < 0 || static_cast<std::size_t>(written) >= PATH_BYTES) return error.fail(ENAMETOOLONG);
  return 0;
}

SyscallReturn ProcFileDescriptor::doChown(ThreadContext*, SyscallError error, const char* path, uid_t owner,
                                          gid_t group) {
  // Ownership can be changed on /proc itself alone; a name below it is refused without asking a
  // provider.
  if (onlySlashes(hostPathOf(path) + 5)) return error.fromHost(chown(path, owner, group));
  return error.fail(EOPNOTSUPP);
}

namespace {

// setxattr and lsetxattr by the class of the name; the host call, where made, is on the
// path as the caller gave it, its links followed.
SyscallReturn setAttribute(ThreadContext* context, SyscallError error, const char* path, const char* name,
                           const void* value, std::size_t size, int flags, bool noFollow) {
  const char* subject = hostPathOf(path);
  // Stays null when the name is the root of /proc, because classifyProcPath returns before setting
  // it.
  const char* rest = nullptr;
  const ProcPathId id = classifyProcPath(subject, &rest);
  const auto hostCall = [&] { return error.fromHost(setxattr(path, name, value, size, flags)); };
  switch (id) {
    case PROC_PATH_HIDDEN:
      return error.fail(ENOENT);
    case PROC_PATH_ROOT:
      return hostCall();
    // For cwd, noFollow skips the user check, while the following form requires root or the
    // startup user.
    case PROC_PATH_PID_CWD:
      if (!noFollow && !mayTouchLinkedObjects()) return error.fail(EACCES);
      return hostCall();
    // For exe it is the other way round: the form that does not follow is unsupported, and the
    // following one needs the user check.
    case PROC_PATH_PID_EXE:
      if (noFollow) return error.fail(EOPNOTSUPP);
      if (!mayTouchLinkedObjects()) return error.fail(EACCES);
      return hostCall();
    case PROC_PATH_PID_FD: {
      // Descriptor links accept just the noFollow form, the reverse of exe.
      if (!noFollow) return error.fail(EOPNOTSUPP);
      // The descriptor named behind fd must be open.
      const char* digits = rest;
      while (*digits == '/') ++digits;
      char* end = nullptr;
      const long fd = std::strtol(digits, &end, 10);
      // For "/proc/self/fd/7" the digits give 7. A bare "fd" has no digits and leaves end at
      // digits, which is ENOENT. The upper bound is the largest int, so the cast below loses
      // nothing.
      if (end == digits || fd < 0 || fd > 0x7fffffff) return error.fail(ENOENT);
      const std::unique_ptr<char[]> recorded(copyRecordedPath(context, static_cast<int>(fd)));
      // The recorded path serves as proof that the descriptor is open; its text is not used.
      if (recorded == nullptr) return error.fail(ENOENT);
      return hostCall();
    }
    case PROC_PATH_PID_ROOT:
      if (noFollow) return hostCall();
      if (!mayTouchLinkedObjects()) return error.fail(EACCES);
      // A name below the root link, such as "/proc/self/root/etc/x" with rest "/etc/x", must first
      // be accepted by jailSubjectPath, whose errno becomes the answer. The bare link, with or
      // without trailing slashes, skips this step.
      if (rest != nullptr && !onlySlashes(rest)) {
        char jailed[PATH_BYTES];
        if (int failure = BaseFuse::jailSubjectPath(rest, jailed, sizeof jailed, BaseFuse::CANONICALISE_FOLLOW_ALL,
                                                    nullptr))
          return error.fail(failure);
      }
      return hostCall();
    default:
      // Also takes in the names that are not emulated.
      return error.fail(EOPNOTSUPP);
  }
}

}  // namespace

SyscallReturn ProcFileDescriptor::doSetxattr(ThreadContext* context, SyscallError error, const char* path,
                                             const char* name, const void* value, std::size_t size, int flags) {
  // The last argument selects the checks in setAttribute, not a different host call.
  return setAttribute(context, error, path, name, value, size, flags, false);
}

SyscallReturn ProcFileDescriptor::doLsetxattr(ThreadContext* context, SyscallError error, const char* path,
                                              const char* name, const void* value, std::size_t size, int flags) {
  return setAttribute(context, error, path, name, value, size, flags, true);
}
