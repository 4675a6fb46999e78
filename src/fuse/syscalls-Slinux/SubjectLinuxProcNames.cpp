// The own-process /proc provider: readlink and the names the path operations act on (the
// directory to change into, the host path a name operation or an exec stands for).
#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fuse/syscalls-Slinux/OwnProcNames.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"
#include "utilities/common/StringCopy.h"

using namespace ownproc;

namespace {

// Size of the local buffers in which paths are put together, terminating zero included.
constexpr std::size_t PATH_BYTES = 4096;

// The answers of the name operations by class. RESOLVE: the path the caller acts on is
// made below; ROOT_ONLY_*: the first number for root, the second for anyone else.
enum Answer : int {
  // These values are negative so that a table cell can hold either one of them or an errno, which
  // is positive. Only the C_PROC cell is compared with RESOLVE; in another column it would reach
  // error.fail as -1.
  RESOLVE = -1,
  ROOT_EBUSY_ELSE_EACCES = -2,
  ROOT_ENOTDIR_ELSE_EACCES = -3,
  ROOT_EPERM_ELSE_EACCES = -4,
};

// The order is that of the numbers in each table's braces, so a column added or moved here must be
// added or moved in every table. The _MORE columns answer when the path goes on below the name;
// slashes alone after a name still count as the name alone.
enum Column { C_HIDDEN, C_PROC, C_DIRECTORY, C_DIRECTORY_MORE, C_FILE, C_FILE_MORE, C_CWD, C_FD, C_FD_N, COLUMNS };

// One operation's whole behaviour as data: resolve() holds the control flow once, and the
// operations differ only in these cells. The three slash fields use 0 for "no answer of its own",
// which works because 0 is no errno.
struct Resolver {
  const char* operation;
  int answers[COLUMNS];
  // Handed unchanged to jail and jailBelowDescriptor for paths below cwd or fd/N. The new names of
  // rename and link carry 2, the other tables 1.
  int jailFlags;
  // unlink and link tell the name alone from the name with slashes after it.
  int cwdSlash;    // cwd/ (0: as cwd alone)
  int fdSlash;     // fd/ (0: as fd alone)
  int fdNSlash;    // fd/N/ (0: as fd/N)
};

// Example: with descriptor 5 recorded, rmdir of fd/5 gives root ENOTDIR and any other user EACCES.
const Resolver RMDIR = {"SubjectLinuxProc::doRmdir",
                        {ENOENT, ROOT_EBUSY_ELSE_EACCES, EACCES, ENOENT, EACCES, ENOTDIR, EACCES, EACCES,
                         ROOT_ENOTDIR_ELSE_EACCES},
                        1, 0, 0, 0};
// The one table with RESOLVE: mkdir of /proc itself goes on to the host path below the world root,
// so the caller's host call decides. Existing names answer EEXIST, a name below a directory
// ENOENT, one below a file ENOTDIR.
const Resolver MKDIR = {"SubjectLinuxProc::doMkdir",
                        {ENOENT, RESOLVE, EEXIST, ENOENT, EEXIST, ENOTDIR, EEXIST, EEXIST, EEXIST}, 1, 0, 0, 0};
// As MKDIR, except that /proc itself is answered here with EEXIST and no fixed name reaches the
// host.
const Resolver MKNOD = {"SubjectLinuxProc::doMknod",
                        {ENOENT, EEXIST, EEXIST, ENOENT, EEXIST, ENOTDIR, EEXIST, EEXIST, EEXIST}, 1, 0, 0, 0};
const Resolver SYMLINK = {"SubjectLinuxProc::doNewpathSymlink",
                          {ENOENT, EEXIST, EEXIST, ENOENT, EEXIST, ENOTDIR, EEXIST, EEXIST, EEXIST}, 1, 0, 0, 0};
// EXDEV makes /proc look like another file system to rename, while its directories and files
// refuse with EACCES.
const Resolver OLD_RENAME = {"SubjectLinuxProc::doOldpathRename",
                             {EXDEV, EXDEV, EACCES, ENOENT, EACCES, ENOTDIR, EXDEV, EXDEV, EXDEV}, 1, 0, 0, 0};
// Even a hidden name answers EXDEV here; only a path going on below a directory (ENOENT) or a file
// (ENOTDIR) differs.
const Resolver NEW_RENAME = {"SubjectLinuxProc::doNewpathRename",
                             {EXDEV, EXDEV, EXDEV, ENOENT, EXDEV, ENOTDIR, EXDEV, EXDEV, EXDEV}, 2, 0, 0, 0};
// Unlinking /proc is unlinking a directory, for anyone.
const Resolver UNLINK = {"SubjectLinuxProc::doUnlink",
                         {ENOENT, EISDIR, EISDIR, ENOENT, EACCES, ENOTDIR, EACCES, EACCES, ROOT_EPERM_ELSE_EACCES},
                         1, ENOTDIR, EISDIR, ENOTDIR};
// The slash matters for cwd: cwd alone answers EXDEV, cwd/ answers EPERM through cwdSlash.
const Resolver OLD_LINK = {"SubjectLinuxProc::doOldpathLink",
                           {ENOENT, EPERM, EPERM, ENOTDIR, EPERM, ENOTDIR, EXDEV, EPERM, EXDEV}, 1, EPERM, 0, 0};
const Resolver NEW_LINK = {"SubjectLinuxProc::doNewpathLink",
                           {EXDEV, EXDEV, EEXIST, ENOENT, EEXIST, ENOTDIR, EXDEV, EXDEV, EXDEV}, 2, 0, 0, 0};

// Turns a table cell into a failure; no cell leads to success. The split is on user 0 alone, so a
// user whom permitted() accepts but who is not root still gets the second number.
SyscallReturn answer(SyscallError error, int value, uid_t user) {
  switch (value) {
    case ROOT_EBUSY_ELSE_EACCES:
      return error.fail(user == 0 ? EBUSY : EACCES);
    case ROOT_ENOTDIR_ELSE_EACCES:
      return error.fail(user == 0 ? ENOTDIR : EACCES);
    case ROOT_EPERM_ELSE_EACCES:
      return error.fail(user == 0 ? EPERM : EACCES);
    default:
      return error.fail(value);
  }
}

// Returns 0 with the host path in out, or a failure, after which out is not to be used. Paths are
// made only for /proc itself and for names below cwd or fd/N; every other name ends in a fixed
// answer.
SyscallReturn resolve(const Resolver& resolver, pid_t pid, SyscallError error, uid_t user, const char* path,
                      char* out, std::size_t size) {
  const Name name = classify(path);
  const int* answers = resolver.answers;
  switch (name.kind) {
    case HIDDEN:
      return answer(error, answers[C_HIDDEN], user);
    case PROC_ITSELF:
      if (answers[C_PROC] != RESOLVE) return answer(error, answers[C_PROC], user);
      // snprintf returns the length the whole text needs without its zero, so a result equal to
      // size already means a cut path: 8 characters in 8 bytes leave room for only 7.
      if (std::snprintf(out, size, "%s%s", worldRootPrefix(), path) >= static_cast<int>(size))
        return error.fail(ENAMETOOLONG);
      return 0;
    case DIRECTORY:
      return answer(error, answers[name.alone ? C_DIRECTORY : C_DIRECTORY_MORE], user);
    case PLAIN_FILE:
    case EXE:
      return answer(error, answers[name.alone ? C_FILE : C_FILE_MORE], user);
    case CWD: {
      if (name.alone) {
        // Slashes alone after cwd pick the operation's own answer if it has one: unlink of cwd
        // gives EACCES, of cwd/ ENOTDIR.
        const bool slash = name.rest[0] != '\0' && resolver.cwdSlash != 0;
        return answer(error, slash ? resolver.cwdSlash : answers[C_CWD], user);
      }
      if (!permitted(user)) return error.fail(EACCES);
      // The slashes between cwd and the rest are dropped so that jail gets a relative path:
      // "//a/b" becomes "a/b". With a slash left in front it would be absolute and no longer start
      // at the working directory.
      const char* relative = name.rest;
      while (*relative == '/') ++relative;
      if (int failure = jail(relative, out, size, resolver.jailFlags)) return error.fail(failure);
      return 0;
    }
    case FD: {
      if (name.alone) {
        const bool slash = name.rest[0] != '\0' && resolver.fdSlash != 0;
        return answer(error, slash ? resolver.fdSlash : answers[C_FD], user);
      }
      const char* cursor = name.rest;
      int number = 0;
      // Moves cursor past the descriptor number; on null, number holds the errno instead.
      const char* recorded = lookUpDescriptor(pid, &cursor, &number);
      if (recorded == nullptr) return error.fail(number);
      // Checked after the lookup, so an unknown descriptor gives its own error to any user.
      // doReadlink and makeExecPath check the user first.
      if (!permitted(user)) return error.fail(EACCES);
      if (onlySlashes(cursor)) {
        const bool slash = cursor[0] != '\0' && resolver.fdNSlash != 0;
        return answer(error, slash ? resolver.fdNSlash : answers[C_FD_N], user);
      }
      if (int failure = jailBelowDescriptor(recorded, cursor, resolver.jailFlags, out, size)) return error.fail(failure);
      return 0;
    }
    default:
      // Not emulated, fdinfo and root.
      return unanswered(error, resolver.operation, path, ENOENT);
  }
}

// readlink's answer from a link read on the host, shown as the subject sees it.
SyscallReturn readHostLink(SyscallError error, const char* host, char* buffer, std::size_t size) {
  // The callee takes an int, so a larger size is cut to INT_MAX rather than turned into a negative
  // one.
  return ProcEmulation::readlinkTargetPath(error, host, buffer, static_cast<int>(size > INT_MAX ? INT_MAX : size));
}

// At most size bytes of text, no terminating zero.
SyscallReturn copyLinkText(const char* text, char* buffer, std::size_t size) {
  // A longer text is cut silently and the count of copied bytes returned, as readlink(2) does.
  std::size_t length = std::strlen(text);
  if (length > size) length = size;
  std::memcpy(buffer, text, length);
  return static_cast<SyscallReturn>(length);
}

// readlink below a link whose subject path (relative or absolute) is given: the link the
// jailed path names, or the link an escape symlink there leads to.
SyscallReturn readlinkBelow(SyscallError error, const char* subject, char* buffer, std::size_t size) {
  char jailed[PATH_BYTES];
  // The order matters: the path is jailed first, the escape symlink is then replaced in the same
  // buffer, and only that result is read on the host.
  if (int failure = jail(subject, jailed, sizeof jailed, 1)) return error.fail(failure);
  replaceEscapeSymlink(jailed, sizeof jailed);
  return readHostLink(error, jailed, buffer, size);
}

}  // namespace

