#pragma once

#include <cstddef>
#include <cstdint>

// The /proc path rewriter of an execve's path: a target path (world root in front) naming
// a /proc entry is rewritten into out (size bytes) by the provider of the process it names
// (this process's, another translated process's translator, init's) into the path to run,
// and answered PROC_PATH_UNCHANGED; an open descriptor of this process executed as it is
// keeps its path and is answered PROC_PATH_DESCRIPTOR. Names without emulation and those of
// other processes are copied unchanged, bounded and terminated. A hidden name, and any
// failure of the provider or the peer (ENOENT when the peer cannot be asked), is answered
// minus its errno with nothing written. It finds the calling thread's context itself.
constexpr int PROC_PATH_UNCHANGED = 3;
constexpr int PROC_PATH_DESCRIPTOR = 4;
int rewriteProcPath(const char* path, char* out, std::size_t size, int extra);

// A /proc case the emulation has no answer for (a name of an id without a thread group that
// is not dead): logged as such; ENOENT.
int unemulatedProcCase();

// The /proc path model. Every path below /proc the subject names is classified into one of
// the emulated entries (0 to 58), PROC_PATH_NOT_EMULATED (the host's entry is used as it
// is) or PROC_PATH_HIDDEN (the entry does not exist for the subject). The per-process
// entries are written with "self" standing for any pid component; the classifier compares
// the names behind "/proc/" (ids 1 to 8), "/proc/net/" (9 to 27) and "/proc/self/" (30 to
// 55). The order matters: the first entry that matches wins.
using ProcPathId = std::int32_t;
enum : ProcPathId {
  PROC_PATH_HIDDEN = -2,
  PROC_PATH_NOT_EMULATED = -1,
  PROC_PATH_ROOT = 0,
  PROC_PATH_CPUINFO,
  PROC_PATH_PRODUCT_INFO,
  PROC_PATH_MOUNTS,
  PROC_PATH_NET,
  PROC_PATH_SCHED_DEBUG,
  PROC_PATH_TIMER_LIST,
  PROC_PATH_TIMER_STATS,
  PROC_PATH_VERSION,
  PROC_PATH_NET_IGMP,
  PROC_PATH_NET_IP6_FLOWLABEL,
  PROC_PATH_NET_IP_MR_CACHE,
  PROC_PATH_NET_IP_MR_VIF,
  PROC_PATH_NET_MCFILTER,
  PROC_PATH_NET_NETLINK,
  PROC_PATH_NET_RAW6,
  PROC_PATH_NET_RAW,
  PROC_PATH_NET_ROUTE,
  PROC_PATH_NET_RT_ACCT,
  PROC_PATH_NET_RT_CACHE,
  PROC_PATH_NET_TCP6,
  PROC_PATH_NET_TCP,
  PROC_PATH_NET_TR_RIF,
  PROC_PATH_NET_UDP6,
  PROC_PATH_NET_UDPLITE6,
  PROC_PATH_NET_UDPLITE,
  PROC_PATH_NET_UDP,
  PROC_PATH_NET_UNIX,
  PROC_PATH_NET_WIRELESS,
  PROC_PATH_PID,
  PROC_PATH_PID_ATTR_CURRENT,
  PROC_PATH_PID_ATTR_EXEC,
  PROC_PATH_PID_ATTR_PREV,
  PROC_PATH_PID_ATTR,
  PROC_PATH_PID_AUXV,
  PROC_PATH_PID_CMDLINE,
  PROC_PATH_PID_COMM,
  PROC_PATH_PID_CWD,
  PROC_PATH_PID_PRODUCT_INFO,
  PROC_PATH_PID_ENVIRON,
  PROC_PATH_PID_EXE,
  PROC_PATH_PID_FD,
  PROC_PATH_PID_FDINFO,
  PROC_PATH_PID_FDINFO_FD,
  PROC_PATH_PID_MAPS,
  PROC_PATH_PID_MOUNTINFO,
  PROC_PATH_PID_MOUNTSTATS,
  PROC_PATH_PID_MOUNTS,
  PROC_PATH_PID_NET,
  PROC_PATH_PID_ROOT,
  PROC_PATH_PID_SCHED,
  PROC_PATH_PID_SMAPS,
  PROC_PATH_PID_STATUS,
  PROC_PATH_PID_STAT,
  PROC_PATH_PID_SYSCALL,
  PROC_PATH_PID_TASK,
  PROC_PATH_PID_TASK_TID,
  PROC_PATH_SYS_FS,
  PROC_PATH_SYS_KERNEL_OSRELEASE,
  PROC_PATH_COUNT
};

// The paths of the emulated entries, indexed by id.
extern const char* const procPathTable[PROC_PATH_COUNT];

// The id of path, a path that begins with "/proc" followed by '/' or its end (no world
// root in front). rest, when given, receives the position just behind the part matched
// (not written for PROC_PATH_ROOT; the path itself where the position carries no meaning).
ProcPathId classifyProcPath(const char* path, const char** rest);

// 1 when the component behind "/proc/" of path is a process: "self" (followed by '/' or
// the end; the translator's own process id, length 4) or a run of digits (their value and
// count, whatever follows them); 0 otherwise. length and pid are written when given.
int parseProcPid(const char* path, std::uint32_t* length, std::uint32_t* pid);

// What the own process's /proc provider makes of an id: contents when the file is opened
// (kept as the descriptor's snapshot), contents for every read, a listing from the fake
// directory tables, or none of these (links, host files, names without contents).
enum ProcContentKind { PROC_NO_CONTENTS, PROC_CONTENTS_AT_OPEN, PROC_CONTENTS_PER_READ, PROC_FAKE_LISTING };
ProcContentKind procContentKind(ProcPathId id);
// Whether id is a host table the provider rewrites (its contents made at open too).
bool isRewrittenHostTable(ProcPathId id);
// Whether id is one of the network tables (/proc/net/igmp to /proc/net/wireless).
bool isNetTable(int id);
// Whether id is a file of a process whose contents a provider makes (at open or per read),
// which no write reaches; sched, whose writes reach the host, is not one.
bool isMadeProcessFile(int id);

// Whether path (beginning "/proc/") names one of the host's hardware, firmware and
// kernel-memory entries or its executable-format registrations, which the subject never
// sees.
bool isHiddenProcName(const char* path);
