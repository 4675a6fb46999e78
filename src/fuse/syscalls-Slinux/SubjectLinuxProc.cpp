#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "fuse/Slinux/ProcPaths.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"

namespace {

// The program file: its host path when it lies in world root 0, else below the root.
void programFile(char* out, std::size_t size) {
  const Fuse* fuse = static_cast<const Fuse*>(theFuse);
  const char* program = fuse != nullptr && fuse->programPath != nullptr ? fuse->programPath : "";
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const long prefix = BaseFuse::worldRootPrefixLength(program, root);
  if (prefix >= 0 && (program[prefix] == '\0' || program[prefix] == '/'))
    std::snprintf(out, size, "%s", program);
  else
    std::snprintf(out, size, "%s/%s", root->text, program);
}

}  // namespace

SyscallReturn SubjectLinuxProc::doOpen(pid_t pid, SyscallError error, uid_t, const char* path, char** data) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (procContentKind(id) != PROC_CONTENTS_AT_OPEN) return -1;
  if (data == nullptr) return 0;
  int length = 0;
  char* contents = ProcEmulation::getProcData(pid, true, path, id, &length);
  if (contents == nullptr) return error.fail(length);
  *data = contents;
  return length;
}

SyscallReturn SubjectLinuxProc::doPread(pid_t pid, SyscallError error, uid_t, const char* path, void* buffer,
                                        std::size_t count, off_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  const ProcPathId id = classifyProcPath(path, nullptr);
  const ProcContentKind kind = procContentKind(id);
  if (kind == PROC_CONTENTS_PER_READ || kind == PROC_CONTENTS_AT_OPEN) {
    int length = 0;
    std::unique_ptr<char[]> contents(ProcEmulation::getProcData(pid, true, path, id, &length));
    if (contents == nullptr) return error.fail(length);
    if (offset >= length) return 0;
    std::size_t part = static_cast<std::size_t>(length - offset);
    if (part > count) part = count;
    std::memcpy(buffer, contents.get() + offset, part);
    return static_cast<SyscallReturn>(part);
  }
  switch (id) {
    case PROC_PATH_PID_ATTR_CURRENT:
    case PROC_PATH_PID_ATTR_EXEC:
    case PROC_PATH_PID_ATTR_PREV:
    case PROC_PATH_PID_FD:
      return ProcEmulation::preadTargetFile(error, path, reinterpret_cast<std::uint64_t>(buffer), count, offset);
    case PROC_PATH_PID_EXE: {
      char program[8192];
      programFile(program, sizeof program);
      return ProcEmulation::preadTargetFile(error, program, reinterpret_cast<std::uint64_t>(buffer), count, offset);
    }
    case PROC_PATH_PID_CWD:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_ROOT:
      return error.fail(EISDIR);
    case PROC_PATH_HIDDEN:
      return error.fail(ENOENT);
    default:
      if (kind == PROC_FAKE_LISTING) return error.fail(EISDIR);
      ProcEmulation::unimplementedProcCase("SubjectLinuxProc::doPread", path);
      return error.fail(ENOENT);
  }
}

SyscallReturn SubjectLinuxProc::doGenericGetdents(pid_t pid, SyscallError error, uid_t, const char* path, int fd,
                                                  void* buffer, unsigned int count, bool is64) {
  const ProcPathId id = classifyProcPath(path, nullptr);
  if (procContentKind(id) == PROC_FAKE_LISTING) {
    const int room = static_cast<int>(count > 0x7fffffffu ? 0x7fffffffu : count);
    return is64 ? ProcEmulation::fillFakeDirents64(pid, error, id, fd, buffer, room)
                : ProcEmulation::fillFakeDirents(pid, error, id, fd, buffer, room);
  }
  if (id == PROC_PATH_PID_CWD || id == PROC_PATH_PID_ROOT)
    return error.fromHost(syscall(is64 ? SYS_getdents64 : SYS_getdents, fd, buffer, count));
  return error.fail(id == PROC_PATH_HIDDEN ? ENOENT : ENOTDIR);
}