SyscallReturn SubjectLinuxProc::doReadlink(pid_t pid, SyscallError error, uid_t user, const char* path, char* buffer,
                                           std::size_t size) {
  // Comes before the name is looked at, so an empty buffer gives EINVAL even for a hidden name.
  if (size == 0) return error.fail(EINVAL);
  const Name name = classify(path);
  if (name.kind == HIDDEN) return error.fail(ENOENT);
  if (name.kind == NOT_EMULATED) return unanswered(error, "SubjectLinuxProc::doReadlink", path, ENOENT);
  // These names are not links, and readlink answers EINVAL for an object that is not one.
  if (name.kind == PROC_ITSELF || name.id == PROC_PATH_PRODUCT_INFO || name.id == PROC_PATH_PID_ATTR ||
      name.id == PROC_PATH_PID_PRODUCT_INFO)
    return error.fail(EINVAL);
  char text[PATH_BYTES];
  switch (name.kind) {
    case CWD:
      if (!permitted(user)) return error.fail(EACCES);
      if (name.alone) return readHostLink(error, path, buffer, size);
      // The dot makes the rest relative to the working directory: cwd/a leaves "/a", which becomes
      // "./a".
      std::snprintf(text, sizeof text, ".%s", name.rest);
      return readlinkBelow(error, text, buffer, size);
    case ROOT:
      if (!permitted(user)) return error.fail(EACCES);
      // The subject's root is shown as "/", never as the host directory behind it.
      if (name.rest[0] != '/') return copyLinkText("/", buffer, size);
      if (std::snprintf(text, sizeof text, "%s%s", worldRootPrefix(), name.rest) >= static_cast<int>(sizeof text))
        return error.fail(ENAMETOOLONG);
      replaceEscapeSymlink(text, sizeof text);
      return readHostLink(error, text, buffer, size);
    case EXE:
      if (!permitted(user)) return error.fail(EACCES);
      // The text comes from programFile, not from the host's exe link.
      programFile(text, sizeof text);
      return ProcEmulation::copyLinkTarget(buffer, text, static_cast<int>(size > INT_MAX ? INT_MAX : size), false);
    case FD: {
      if (name.alone) return readHostLink(error, path, buffer, size);
      if (!permitted(user)) return error.fail(EACCES);
      const char* cursor = name.rest;
      int number = 0;
      const char* recorded = lookUpDescriptor(pid, &cursor, &number);
      // A descriptor without a recorded path (a pipe, a socket): the host's link names it.
      if (recorded == nullptr && number == ENOENT) return readHostLink(error, path, buffer, size);
      if (recorded == nullptr) return error.fail(number);
      if (cursor[0] == '\0') return copyLinkText(recorded, buffer, size);
      if (onlySlashes(cursor)) return readHostLink(error, path, buffer, size);
      // A recorded text that does not start with a slash is no absolute path, so nothing can lie
      // below it.
      if (recorded[0] != '/') return error.fail(ENOTDIR);
      // A doubled slash does no harm: "/d" and "/a" give "/d//a", which names the same file as
      // "/d/a".
      if (std::snprintf(text, sizeof text, "%s/%s", recorded, cursor) >= static_cast<int>(sizeof text))
        return error.fail(ENAMETOOLONG);
      return readlinkBelow(error, text, buffer, size);
    }
    default:
      return readHostLink(error, path, buffer, size);
  }
}

