/*
 * Classifies /proc names by comparing text against a table and answers questions about the
 * resulting ids. classifyProcPath takes the subject's path, skips the process number or "self",
 * matches the remainder against a range of the table and lets refine settle names in the net, attr
 * and fdinfo directories. The predicates and procContentKind then work on the id alone.
 * rewriteProcPath builds on this to turn a /proc path into one the host can use, asking the
 * provider of the process concerned. Several ranges rest on the numeric order of the ids, so the
 * table and the ids must stay in step.
 */
#include "fuse/Slinux/ProcPaths.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/ProcDirectoryTables.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "utilities/common/StringCopy.h"
#include "utilities/common/ThreadSignals.h"

namespace {

// Bounds the local buffers of rewriteProcPath and with them the longest answer a provider can
// give.
constexpr std::size_t PROC_PATH_BYTES = 4096;

// With a size of 0 nothing is written, not even a terminator, and the result is the same.
int copyUnchanged(const char* path, char* out, std::size_t size) {
  if (size > 0) boundedStringCopy(out, path, size);
  return PROC_PATH_UNCHANGED;
}

}  // namespace

// Returns a negative errno on failure, PROC_PATH_DESCRIPTOR for a descriptor to be executed as it
// is, and PROC_PATH_UNCHANGED otherwise. That last value is returned for a rewritten path too, so
// the text in out is what tells the two apart.
int rewriteProcPath(const char* path, char* out, std::size_t size, int) {
  char thread[PROC_PATH_BYTES];
  const char* below = hostPathOf(path);
  const char* subject = ProcFileDescriptor::threadSelfPath(below, thread, sizeof thread) ? thread : below;
  const ProcPathId id = classifyProcPath(subject, nullptr);
  if (id == PROC_PATH_HIDDEN) return -ENOENT;
  // Names without emulation leave before the thread lookup and the routing, with the caller's full
  // path copied and not its subject form.
  if (id == PROC_PATH_NOT_EMULATED) return copyUnchanged(path, out, size);

  // The context stays null while there is no thread manager; routeOf is called with it all the
  // same.
  ThreadContext* context = theThreadManager != nullptr
                               ? theThreadManager->findContext(static_cast<std::uint32_t>(getThreadId()))
                               : nullptr;
  std::uint32_t pid = 0;
  const ProcFileDescriptor::ProcRoute route = ProcFileDescriptor::routeOf(context, subject, &pid);
  // The provider's answer goes to a buffer of its own: nothing is written on a failure.
  char rewritten[PROC_PATH_BYTES];
  // The smaller of both buffers is the room: a size of 256 gives 256, a size of 10000 gives 4096.
  // A provider thus cannot return a text that out has no space for.
  std::size_t room = size < sizeof rewritten ? size : sizeof rewritten;
  // Without room no provider is asked.
  if (room == 0) return copyUnchanged(path, out, size);
  int flag = 0;
  SyscallError error{&flag, nullptr};
  std::uint32_t mode = PROC_PATH_UNCHANGED;
  SyscallReturn result = 0;
  if (route == ProcFileDescriptor::PROC_ROUTE_OWN && FuseLinks::procOwnMakeExecPath != nullptr) {
    result = FuseLinks::procOwnMakeExecPath(static_cast<pid_t>(pid), error, geteuid(), subject, rewritten, room,
                                            &mode);
  } else if (route == ProcFileDescriptor::PROC_ROUTE_PEER && FuseLinks::procPeerRewritePath != nullptr) {
    bool unchanged = false;
    result = FuseLinks::procPeerRewritePath(context, error, static_cast<pid_t>(pid), subject, rewritten, room,
                                            &unchanged);
    // The peer says separately that the path needs no change; rewritten is then ignored.
    if (flag == 0 && unchanged) return copyUnchanged(path, out, size);
  } else if (route == ProcFileDescriptor::PROC_ROUTE_INIT && FuseLinks::procInitExecPath != nullptr) {
    result = FuseLinks::procInitExecPath(static_cast<pid_t>(pid), error, geteuid(), subject, rewritten, room);
  } else {
    // A route without a set hook, and the host and gone routes, keep the path as it was.
    return copyUnchanged(path, out, size);
  }
  // With the flag raised, result holds a positive errno; it is negated to keep it apart from the
  // mode values.
  if (flag != 0) return -static_cast<int>(result);
  // An open descriptor executed as it is keeps its path.
  if (mode == PROC_PATH_DESCRIPTOR) {
    copyUnchanged(path, out, size);
    return PROC_PATH_DESCRIPTOR;
  }
  return copyUnchanged(rewritten, out, size);
}

