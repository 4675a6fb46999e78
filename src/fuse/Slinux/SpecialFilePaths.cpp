// The path tests of the special-file types. Each looks only at what follows the first L
// characters of a target path, L being the length of world root 0: the subject's view of
// the path below the x86 world root. A path shorter than that matches nothing, and no
// test reads past a path's end.
#include <cstring>

#include "fuse/Slinux/ProcPaths.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/vocabulary/ProcessEmulationSwitches.h"

namespace {

// The subject part of a target path, or null when the path is shorter than world root 0.
const char* subjectPart(const char* path) {
  std::size_t rootLength = BaseFuse::getWorldRootLength(0);
  if (strnlen(path, rootLength) < rootLength) return nullptr;
  return path + rootLength;
}

bool subjectPathEquals(const char* path, const char* text) {
  const char* part = subjectPart(path);
  return part != nullptr && std::strcmp(part, text) == 0;
}

bool subjectPathBeginsWith(const char* path, const char* prefix) {
  const char* part = subjectPart(path);
  return part != nullptr && std::strncmp(part, prefix, std::strlen(prefix)) == 0;
}

// "/proc" itself or a path below it.
bool isProcPath(const char* path) { return subjectPathEquals(path, "/proc") || subjectPathBeginsWith(path, "/proc/"); }

}  // namespace

bool ProcKmsgFileDescriptor::matchesPath(const char* path) { return subjectPathEquals(path, "/proc/kmsg"); }

bool DevLogFileDescriptor::matchesPath(const char* path) { return subjectPathEquals(path, "/dev/log"); }

bool UsbFileDescriptor::matchesPath(const char* path) {
  if (subjectPathBeginsWith(path, "/proc/bus/usb/")) return !subjectPathEquals(path, "/proc/bus/usb/devices");
  return subjectPathBeginsWith(path, "/dev/bus/usb/");
}

bool ProcMemFileDescriptor::matchesPath(const char* path) {
  if (!subjectPathBeginsWith(path, "/proc/")) return false;
  return processOfPath(subjectPart(path), nullptr);
}

bool ProcMemFileDescriptor::processOfPath(const char* subject, std::uint32_t* pid) {
  std::uint32_t length = 0;
  if (std::strncmp(subject, "/proc/", 6) != 0 || parseProcPid(subject, &length, pid) != 1) return false;
  const char* rest = subject + 6 + length;
  if (std::strcmp(rest, "/mem") == 0) return true;
  // The task form: /proc/<pid>/task/<tid>/mem names the same memory, through the thread.
  if (std::strncmp(rest, "/task/", 6) != 0) return false;
  rest += 6;
  std::uint32_t tid = 0;
  const char* digits = rest;
  while (*rest >= '0' && *rest <= '9' && rest - digits < 10) tid = tid * 10 + static_cast<std::uint32_t>(*rest++ - '0');
  if (rest == digits || std::strcmp(rest, "/mem") != 0) return false;
  if (pid != nullptr) *pid = tid;
  return true;
}

bool ProcFileDescriptor::matchesPath(const char* path) {
  if (!isProcPath(path)) return false;
  char thread[4096];
  const char* subject = threadSelfPath(subjectPart(path), thread, sizeof thread) ? thread : subjectPart(path);
  return classifyProcPath(subject, nullptr) != PROC_PATH_NOT_EMULATED;
}

bool ProcSimpleFileDescriptor::matchesPath(const char* path) { return isProcPath(path); }

bool UtmpFileDescriptor::matchesPath(const char* path) {
  if (!subjectPathBeginsWith(path, "/var/")) return false;
  const char* rest = subjectPart(path) + 5;
  return std::strcmp(rest, "run/utmp") == 0 || std::strcmp(rest, "log/wtmp") == 0;
}

bool InvalidFileDescriptor::matchesPath(const char*) { return false; }

bool InotifyFileDescriptor::matchesPath(const char*) { return false; }

bool PasswdFileDescriptor::matchesPath(const char* path) {
  return MERGE_PASSWD_FILES && subjectPathEquals(path, "/etc/passwd");
}

bool GroupFileDescriptor::matchesPath(const char* path) { return MERGE_PASSWD_FILES && subjectPathEquals(path, "/etc/group"); }

bool ShadowFileDescriptor::matchesPath(const char* path) {
  return MERGE_PASSWD_FILES && subjectPathEquals(path, "/etc/shadow");
}

bool GroupShadowFileDescriptor::matchesPath(const char* path) {
  return MERGE_PASSWD_FILES && subjectPathEquals(path, "/etc/gshadow");
}

bool ResolvConfFileDescriptor::matchesPath(const char* path) {
  return !HAVE_SEPARATE_RESOLV_CONF_FILES && subjectPathEquals(path, resolvConfPath);
}

bool DevInitctlFileDescriptor::matchesPath(const char* path) { return subjectPathEquals(path, "/dev/initctl"); }

bool EventFileDescriptor::matchesPath(const char*) { return false; }

bool TimerFileDescriptor::matchesPath(const char*) { return false; }

bool SignalFileDescriptor::matchesPath(const char*) { return false; }