// Uses no table, since a successful answer is the /proc path itself, copied for the caller to
// change into. The descriptor number is not looked up here, so pid goes unused.
SyscallReturn SubjectLinuxProc::doChdir(pid_t, SyscallError error, uid_t user, const char* path, char* out,
                                        std::size_t size) {
  const Name name = classify(path);
  switch (name.kind) {
    case HIDDEN:
      return error.fail(ENOENT);
    case PLAIN_FILE:
    case EXE:
      return error.fail(ENOTDIR);
    case CWD:
    case FD:
    case FDINFO:
      // Holds for these names and for everything below them, because name.alone is not asked.
      if (!permitted(user)) return error.fail(EACCES);
      break;
    case PROC_ITSELF:
    case DIRECTORY:
      break;
    // Reached by root and by names that are not emulated.
    default:
      return unanswered(error, "SubjectLinuxProc::doChdir", path, ENOENT);
  }
  if (int failure = copyPath(path, out, size)) return error.fail(failure);
  return 0;
}

// The resolvers: each answers as its table says.
#define OWN_PROC_RESOLVER(operation, table)                                                                         \
  SyscallReturn SubjectLinuxProc::operation(pid_t pid, SyscallError error, uid_t user, const char* path, char* out, \
                                            std::size_t size) {                                                     \
    return resolve(table, pid, error, user, path, out, size);                                                       \
  }