// Leaves a log record and supplies the errno, so that a caller can pass the result straight to
// error.fail.
int unemulatedProcCase() {
  reportLogRecord("Reached a section of a function which has not yet been implemented.");
  return ENOENT;
}

// Indexed by ProcPathId, so the order here is the order of the ids. It also decides matches:
// "attr/current" must stand before "attr", because the first entry that fits wins. "self" stands
// for whatever process is named, as its part of the text is skipped in comparisons.
const char* const procPathTable[PROC_PATH_COUNT] = {
    "/proc",
    "/proc/cpuinfo",
    "/proc/brannok-vexa",
    "/proc/mounts",
    "/proc/net",
    "/proc/sched_debug",
    "/proc/timer_list",
    "/proc/timer_stats",
    "/proc/version",
    "/proc/net/igmp",
    "/proc/net/ip6_flowlabel",
    "/proc/net/ip_mr_cache",
    "/proc/net/ip_mr_vif",
    "/proc/net/mcfilter",
    "/proc/net/netlink",
    "/proc/net/raw6",
    "/proc/net/raw",
    "/proc/net/route",
    "/proc/net/rt_acct",
    "/proc/net/rt_cache",
    "/proc/net/tcp6",
    "/proc/net/tcp",
    "/proc/net/tr_rif",
    "/proc/net/udp6",
    "/proc/net/udplite6",
    "/proc/net/udplite",
    "/proc/net/udp",
    "/proc/net/unix",
    "/proc/net/wireless",
    "/proc/self",
    "/proc/self/attr/current",
    "/proc/self/attr/exec",
    "/proc/self/attr/prev",
    "/proc/self/attr",
    "/proc/self/auxv",
    "/proc/self/cmdline",
    "/proc/self/comm",
    "/proc/self/cwd",
    "/proc/self/brannok-vexa",
    "/proc/self/environ",
    "/proc/self/exe",
    "/proc/self/fd",
    "/proc/self/fdinfo",
    "/proc/self/fdinfo/fileid",
    "/proc/self/maps",
    "/proc/self/mountinfo",
    "/proc/self/mountstats",
    "/proc/self/mounts",
    "/proc/self/net",
    "/proc/self/root",
    "/proc/self/sched",
    "/proc/self/smaps",
    "/proc/self/status",
    "/proc/self/stat",
    "/proc/self/syscall",
    "/proc/self/task",
    "/proc/self/task/tid",
    "/proc/sys/fs",
    "/proc/sys/kernel/osrelease",
};

