/*
 * Sorts a /proc name into the class that decides how it is answered, and builds the host paths
 * such answers need. The classification hands on the text behind the matched name; from there a
 * descriptor number can be looked up and what follows it joined to the recorded path and jailed.
 * The copying and jailing helpers write into the caller's buffer and return 0 or an errno value.
 */
#include "fuse/syscalls-Slinux/OwnProcNames.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "fuse/Slinux/FileManagement.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"
#include "utilities/common/StringCopy.h"

namespace {

// The effective user id the translator started with.
const uid_t startupEffectiveUid = geteuid();

}  // namespace

namespace ownproc {

// An empty text counts as well: "" and "//" give true, "/a" gives false.
bool onlySlashes(const char* text) {
  while (*text == '/') ++text;
  return *text == '\0';
}

Name classify(const char* path) {
  const char* rest = nullptr;
  const ProcPathId id = classifyProcPath(path, &rest);
  // Starts as a plain file with nothing behind it, so the early returns below have only the kind
  // to set.
  Name name{id, PLAIN_FILE, "", true};
  switch (id) {
    case PROC_PATH_HIDDEN:
      name.kind = HIDDEN;
      return name;
    case PROC_PATH_NOT_EMULATED:
      name.kind = NOT_EMULATED;
      return name;
    case PROC_PATH_ROOT:
      name.kind = PROC_ITSELF;
      return name;
    case PROC_PATH_SYS_FS:
    case PROC_PATH_SYS_KERNEL_OSRELEASE:
      // Matched whole: nothing follows.
      name.kind = id == PROC_PATH_SYS_FS ? DIRECTORY : PLAIN_FILE;
      return name;
    case PROC_PATH_NET:
    case PROC_PATH_PID:
    case PROC_PATH_PID_ATTR:
    case PROC_PATH_PID_NET:
    case PROC_PATH_PID_TASK:
    case PROC_PATH_PID_TASK_TID:
      name.kind = DIRECTORY;
      break;
    case PROC_PATH_PID_CWD:
      name.kind = CWD;
      break;
    case PROC_PATH_PID_EXE:
      name.kind = EXE;
      break;
    case PROC_PATH_PID_FD:
      name.kind = FD;
      break;
    case PROC_PATH_PID_FDINFO:
      name.kind = FDINFO;
      break;
    case PROC_PATH_PID_ROOT:
      name.kind = ROOT;
      break;
    // Ids without a case of their own stay PLAIN_FILE but still get their rest below.
    default:
      break;
  }
  // The fdinfo file of one descriptor is matched to the end.
  name.rest = rest != nullptr && id != PROC_PATH_PID_FDINFO_FD ? rest : "";
  name.alone = onlySlashes(name.rest);
  return name;
}

// The current effective user is asked for anew at each call, so a later change of user counts at
// once.
bool permitted(uid_t user) { return user == 0 || user == startupEffectiveUid || user == geteuid(); }

const char* worldRoot() {
  const char* text = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT)->text;
  return text[0] != '\0' ? text : "/";
}

const char* worldRootPrefix() { return BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT)->text; }

void programFile(char* out, std::size_t size) {
  const Fuse* fuse = static_cast<const Fuse*>(theFuse);
  const char* program = fuse != nullptr && fuse->programPath != nullptr ? fuse->programPath : "";
  const BaseFuse::WorldRootRecord* root = BaseFuse::getWorldRootRecord(BaseFuse::BASE_WORLD_ROOT);
  const long prefix = BaseFuse::worldRootPrefixLength(program, root);
  // The prefix must end at a component boundary: with the root "/w", "/w/bin/a" is taken as it is,
  // while "/work/a" gets the root put in front.
  if (prefix >= 0 && (program[prefix] == '\0' || program[prefix] == '/'))
    std::snprintf(out, size, "%s", program);
  else
    std::snprintf(out, size, "%s/%s", root->text, program);
}

int copyPath(const char* text, char* out, std::size_t size) {
  return boundedStringCopy(out, text, size) < size ? 0 : ENAMETOOLONG;
}

int jail(const char* subject, char* out, std::size_t size, int flags) {
  return BaseFuse::jailSubjectPath(subject, out, size, static_cast<BaseFuse::CanonicaliseFlags>(flags), nullptr);
}

int jailBelowDescriptor(const char* recorded, const char* rest, int flags, char* out, std::size_t size) {
  if (recorded[0] != '/') return ENOTDIR;
  char joined[4096];
  // snprintf returns the length it wanted to write, so a value equal to the buffer size already
  // means a cut path.
  if (std::snprintf(joined, sizeof joined, "%s/%s", recorded, rest) >= static_cast<int>(sizeof joined))
    return ENAMETOOLONG;
  return jail(joined, out, size, flags);
}

void replaceEscapeSymlink(char* out, std::size_t size) {
  char escaped[4096];
  if (readEscapeSymlink(nullptr, out, escaped, sizeof escaped, nullptr) > 0) boundedStringCopy(out, escaped, size);
}

const char* lookUpDescriptor(pid_t pid, const char** cursor, int* number) {
  std::uint8_t flag = 0;
  std::uint64_t error = 0;
  const char* recorded = ProcEmulation::getFdLinkPath(pid, cursor, &flag, &error);
  *number = flag != 0 ? static_cast<int>(error) : 0;
  // A null path without an errno becomes ENOENT, so a null result comes with a nonzero number.
  if (recorded == nullptr && *number == 0) *number = ENOENT;
  return recorded;
}

SyscallReturn unanswered(SyscallError error, const char* operation, const char* path, int number) {
  ProcEmulation::unimplementedProcCase(operation, path);
  return error.fail(number);
}

}  // namespace ownproc
