/*
 * Decides where the links of a /proc process directory (cwd, root, exe, fd/<n>) lead, so that they
 * name places in the subject's world. There are two entrances: getProcLinkHostPath gives the host
 * path for an operation on a /proc path, and procLinkTargetPath answers the path jail while it
 * resolves one. The second settles this process's links through ownLink and passes other processes
 * to the first, which may ask their translator. Both rely on the world root records, the program
 * path in theFuse and the recorded descriptor paths. Errors are positive numbers behind a flag in
 * the first and negative return values in the second.
 */
#include "fuse/syscalls-Slinux/ProcEmulation.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/JailedPaths.h"
#include "fuse/common/PathText.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StaticLock.h"
#include "utilities/common/StringCopy.h"

namespace {

// The digits at text as a number, text moved behind them; false without digits or with a
// run too long for an id.
bool takeNumber(const char** text, long* value) {
  const char* p = *text;
  long number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    // Tested after each digit, so a long run stops before number can overflow: 2147483647 is
    // taken, 2147483648 is not.
    if (number > 0x7fffffff) return false;
    ++p;
  }
  // No digit was read. text and value are still untouched, so the caller can try another reading.
  if (p == *text) return false;
  *text = p;
  *value = number;
  return true;
}

// Whether the component at text is word, followed by '/' or the end; text moved behind it.
bool takeComponent(const char** text, const char* word) {
  const std::size_t length = std::strlen(word);
  // The character behind the word is tested as well, so "root" matches "root" and "root/etc" but
  // not "rootfs".
  if (std::strncmp(*text, word, length) != 0 || ((*text)[length] != '/' && (*text)[length] != '\0')) return false;
  *text += length;
  return true;
}

// Whether id names a thread of this process.
bool isOwnThread(long id) {
  char task[64];
  std::snprintf(task, sizeof task, "/proc/self/task/%ld", id);
  struct stat status;
  // The host lists the threads of the calling process under /proc/self/task, so an entry there
  // proves that the id is one of them.
  return stat(task, &status) == 0;
}

// A root's text, "/" for the host's root (stored empty).
const char* rootText(int which) {
  const char* text = BaseFuse::getWorldRootRecord(which)->text;
  return text[0] != '\0' ? text : "/";
}

int copyOut(const char* text, char* out, std::size_t size) {
  // A result of size or more means that text and its zero byte did not fit. 1 is the answer
  // procLinkTargetPath gives for a target in out.
  if (boundedStringCopy(out, text, size) >= size) return -ENAMETOOLONG;
  return 1;
}

// A host path with the base root in front when it lies outside the world (the world's
// escape symlink of the same path stands for it).
int copyInsideWorld(const char* path, char* out, std::size_t size) {
  const BaseFuse::WorldRootRecord* base = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  if (pathUnderMatch(path, base->text, base->length) >= 0) return copyOut(path, out, size);
  // Equality is refused too, because the zero byte needs a place. With a base of "/w",
  // "/usr/bin/p" becomes "/w/usr/bin/p".
  if (base->length + std::strlen(path) >= size) return -ENAMETOOLONG;
  std::memcpy(out, base->text, base->length);
  std::strcpy(out + base->length, path);
  return 1;
}