namespace {

// The length of "/proc/", "/proc/net/" and "/proc/self/", behind which the names of the
// three groups of entries begin.
constexpr std::size_t TOP_SUFFIX = 6;
constexpr std::size_t NET_SUFFIX = 10;
constexpr std::size_t PROCESS_SUFFIX = 11;

// Keeps a name from matching the start of a longer one, as "fd" would in "fdinfo".
bool endsComponent(char c) { return c == '/' || c == '\0'; }

bool onlySlashes(const char* text) {
  while (*text == '/') ++text;
  return *text == '\0';
}

const char* skipSlashes(const char* text) {
  while (*text == '/') ++text;
  return text;
}

// Returns text itself when it does not begin with a digit.
const char* skipDigits(const char* text) {
  while (*text >= '0' && *text <= '9') ++text;
  return text;
}

// The first entry of [first, last] whose name (behind suffixLength characters) begins name
// and ends a component there; rest is moved behind it. -1 without a match.
ProcPathId matchEntry(const char* name, ProcPathId first, ProcPathId last, std::size_t suffixLength,
                      const char** rest) {
  // The comparison starts behind the group's prefix. For "stat", the entry "status" fails on its
  // length, and "stat" then matches with rest at the terminator. Without a match rest is left
  // alone.
  for (ProcPathId id = first; id <= last; ++id) {
    const char* suffix = procPathTable[id] + suffixLength;
    const std::size_t length = std::strlen(suffix);
    if (std::strncmp(name, suffix, length) == 0 && endsComponent(name[length])) {
      *rest = name + length;
      return id;
    }
  }
  return PROC_PATH_NOT_EMULATED;
}

// The refinements of a matched id by what follows its name (at rest).
ProcPathId refine(ProcPathId id, const char** rest) {
  // Several slashes are skipped to see whether something follows at all. If nothing does, the
  // directory's own id is kept.
  const char* after = skipSlashes(*rest);
  switch (id) {
    case PROC_PATH_PID_FDINFO:
      if (*after == '\0') return id;
      // "/proc/1/fdinfo/7" arrives with rest at "/7" and becomes PROC_PATH_PID_FDINFO_FD. For
      // "/7x" the directory's id stays and rest still shows the remainder.
      if (*after >= '0' && *after <= '9' && *skipDigits(after) == '\0') {
        *rest = skipDigits(after);
        return PROC_PATH_PID_FDINFO_FD;
      }
      return id;
    case PROC_PATH_NET:
    case PROC_PATH_PID_NET: {
      if (*after == '\0') return id;
      const char* name = *rest + 1;
      const char* behind = nullptr;
      // The range ends at unix, so "wireless", which lies behind it in the table, is not matched
      // here and goes on to the check of the fake names.
      const ProcPathId below = matchEntry(name, PROC_PATH_NET_IGMP, PROC_PATH_NET_UNIX, NET_SUFFIX, &behind);
      if (below != PROC_PATH_NOT_EMULATED) {
        *rest = behind;
        return below;
      }
      // A name listed in the fake directory but without an entry of its own is left to the host.
      // An unlisted one keeps the directory's id with rest not empty, so a caller must look at
      // rest to tell the directory from an unknown name in it.
      return isFakeDirectoryName(FAKE_TABLE_NET, name) ? PROC_PATH_NOT_EMULATED : id;
    }
    case PROC_PATH_PID_ATTR:
      if (*after == '\0') return id;
      return isFakeDirectoryName(FAKE_TABLE_ATTR, *rest + 1) ? PROC_PATH_NOT_EMULATED : id;
    default:
      return id;
  }
}

}  // namespace