// The pairing of method and table is all that sets these nine apart; a wrong table would still
// compile.
OWN_PROC_RESOLVER(doUnlink, UNLINK)
OWN_PROC_RESOLVER(doMkdir, MKDIR)
OWN_PROC_RESOLVER(doRmdir, RMDIR)
OWN_PROC_RESOLVER(doMknod, MKNOD)
OWN_PROC_RESOLVER(doNewpathSymlink, SYMLINK)
OWN_PROC_RESOLVER(doOldpathRename, OLD_RENAME)
OWN_PROC_RESOLVER(doNewpathRename, NEW_RENAME)
OWN_PROC_RESOLVER(doOldpathLink, OLD_LINK)
OWN_PROC_RESOLVER(doNewpathLink, NEW_LINK)

#undef OWN_PROC_RESOLVER

SyscallReturn SubjectLinuxProc::makeExecPath(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                             std::size_t size, std::uint32_t* mode) {
  const Name name = classify(path);
  switch (name.kind) {
    case HIDDEN:
      return error.fail(ENOENT);
    case NOT_EMULATED:
      // The path goes out unchanged, so the host's own entry is the one executed.
      boundedStringCopy(out, path, size);
      return 0;
    case EXE:
      if (!name.alone) return error.fail(ENOTDIR);
      programFile(out, size);
      return 0;
    case FD: {
      if (name.alone) return error.fail(EISDIR);
      if (!permitted(user)) return error.fail(EACCES);
      const char* cursor = name.rest;
      int number = 0;
      const char* recorded = lookUpDescriptor(pid, &cursor, &number);
      if (recorded == nullptr) return error.fail(number);
      if (cursor[0] == '\0') {
        // The open descriptor itself is executed.
        *mode = 4;
        // out receives the fd/N path and not the recorded one, in keeping with the mode just set.
        boundedStringCopy(out, path, size);
        return 0;
      }
      if (onlySlashes(cursor)) return error.fail(EISDIR);
      // A buffer of its own is needed because the escape symlink is replaced in place before the
      // result is copied to out.
      char jailed[PATH_BYTES];
      if (int failure = jailBelowDescriptor(recorded, cursor, 1, jailed, sizeof jailed)) return error.fail(failure);
      replaceEscapeSymlink(jailed, sizeof jailed);
      ProcEmulation::copyLinkTarget(out, jailed, static_cast<int>(size > INT_MAX ? INT_MAX : size), true);
      return 0;
    }
    default:
      // Nothing else under /proc can be executed.
      return error.fail(EPERM);
  }
}

