/*
 * Classifies a process id as init, this process or another one, and finds its run state, using the
 * proc directory and tgkill probes with signal 0. Determining the kind first probes for the id's
 * thread group, then compares that group with the caller's own or looks for a thread context. The
 * state is filled in as a by-product when the probe has to read the status file, and otherwise on
 * the first request for it. Both results stay in the object, so it describes one moment and does
 * not follow later changes.
 */
#include "fuse/syscalls-Slinux/ProcessInformation.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fuse/common/BaseFuse.h"
#include "fuse/common/Fuse.h"
#include "fuse/common/PathText.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"

namespace {

constexpr std::size_t STATUS_BYTES = 4096;
constexpr std::size_t PATH_BYTES = 4097;
// When the kernel's limit cannot be read.
constexpr long DEFAULT_PID_MAX = 32768;
// A chain of helper processes longer than this is not followed further.
constexpr int MOST_HELPER_STEPS = 64;

// Indexed by the state codes RUNNING to DEAD, as is STATE_TEXTS; the order of both arrays and of
// those codes must stay the same.
const char STATE_LETTERS[] = "RSTZDX";
const char* const STATE_TEXTS[] = {"R (running)", "S (sleeping)", "T (stopped)", "Z (zombie)", "D (disk sleep)",
                                   "X (dead)"};

// The status file of pid, read whole and terminated into text (STATUS_BYTES + 1 bytes):
// 1 when read, 0 when it does not exist, -1 when it cannot be opened or read otherwise.
int readStatusText(std::int32_t pid, char* text) {
  char path[PATH_BYTES];
  std::snprintf(path, sizeof path, "%s/%d/status", SyscallLinks::procDirectory, pid);
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  // A missing file means the process is gone, which readStatus turns into DEAD; other failures
  // leave the state open.
  if (fd < 0) return errno == ENOENT ? 0 : -1;
  std::size_t done = 0;
  bool failed = false;
  // A read may return less than asked, so it repeats until end of file or a full buffer. Text
  // beyond STATUS_BYTES is dropped, and the extra byte holds the terminator.
  while (done < STATUS_BYTES) {
    const ssize_t got = read(fd, text + done, STATUS_BYTES - done);
    if (got == 0) break;
    if (got < 0) {
      if (errno == EINTR) continue;
      failed = true;
      break;
    }
    done += static_cast<std::size_t>(got);
  }
  close(fd);
  text[done] = '\0';
  return failed ? -1 : 1;
}

// The value after "label:" on the line that begins with it, blanks skipped; null when no
// line does.
const char* findField(const char* text, const char* label) {
  const std::size_t length = std::strlen(label);
  for (const char* line = text; line != nullptr && *line != '\0';) {
    // The colon must follow the label directly, and matching starts only at line beginnings, so
    // "Pid" does not match "PPid:".
    if (std::strncmp(line, label, length) == 0 && line[length] == ':') {
      const char* value = line + length + 1;
      while (*value == ' ' || *value == '\t') ++value;
      return value;
    }
    line = std::strchr(line, '\n');
    if (line != nullptr) ++line;
  }
  return nullptr;
}

// The decimal number at the start of a field's value, -1 without one.
std::int32_t fieldNumber(const char* text, const char* label) {
  const char* value = findField(text, label);
  if (value == nullptr || *value < '0' || *value > '9') return -1;
  const long number = std::strtol(value, nullptr, 10);
  return number > 0x7fffffff ? -1 : static_cast<std::int32_t>(number);
}

// Entries of the task directory of pid other than "." and "..": -1 when it cannot be read.
int countThreads(std::int32_t pid) {
  char path[PATH_BYTES];
  std::snprintf(path, sizeof path, "%s/%d/task/", SyscallLinks::procDirectory, pid);
  DIR* directory = opendir(path);
  if (directory == nullptr) return -1;
  int threads = 0;
  while (const dirent* entry = readdir(directory)) {
    if (!isDot(entry->d_name) && !isDotDot(entry->d_name)) ++threads;
  }
  closedir(directory);
  return threads;
}

// Whether pid runs the same executable as this process.
bool runsOwnExecutable(std::int32_t pid) {
  char path[PATH_BYTES];
  char own[PATH_BYTES];
  std::snprintf(path, sizeof path, "%s/%d/exe", SyscallLinks::procDirectory, pid);
  std::snprintf(own, sizeof own, "%s/self/exe", SyscallLinks::procDirectory);
  struct stat theirs;
  struct stat ours;
  if (stat(path, &theirs) != 0 || stat(own, &ours) != 0) return false;
  // Inode numbers are unique only within one file system, so the device must match too.
  return theirs.st_ino == ours.st_ino && theirs.st_dev == ours.st_dev;
}

bool hasThreadContext(std::int32_t id) {
  return theThreadManager != nullptr && theThreadManager->findContext(static_cast<std::uint32_t>(id)) != nullptr;
}

}  // namespace

// A threadGroup of -1 means not found yet; probeProcess and determineProcessKind both test for it.
ProcessInformation::ProcessInformation(std::int32_t asked, std::int32_t role)
    : pid(asked), threadGroup(-1), kind(UNKNOWN), state(STATE_UNKNOWN), askingRole(role) {}