// path must begin with "/proc", which is skipped unchecked. rest may be null; otherwise it
// receives the position behind the matched name, except that it is not written for the root and
// stays at the start of path for hidden and sys names.
ProcPathId classifyProcPath(const char* path, const char** rest) {
  const char* unused = nullptr;
  if (rest == nullptr) rest = &unused;
  // Must come before the hidden test, which reads from the seventh character on and would run past
  // the end of a bare "/proc".
  if (onlySlashes(path + 5)) return PROC_PATH_ROOT;
  *rest = path;
  if (isHiddenProcName(path)) return PROC_PATH_HIDDEN;

  const char* component = path + TOP_SUFFIX;
  const char* behindPid = nullptr;
  if (*component >= '0' && *component <= '9') {
    behindPid = skipDigits(component);
  } else if (std::strncmp(component, "self", 4) == 0 && endsComponent(component[4])) {
    behindPid = component + 4;
  }

  if (behindPid == nullptr) {
    if (std::strncmp(component, "sys", 3) == 0 && endsComponent(component[3])) {
      const char* below = component + 3;
      // The sys names are compared to their end, so "/proc/sys/kernel/osrelease/" is not emulated,
      // while "fs" is accepted with one trailing slash.
      if (std::strcmp(below, "/kernel/osrelease") == 0) return PROC_PATH_SYS_KERNEL_OSRELEASE;
      if (std::strcmp(below, "/fs") == 0 || std::strcmp(below, "/fs/") == 0) return PROC_PATH_SYS_FS;
      return PROC_PATH_NOT_EMULATED;
    }
    const ProcPathId id = matchEntry(component, PROC_PATH_CPUINFO, PROC_PATH_VERSION, TOP_SUFFIX, rest);
    if (id == PROC_PATH_NOT_EMULATED) *rest = path;
    return id == PROC_PATH_NOT_EMULATED ? id : refine(id, rest);
  }

  *rest = behindPid;
  if (onlySlashes(behindPid)) return PROC_PATH_PID;
  ProcPathId id = matchEntry(behindPid + 1, PROC_PATH_PID_ATTR_CURRENT, PROC_PATH_PID_TASK, PROCESS_SUFFIX, rest);
  if (id == PROC_PATH_NOT_EMULATED) {
    *rest = path;
    return id;
  }
  // For "/proc/123/task/45/stat" the first match is "task" with rest at "/45/stat". The digits are
  // skipped and "stat" is matched again, so a thread's file gets the same id as the process's.
  if (id == PROC_PATH_PID_TASK) {
    const char* thread = skipSlashes(*rest);
    if (*thread == '\0') return PROC_PATH_PID_TASK;
    const char* behindThread = skipDigits(thread);
    *rest = behindThread;
    if (onlySlashes(behindThread)) return PROC_PATH_PID_TASK_TID;
    id = matchEntry(behindThread + 1, PROC_PATH_PID_ATTR_CURRENT, PROC_PATH_PID_TASK, PROCESS_SUFFIX, rest);
    // A task directory inside a thread's directory is not accepted, although the range searched
    // includes it.
    if (id == PROC_PATH_NOT_EMULATED || id == PROC_PATH_PID_TASK) return PROC_PATH_NOT_EMULATED;
  }
  return refine(id, rest);
}

// Returns 1 when the component behind "/proc/" is a number or "self", else 0 with the outputs
// untouched. "/proc/4711/maps" gives length 4 and pid 4711; "self" gives length 4 and the calling
// process's id. Either output may be null.
int parseProcPid(const char* path, std::uint32_t* length, std::uint32_t* pid) {
  const char* component = path + TOP_SUFFIX;
  std::uint32_t count;
  std::uint32_t value;
  if (*component >= '0' && *component <= '9') {
    count = static_cast<std::uint32_t>(skipDigits(component) - component);
    value = static_cast<std::uint32_t>(std::strtol(component, nullptr, 10));
  } else if (std::strncmp(component, "self", 4) == 0 && endsComponent(component[4])) {
    count = 4;
    value = static_cast<std::uint32_t>(hostCall(SYS_getpid));
  } else {
    return 0;
  }
  if (length != nullptr) *length = count;
  if (pid != nullptr) *pid = value;
  return 1;
}

// The path must begin with "/proc/". An exact name hides just itself, while a subtree also hides
// what lies below it: "/proc/irq/5" is hidden, and "/proc/irqs" is not, since the component has to
// end there.
bool isHiddenProcName(const char* path) {
  static const char* const exactNames[] = {"apm",  "config.gz",    "cpufreq", "kcore",         "kpagecount",
                                           "kpageflags", "iomem",  "ioports", "mm",            "mtrr",
                                           "pagetypeinfo", "pci",  "splash",  "sysrq-trigger", "vmallocinfo"};
  static const char* const subtrees[] = {"acpi", "asound", "device-tree", "dri",  "kdb",
                                         "irq",  "ppc64",  "sys/fs/binfmt_misc", "rtas"};
  const char* name = path + TOP_SUFFIX;
  for (const char* exact : exactNames) {
    if (std::strcmp(name, exact) == 0) return true;
  }
  for (const char* subtree : subtrees) {
    const std::size_t length = std::strlen(subtree);
    if (std::strncmp(name, subtree, length) == 0 && endsComponent(name[length])) return true;
  }
  return false;
}