SyscallReturn SubjectLinuxProc::canonicaliseSubjectProcPath(pid_t pid, SyscallError error, uid_t user,
                                                            const char* path, char* out, std::size_t size) {
  const Name name = classify(path);
  char text[PATH_BYTES];
  switch (name.kind) {
    case HIDDEN:
      return error.fail(ENOENT);
    case ROOT:
      // Makes the rest absolute: root alone gives "/", root/etc gives "//etc", which jail then
      // places in the world.
      std::snprintf(text, sizeof text, "/%s", name.rest);
      if (int failure = jail(text, out, size, 1)) return error.fail(failure);
      return 0;
    case CWD:
      // The link itself stands for its /proc path, handed back without asking permitted(); only
      // names below it need the user checked.
      if (name.alone) return error.fromErrno(copyPath(path, out, size));
      if (!permitted(user)) return error.fail(EACCES);
      std::snprintf(text, sizeof text, ".%s", name.rest);
      if (int failure = jail(text, out, size, 1)) return error.fail(failure);
      return 0;
    case EXE:
      // Tests rest rather than alone, so exe with a slash after it is refused too; makeExecPath
      // goes by alone.
      if (name.rest[0] != '\0') return error.fail(ENOTDIR);
      if (!permitted(user)) return error.fail(EACCES);
      programFile(out, size);
      return 0;
    case FD: {
      if (name.alone) return error.fromErrno(copyPath(path, out, size));
      const char* cursor = name.rest;
      int number = 0;
      const char* recorded = lookUpDescriptor(pid, &cursor, &number);
      if (recorded == nullptr) return error.fail(number);
      if (!permitted(user)) return error.fail(EACCES);
      // fd/N, with or without slashes after it, stays the /proc path; only a longer path is
      // resolved against the recorded one.
      if (onlySlashes(cursor)) return error.fromErrno(copyPath(path, out, size));
      if (int failure = jailBelowDescriptor(recorded, cursor, 1, out, size)) return error.fail(failure);
      return 0;
    }
    default:
      // The kernel refuses to change the mode of a /proc entry.
      return unanswered(error, "SubjectLinuxProc::canonicaliseSubjectProcPath", path, EPERM);
  }
}