void ProcessInformation::determineProcessKind() {
  if (kind != UNKNOWN) return;
  if (pid == 1) {
    kind = INIT_PROCESS;
    return;
  }
  std::int32_t own = -1;
  probeProcess(&own);
  // Without a group the kind stays UNKNOWN, and a later call probes again.
  if (threadGroup == -1) return;
  // In this role the group number does not decide: the id counts as this process only if the
  // thread manager holds a context for it.
  if (askingRole == ROLE_CLONED_PROCESS)
    kind = hasThreadContext(pid) ? THIS_PROCESS : OTHER_PROCESS;
  else
    kind = threadGroup == own ? THIS_PROCESS : OTHER_PROCESS;
}

void ProcessInformation::probeProcess(std::int32_t* ownPid) {
  if (threadGroup != -1) {
    if (ownPid != nullptr) *ownPid = getpid();
    return;
  }
  // The listener thread's id is left without a group, so its kind stays UNKNOWN.
  if (theFuse != nullptr && static_cast<std::uint32_t>(pid) == theFuse->listenerThreadId) return;
  const std::int32_t own = getpid();
  if (ownPid != nullptr) *ownPid = own;
  if (pid == own) {
    threadGroup = own;
    return;
  }
  // Signal 0 delivers nothing; success shows that pid leads a thread group of its own and may be
  // signalled.
  if (SyscallLinks::tgkill(pid, pid, 0) == 0) {
    threadGroup = readTaskAndExe(pid, own);
    return;
  }
  threadGroup = readStatus(pid, &state);
  // A process without a status file is DEAD, and searching for its leader would be pointless.
  if (threadGroup != -1 || state == DEAD) return;
  // A thread whose status cannot be read: the leader that knows it as its thread.
  long limit = SyscallLinks::readPidMax();
  if (limit <= 0) limit = DEFAULT_PID_MAX;
  if (pid <= 0 || pid > limit) return;
  // A leader usually has a lower id than its threads, so the search goes down from pid first. Ids
  // wrap round at the limit, so the higher ones follow: for pid 500, 499 to 2, then the limit to
  // 501.
  for (long candidate = pid - 1; candidate >= 2; --candidate) {
    if (SyscallLinks::tgkill(static_cast<std::int32_t>(candidate), pid, 0) == 0) {
      threadGroup = static_cast<std::int32_t>(candidate);
      return;
    }
  }
  for (long candidate = limit; candidate > pid; --candidate) {
    if (SyscallLinks::tgkill(static_cast<std::int32_t>(candidate), pid, 0) == 0) {
      threadGroup = static_cast<std::int32_t>(candidate);
      return;
    }
  }
}

void ProcessInformation::ensureStatusRead() {
  if (state == STATE_UNKNOWN) readStatus(pid, &state);
}

std::int32_t ProcessInformation::readStatus(std::int32_t id, std::int32_t* stateOut) {
  char text[STATUS_BYTES + 1];
  const int read = readStatusText(id, text);
  if (read <= 0) {
    if (read == 0 && stateOut != nullptr) *stateOut = DEAD;
    return -1;
  }
  if (stateOut != nullptr) {
    if (const char* value = findField(text, "State")) {
      // strchr also finds the terminating null, hence the separate test for an empty value. A
      // letter outside the list, such as "t" for a tracing stop, gives -1.
      const char* letter = std::strchr(STATE_LETTERS, *value);
      *stateOut = *value != '\0' && letter != nullptr ? static_cast<std::int32_t>(letter - STATE_LETTERS) : -1;
      // The host's wording is kept only when the caller fills this object's own state; the getters
      // fall back on it for letters without a code.
      if (stateOut == &state) {
        std::size_t length = std::strcspn(value, "\n");
        if (length >= sizeof hostStateText) length = sizeof hostStateText - 1;
        std::memcpy(hostStateText, value, length);
        hostStateText[length] = '\0';
      }
    }
  }
  return fieldNumber(text, "Tgid");
}

// Climbs from a single-threaded process running this executable to its parent, until one has
// another thread count or executable. If 500 is such a process with parent 450, and 450 has three
// threads, the result is 450. Unreadable data gives back the id asked about.
std::int32_t ProcessInformation::readTaskAndExe(std::int32_t id, std::int32_t own) {
  std::int32_t current = id;
  for (int step = 0; step < MOST_HELPER_STEPS; ++step) {
    const int threads = countThreads(current);
    if (threads < 0) return id;
    if (threads != 1) return current;
    if (!runsOwnExecutable(current)) return current;
    // A single-threaded run of this translator: a helper of the process it names as parent.
    char text[STATUS_BYTES + 1];
    if (readStatusText(current, text) <= 0) return id;
    const std::int32_t parent = fieldNumber(text, "PPid");
    if (parent == own) {
      // A direct child counts as part of this process only if it has a thread context here;
      // otherwise it keeps its own id.
      if (!hasThreadContext(id)) return id;
      current = own;
    } else {
      if (parent == id || parent <= 0) return id;
      current = parent;
    }
  }
  return current;
}

char ProcessInformation::getStateAsChar() {
  ensureStatusRead();
  // Other codes come from an unlisted letter or an unread status: the host's text is used if there
  // is one, else the dead state.
  if (state >= RUNNING && state <= DEAD) return STATE_LETTERS[state];
  return hostStateText[0] != '\0' ? hostStateText[0] : 'X';
}

const char* ProcessInformation::getStateAsString() {
  ensureStatusRead();
  if (state >= RUNNING && state <= DEAD) return STATE_TEXTS[state];
  return hostStateText[0] != '\0' ? hostStateText : STATE_TEXTS[DEAD];
}

std::int32_t ProcessInformation::kindOf(std::int32_t pid, std::int32_t askingRole) {
  ProcessInformation process(pid, askingRole);
  process.determineProcessKind();
  return process.kind;
}