// name must have passed isLinkName. A test that does not match leaves name where it was, so the
// next one starts from the same text.
int ownLink(ThreadContext* context, const char* name, bool last, char* out, std::size_t size) {
  if (takeComponent(&name, "root") && *name == '\0')
    return copyOut(rootText(BaseFuse::CHROOT_WORLD_ROOT), out, size);
  if (takeComponent(&name, "exe") && *name == '\0') {
    // The program is a file, so a path that goes on below exe cannot resolve.
    if (!last) return -ENOTDIR;
    const Fuse* fuse = static_cast<const Fuse*>(theFuse);
    // Without an absolute program path there is nothing to show, and 0 leaves the answer to the
    // host's link.
    if (fuse == nullptr || fuse->programPath == nullptr || fuse->programPath[0] != '/') return 0;
    return copyInsideWorld(fuse->programPath, out, size);
  }
  if (takeComponent(&name, "cwd") && *name == '\0') {
    // The host's link of this process names the working directory already.
    if (last) return 0;
    char directory[4096];
    int failure = 0;
    if (getHostWorkingDirectory(directory, sizeof directory, &failure) == nullptr) return -failure;
    return copyInsideWorld(directory, out, size);
  }
  long fd;
  // The comma steps over the slash before the number is read: "fd/3" gives 3, while "fd/" and
  // "fd/3x" fail.
  if (takeComponent(&name, "fd") && *name == '/' && (++name, takeNumber(&name, &fd)) && *name == '\0') {
    // procLinkTargetPath passes no context, so the calling thread's is looked up by its host
    // thread id.
    if (context == nullptr && theThreadManager != nullptr)
      context = theThreadManager->findContext(static_cast<std::uint32_t>(hostCall(SYS_gettid)));
    if (context == nullptr) return 0;
    // The copy belongs to this function and is freed on each return below.
    const std::unique_ptr<char[]> recorded(copyRecordedPath(context, static_cast<int>(fd)));
    if (recorded == nullptr) return -ENOENT;
    // As the last component the host's link reopens the open file.
    if (last) return 0;
    // A recorded name that does not start with '/' is no directory to go on from.
    if (recorded[0] != '/') return -ENOTDIR;
    return copyOut(recorded.get(), out, size);
  }
  return 0;
}

bool isLinkName(const char* name) {
  const char* p = name;
  // A matching word settles the answer here: "root" is a link name, "root/etc" is not.
  if (takeComponent(&p, "root") || takeComponent(&p, "cwd") || takeComponent(&p, "exe")) return *p == '\0';
  long fd;
  p = name;
  return takeComponent(&p, "fd") && *p == '/' && (++p, takeNumber(&p, &fd)) && *p == '\0';
}

bool copyBounded(const char* text, char* out, std::size_t size) { return boundedStringCopy(out, text, size) < size; }

// The rest of a link's path (from its slash) jailed into out; false with the error set.
bool jailRest(const char* rest, BaseFuse::CanonicaliseFlags flags, char* out, std::size_t size, std::uint64_t* error,
              std::uint8_t* errorFlag) {
  // jailSubjectPath gives 0 for success and otherwise a positive errno value, which is stored
  // without a change of sign.
  if (int failure = BaseFuse::jailSubjectPath(rest, out, size, flags, nullptr)) {
    *error = static_cast<std::uint64_t>(failure);
    *errorFlag = 1;
    return false;
  }
  return true;
}

// Returns false in every case, so callers can write "copy or refuse" as one expression and return
// its value.
bool refuse(int number, std::uint64_t* error, std::uint8_t* errorFlag) {
  *error = static_cast<std::uint64_t>(number);
  *errorFlag = 1;
  return false;
}

bool onlySlashes(const char* text) {
  while (*text == '/') ++text;
  // Empty text counts as well, so a link with or without trailing slashes is treated as the last
  // component.
  return *text == '\0';
}

// Whether text begins with the link name word followed by '/' or the end; *rest moved behind it.
bool linkName(const char* text, const char* word, const char** rest) {
  const std::size_t length = std::strlen(word);
  // word carries its leading slash here: "/cwd/a" with "/cwd" leaves rest at "/a". Without a match
  // rest is not set, so read it only after true.
  if (std::strncmp(text, word, length) != 0 || (text[length] != '/' && text[length] != '\0')) return false;
  *rest = text + length;
  return true;
}

}  // namespace