// Not the whole net group: names such as netlink, rt_cache and wireless are absent and so get
// PROC_NO_CONTENTS from procContentKind.
bool isRewrittenHostTable(ProcPathId id) {
  switch (id) {
    case PROC_PATH_SCHED_DEBUG:
    case PROC_PATH_TIMER_LIST:
    case PROC_PATH_TIMER_STATS:
    case PROC_PATH_NET_IGMP:
    case PROC_PATH_NET_RAW6:
    case PROC_PATH_NET_RAW:
    case PROC_PATH_NET_ROUTE:
    case PROC_PATH_NET_TCP6:
    case PROC_PATH_NET_TCP:
    case PROC_PATH_NET_UDP6:
    case PROC_PATH_NET_UDPLITE6:
    case PROC_PATH_NET_UDPLITE:
    case PROC_PATH_NET_UDP:
    case PROC_PATH_NET_UNIX:
      return true;
    default:
      return false;
  }
}

// Depends on the net ids being consecutive. An id outside the range, negative ones included, gives
// false.
bool isNetTable(int id) { return id >= PROC_PATH_NET_IGMP && id <= PROC_PATH_NET_WIRELESS; }

bool isMadeProcessFile(int id) {
  // The range check comes first, so that just an id of the process group is cast and looked up.
  // sched is excluded by name, though its contents kind would qualify it.
  if (id < PROC_PATH_PID || id > PROC_PATH_PID_TASK_TID || id == PROC_PATH_PID_SCHED) return false;
  const ProcContentKind kind = procContentKind(static_cast<ProcPathId>(id));
  return kind == PROC_CONTENTS_AT_OPEN || kind == PROC_CONTENTS_PER_READ;
}

ProcContentKind procContentKind(ProcPathId id) {
  // Asked first, so the tables of that list need no case below.
  if (isRewrittenHostTable(id)) return PROC_CONTENTS_AT_OPEN;
  switch (id) {
    case PROC_PATH_CPUINFO:
    case PROC_PATH_MOUNTS:
    case PROC_PATH_VERSION:
    case PROC_PATH_PID_MAPS:
    case PROC_PATH_PID_MOUNTINFO:
    case PROC_PATH_PID_MOUNTSTATS:
    case PROC_PATH_PID_MOUNTS:
    case PROC_PATH_PID_SCHED:
    case PROC_PATH_PID_SMAPS:
    case PROC_PATH_PID_STATUS:
    case PROC_PATH_PID_STAT:
      return PROC_CONTENTS_AT_OPEN;
    case PROC_PATH_PRODUCT_INFO:
    case PROC_PATH_PID_AUXV:
    case PROC_PATH_PID_CMDLINE:
    case PROC_PATH_PID_COMM:
    case PROC_PATH_PID_PRODUCT_INFO:
    case PROC_PATH_PID_ENVIRON:
    case PROC_PATH_PID_FDINFO_FD:
    case PROC_PATH_PID_SYSCALL:
    case PROC_PATH_SYS_KERNEL_OSRELEASE:
      return PROC_CONTENTS_PER_READ;
    case PROC_PATH_ROOT:
    case PROC_PATH_NET:
    case PROC_PATH_PID:
    case PROC_PATH_PID_ATTR:
    case PROC_PATH_PID_FD:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_NET:
    case PROC_PATH_PID_TASK:
    case PROC_PATH_PID_TASK_TID:
    case PROC_PATH_SYS_FS:
      return PROC_FAKE_LISTING;
    default:
      // Reached by the links exe, cwd and root, and by hidden and unemulated names.
      return PROC_NO_CONTENTS;
  }
}
