#include "fuse/syscalls-Slinux/ProcEmulation.h"

#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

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
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/StringCopy.h"

namespace {

enum ProcessKind { OWN_PROCESS, PROCESS_ONE, OTHER_PROCESS };

// The digits at text as a number, text moved behind them; false without digits or with a
// run too long for an id.
bool takeNumber(const char** text, long* value) {
  const char* p = *text;
  long number = 0;
  while (*p >= '0' && *p <= '9') {
    number = number * 10 + (*p - '0');
    if (number > 0x7fffffff) return false;
    ++p;
  }
  if (p == *text) return false;
  *text = p;
  *value = number;
  return true;
}

// Whether the component at text is word, followed by '/' or the end; text moved behind it.
bool takeComponent(const char** text, const char* word) {
  const std::size_t length = std::strlen(word);
  if (std::strncmp(*text, word, length) != 0 || ((*text)[length] != '/' && (*text)[length] != '\0')) return false;
  *text += length;
  return true;
}

// Whether id names a thread of this process.
bool isOwnThread(long id) {
  char task[64];
  std::snprintf(task, sizeof task, "/proc/self/task/%ld", id);
  struct stat status;
  return stat(task, &status) == 0;
}

// A root's text, "/" for the host's root (stored empty).
const char* rootText(int which) {
  const char* text = BaseFuse::getWorldRootRecord(which)->text;
  return text[0] != '\0' ? text : "/";
}

int copyOut(const char* text, char* out, std::size_t size) {
  if (boundedStringCopy(out, text, size) >= size) return -ENAMETOOLONG;
  return 1;
}

// A host path with the base root in front when it lies outside the world (the world's
// escape symlink of the same path stands for it).
int copyInsideWorld(const char* path, char* out, std::size_t size) {
  const BaseFuse::WorldRootRecord* base = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  if (pathUnderMatch(path, base->text, base->length) >= 0) return copyOut(path, out, size);
  if (base->length + std::strlen(path) >= size) return -ENAMETOOLONG;
  std::memcpy(out, base->text, base->length);
  std::strcpy(out + base->length, path);
  return 1;
}

int ownLink(ThreadContext* context, const char* name, bool last, char* out, std::size_t size) {
  if (takeComponent(&name, "root") && *name == '\0')
    return copyOut(rootText(BaseFuse::CHROOT_WORLD_ROOT), out, size);
  if (takeComponent(&name, "exe") && *name == '\0') {
    if (!last) return -ENOTDIR;
    const Fuse* fuse = static_cast<const Fuse*>(theFuse);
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
  if (takeComponent(&name, "fd") && *name == '/' && (++name, takeNumber(&name, &fd)) && *name == '\0') {
    if (context == nullptr && theThreadManager != nullptr)
      context = theThreadManager->findContext(static_cast<std::uint32_t>(syscall(SYS_gettid)));
    if (context == nullptr) return 0;
    const std::unique_ptr<char[]> recorded(copyRecordedPath(context, static_cast<int>(fd)));
    if (recorded == nullptr) return -ENOENT;
    // As the last component the host's link reopens the open file.
    if (last) return 0;
    if (recorded[0] != '/') return -ENOTDIR;
    return copyOut(recorded.get(), out, size);
  }
  return 0;
}

bool isLinkName(const char* name) {
  const char* p = name;
  if (takeComponent(&p, "root") || takeComponent(&p, "cwd") || takeComponent(&p, "exe")) return *p == '\0';
  long fd;
  p = name;
  return takeComponent(&p, "fd") && *p == '/' && (++p, takeNumber(&p, &fd)) && *p == '\0';
}

}  // namespace

int ProcEmulation::procLinkTargetPath(const char* path, bool last, char* out, std::size_t size) {
  return getProcLinkHostPath(nullptr, path, last, out, size);
}

int ProcEmulation::getProcLinkHostPath(ThreadContext* context, const char* path, bool last, char* out,
                                       std::size_t size) {
  char text[4096];
  if (boundedStringCopy(text, path, sizeof text) >= sizeof text) return 0;
  std::size_t length = reducePathSlashRuns(text);
  while (length > 1 && text[length - 1] == '/') text[--length] = '\0';
  const char* p = text;
  if (!takeComponent(&p, "/proc") || *p != '/') return 0;
  ++p;

  ProcessKind kind;
  long id;
  if (takeComponent(&p, "self") || takeComponent(&p, "thread-self")) {
    kind = OWN_PROCESS;
  } else if (takeNumber(&p, &id) && (*p == '/' || *p == '\0')) {
    kind = id == getpid() || isOwnThread(id) ? OWN_PROCESS : id == 1 ? PROCESS_ONE : OTHER_PROCESS;
  } else {
    return 0;
  }
  if (*p != '/') return 0;
  ++p;
  // A thread's directory of the process has the same links.
  const char* task = p;
  if (takeComponent(&task, "task") && *task == '/') {
    ++task;
    if (!takeNumber(&task, &id) || *task != '/') return 0;
    if (kind == OWN_PROCESS && !isOwnThread(id)) return 0;
    p = task + 1;
  }
  if (!isLinkName(p)) return 0;

  if (kind == OTHER_PROCESS) return -EACCES;
  if (kind == PROCESS_ONE) {
    const char* name = p;
    if (!(takeComponent(&name, "root") || takeComponent(&name, "cwd")) || geteuid() != 0) return -EACCES;
    return copyOut(rootText(BaseFuse::BASE_WORLD_ROOT), out, size);
  }
  return ownLink(context, p, last, out, size);
}