bool ProcEmulation::getProcLinkHostPath(ThreadContext* context, ProcessInformation* process, std::uint64_t* error,
                                        std::uint8_t* errorFlag, const char* path, char* out, std::size_t size) {
  *errorFlag = 0;
  std::uint32_t length = 0;
  if (std::strncmp(path, "/proc/", 6) != 0 || parseProcPid(path, &length, nullptr) == 0) return false;
  // Skips "/proc/" and the pid component: "/proc/42/cwd/a" leaves name at "/cwd/a".
  const char* name = path + 6 + length;
  const char* rest = nullptr;
  // Must come before the tests below, which choose the rules by process->kind.
  process->determineProcessKind();
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const char* rootPath = root->text[0] != '\0' ? root->text : "/";

  if (process->kind == ProcessInformation::INIT_PROCESS) {
    // For process 1 only these two links are handled, and both lead to the base world root. Other
    // names return with the flag clear, which means "no link handled here".
    if (!linkName(name, "/cwd", &rest) && !linkName(name, "/root", &rest)) return false;
    if (geteuid() != 0) return refuse(EACCES, error, errorFlag);
    if (*rest == '\0') return copyBounded(rootPath, out, size) || refuse(ENAMETOOLONG, error, errorFlag);
    return jailRest(rest, BaseFuse::CANONICALISE_FOLLOW_ALL, out, size, error, errorFlag);
  }

  if (process->kind == ProcessInformation::THIS_PROCESS) {
    const bool cwd = linkName(name, "/cwd", &rest);
    const bool rootLink = !cwd && linkName(name, "/root", &rest);
    const bool fd = !cwd && !rootLink && linkName(name, "/fd", &rest);
    const bool exe = !cwd && !rootLink && !fd && linkName(name, "/exe", &rest);
    // The kernel never refuses a process its own links, whatever user it runs as now.
    if (!cwd && !rootLink && !fd && !exe) return false;
    if (cwd) {
      // The /proc path itself is handed back, so the operation goes through the host's cwd link.
      if (onlySlashes(rest)) return copyBounded(path, out, size) || refuse(ENAMETOOLONG, error, errorFlag);
      // Below cwd: from the working directory.
      char relative[4096];
      // The leading dot makes the path relative: "/a/b" becomes "./a/b", which is then resolved
      // from the working directory instead of the root.
      std::snprintf(relative, sizeof relative, ".%s", rest);
      return jailRest(relative, BaseFuse::CANONICALISE_FOLLOW_ALL, out, size, error, errorFlag);
    }
    if (rootLink) {
      if (*rest == '\0') return copyBounded(rootPath, out, size) || refuse(ENAMETOOLONG, error, errorFlag);
      return jailRest(rest, BaseFuse::CANONICALISE_FOLLOW_ALL, out, size, error, errorFlag);
    }
    if (fd) {
      // The bare fd directory is no link, so the flag stays clear.
      if (*rest == '\0') return false;
      const char* cursor = rest;
      // Moves cursor behind the number and sets the error itself, so a null result needs no refuse
      // here.
      const char* recorded = getFdLinkPath(process->pid, &cursor, errorFlag, error);
      if (recorded == nullptr) return false;
      if (onlySlashes(cursor)) return copyBounded(path, out, size) || refuse(ENAMETOOLONG, error, errorFlag);
      char joined[4096];
      // cursor still begins with its slash, so "/tmp/d" and "/x" join as "/tmp/d//x". A result
      // that would be cut off is refused rather than used.
      if (std::snprintf(joined, sizeof joined, "%s/%s", recorded, cursor) >= static_cast<int>(sizeof joined))
        return refuse(ENAMETOOLONG, error, errorFlag);
      if (!jailRest(joined, BaseFuse::CANONICALISE_FOLLOW_PARENTS, out, size, error, errorFlag)) return false;
      char escaped[4096];
      // When the jailed path is itself an escape symlink, the path it stands for replaces it in
      // out.
      if (readEscapeSymlink(nullptr, out, escaped, sizeof escaped, nullptr) > 0) copyBounded(escaped, out, size);
      return true;
    }
    const Fuse* fuse = static_cast<const Fuse*>(theFuse);
    const char* program = fuse != nullptr && fuse->programPath != nullptr ? fuse->programPath : "";
    const long prefix = BaseFuse::worldRootPrefixLength(program, root);
    // The prefix has to end at a component boundary: with a root of "/w", "/w/bin/p" is returned
    // as it is, but "/work/p" is not taken as inside.
    if (prefix >= 0 && (program[prefix] == '\0' || program[prefix] == '/'))
      return copyBounded(program, out, size) || refuse(ENAMETOOLONG, error, errorFlag);
    // A program outside the world gets the base root in front, as copyInsideWorld does for
    // ownLink.
    if (std::snprintf(out, size, "%s/%s", root->text, program) >= static_cast<int>(size))
      return refuse(ENAMETOOLONG, error, errorFlag);
    return true;
  }

  if (process->kind == ProcessInformation::OTHER_PROCESS) {
    // Its cwd and mapped base are the host's; its root and program only its translator knows.
    if (std::strcmp(name, "/mapped_base") == 0 || linkName(name, "/cwd", &rest))
      return copyBounded(path, out, size) || refuse(ENAMETOOLONG, error, errorFlag);
    const bool rootLink = linkName(name, "/root", &rest);
    if (!rootLink && std::strcmp(name, "/exe") != 0) return false;
    // Needed before state is read below. Only a running or sleeping process is asked; in any other
    // state the link is refused with EACCES.
    process->ensureStatusRead();
    if (process->state != ProcessInformation::RUNNING && process->state != ProcessInformation::SLEEPING)
      return refuse(EACCES, error, errorFlag);
    ProcPathRequest request;
    // For the bare root link the peer is asked about "/", otherwise about the part below it. An
    // exe request carries no path at all.
    request.path = rootLink && *rest != '\0' ? rest : "/";
    ProcPeerAnswer answer;
    if (!ProcPeerExchange::ask(context, process, rootLink ? PROC_REQ_CANONICALISE : PROC_REQ_EXE_PATH,
                               rootLink ? &request : nullptr, 0, &answer))
      return refuse(EACCES, error, errorFlag);
    if (answer.error) return refuse(answer.result, error, errorFlag);
    // The answer is a path with its zero byte.
    const auto end = std::find(answer.payload.begin(), answer.payload.end(), 0);
    // The zero byte must be found before the payload is used as a C string below. An empty path is
    // refused as well.
    if (end == answer.payload.end() || end == answer.payload.begin()) return refuse(EIO, error, errorFlag);
    return copyBounded(reinterpret_cast<const char*>(answer.payload.data()), out, size) ||
           refuse(ENAMETOOLONG, error, errorFlag);
  }
  return false;
}

const char* ProcEmulation::getFdLinkPath(pid_t pid, const char** cursor, std::uint8_t* errorFlag,
                                         std::uint64_t* error) {
  *errorFlag = 0;
  const char* text = *cursor;
  const char* digits = text + 1;
  const char* end = digits;
  while (*end >= '0' && *end <= '9') ++end;
  // Accepts "/3" and "/3/x" but not "/", "/3x" or a number of more than nine digits, so the
  // conversion below always fits an int.
  if (text[0] != '/' || end == digits || (*end != '\0' && *end != '/') || end - digits > 9) {
    refuse(ENOENT, error, errorFlag);
    return nullptr;
  }
  const int fd = static_cast<int>(std::strtol(digits, nullptr, 10));
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char one;
  // Only success matters, so one byte of room is enough: a closed descriptor fails here with the
  // host's errno.
  if (readlink(link, &one, 1) < 0) {
    refuse(errno, error, errorFlag);
    return nullptr;
  }
  // The listener, serving another translator, has no subject thread's context.
  ThreadContext* caller = getCallingContext();
  ThreadContext* owner =
      theThreadManager != nullptr ? theThreadManager->findContext(static_cast<std::uint32_t>(pid)) : nullptr;
  if (owner == nullptr && caller != nullptr && caller->isListenerThread == 0) owner = caller;
  const char* recorded = nullptr;
  if (owner != nullptr) {
    SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(owner);
    // The table is the owner's, but the lock is taken and released in the name of the calling
    // thread, which may be null.
    acquireStaticLockOptionalContext(&table->tableLock, caller);
    if (SubjectFileDescriptor* entry = table->entryOf(fd)) {
      // A path not marked as fixed is brought up to date first, while the lock keeps the entry
      // stable.
      if (!entry->pathIsFixed && entry->path != nullptr) tryUpdateCachedPath(fd, &entry->path);
      recorded = entry->path;
    }
    releaseStaticLockOptionalContext(&table->tableLock, caller);
  }
  if (recorded == nullptr) {
    refuse(ENOENT, error, errorFlag);
    return nullptr;
  }
  *cursor = end;
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const long prefix = BaseFuse::worldRootPrefixLength(recorded, root);
  // With a root of "/w", "/w/tmp" is returned as "/tmp" and "/w" itself as empty text. The result
  // points into the recorded path, so the caller must not free it.
  if (prefix > 0 && (recorded[prefix] == '\0' || recorded[prefix] == '/')) return recorded + prefix;
  return recorded;
}

int ProcEmulation::procLinkTargetPath(const char* path, bool last, char* out, std::size_t size) {
  char text[4096];
  if (boundedStringCopy(text, path, sizeof text) >= sizeof text) return 0;
  // Repeated and trailing slashes go first, so that "/proc//self/root/" is compared as
  // "/proc/self/root".
  std::size_t length = reducePathSlashRuns(text);
  while (length > 1 && text[length - 1] == '/') text[--length] = '\0';
  const char* p = text;
  if (!takeComponent(&p, "/proc") || *p != '/') return 0;
  ++p;

  bool own;
  // Stays in force for "self" and "thread-self"; a numeric component overwrites it.
  long id = getpid();
  if (takeComponent(&p, "self") || takeComponent(&p, "thread-self")) {
    own = true;
  } else if (takeNumber(&p, &id) && (*p == '/' || *p == '\0')) {
    // A thread id of this process counts as its own too, not only the process id.
    own = id == getpid() || isOwnThread(id);
  } else {
    return 0;
  }
  if (*p != '/') return 0;
  ++p;
  // A thread's directory of the process has the same links.
  const char* task = p;
  long thread;
  if (takeComponent(&task, "task") && *task == '/') {
    ++task;
    if (!takeNumber(&task, &thread) || *task != '/') return 0;
    // A thread that is not this process's has no such directory, so the path is left to the host.
    if (own && !isOwnThread(thread)) return 0;
    // "task/43/fd/3" goes on as "fd/3". For another process the path built below therefore names
    // the process directory, without the task part.
    p = task + 1;
  }
  if (!isLinkName(p)) return 0;
  if (own) return ownLink(nullptr, p, last, out, size);

  // Another process: answered as the /proc descriptors ask; a path left as it is goes to
  // the host's link.
  char link[4096];
  // Built from the parsed id and link name, so the comparison at the end is not upset by extra
  // slashes in the caller's path.
  if (std::snprintf(link, sizeof link, "/proc/%ld/%s", id, p) >= static_cast<int>(sizeof link)) return -ENAMETOOLONG;
  ThreadContext* context =
      theThreadManager != nullptr ? theThreadManager->findContext(static_cast<std::uint32_t>(hostCall(SYS_gettid))) : nullptr;
  // A thread without a known context passes 0 as the relation.
  ProcessInformation process(static_cast<std::int32_t>(id),
                             context != nullptr ? static_cast<std::int32_t>(context->processRelation) : 0);
  std::uint64_t error = 0;
  std::uint8_t errorFlag = 0;
  // A set flag turns the positive error into a negative return value; a clear one means no link
  // handled there, hence 0.
  if (!getProcLinkHostPath(context, &process, &error, &errorFlag, link, out, size))
    return errorFlag != 0 ? -static_cast<int>(error) : 0;
  // An unchanged path, as for another process's cwd, means the host's link already gives the right
  // answer. Returning 1 would send the resolver back to the same link.
  return std::strcmp(out, link) == 0 ? 0 : 1;
}
