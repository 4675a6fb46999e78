#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <csignal>

#include "fuse/vocabulary/SyscallError.h"
#include "subjectMachineStateManager/Sx86/SubjectExecutionState.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"
#include "utilities/memoryManager/memoryMapper/MappingProtection.h"
#include "utilities/memoryManager/memoryMapper/MemoryMapErrors.h"

class BaseThreadContext;
class CoreDumper;
class ThreadContext;
struct RestartRecord;
struct stat;
struct timespec;
struct timeval;

// What the process emulation and the system calls ask of the translation controller: the
// run loop and memory-consistency control (start-up's exit and fork routines join them as
// they come). Each entry has its production default, the answer of a process without the
// controller; the translator's wiring (TranslatorWiring.cpp) fills in the controller's as
// it starts, tests replace them (ScopedLink). The process emulation never includes the
// controller.
namespace FuseLinks {

// Runs the thread's run loop below the record's restart point; returns 1 once the loop is
// left. Without a run loop: an internal error.
extern int (*enterRunLoop)(ThreadContext* context, RestartRecord* record);
// Gives up the thread's memory-consistency turn when it holds it; leaving: the thread
// leaves its run loop. Without memory-consistency control: nothing.
extern void (*releaseTurn)(ThreadContext* context, bool leaving);
// At a safe point: in the exclusive mode, waits for the turn (and restarts the run loop
// when a restart was requested meanwhile). Without memory-consistency control: nothing.
extern void (*waitForTurnAtSafePoint)(ThreadContext* context, SubjectExecutionState state);
// After a system call: makes the thread's view of memory consistent for the current
// memory-consistency mode. Without memory-consistency control: nothing.
extern void (*ensureMemoryConsistent)(ThreadContext* context);
// Before another thread or memory-sharing process is made: memory-consistency control
// decides whether its mode still holds. Without memory-consistency control: nothing.
extern void (*reevaluateMemoryConsistencyMode)(ThreadContext* context);
// Shared writable memory was mapped: memory-consistency control no longer keeps the
// process in the affinity mode, respectively the exclusive mode, at its next
// re-evaluation. Without memory-consistency control: nothing.
extern void (*disableAffinityModeReevaluation)();
extern void (*disableExclusiveModeReevaluation)();
// A change of the process that needs more precision of new translations:
// raisePartitionManagerMode.
extern void (*raisePartitionManagerMode)(ThreadContext* context, std::uint32_t bits);
// The translator's start for main's three arguments; its result is the process's exit
// status. Without the controller: an internal error.
extern int (*startTranslator)(int argc, char** argv, char** envp);
// The links of process directories below the world's /proc, asked by the jail at a
// component completing one (belowBase: the path so far below the base root; last: nothing
// follows) wherever it would follow a link: 1 with the target path to go on from in out
// (size bytes), 0 to leave the component as it is, minus an errno to fail with. Null: the
// host's links are used.
extern int (*procLinkTargetPath)(const char* belowBase, bool last, char* out, std::size_t size);
// The /proc provider of the subject's own process, which the /proc descriptor type asks
// (pid: the process or thread the path names; user: for whom it acts; path: the /proc path
// below the world root). procOwnOpen: the size of the contents made for the path into *data
// (array new; with data null it only validates: 0), or -1 when the path has no contents at
// open; procOwnPread: the contents made for one read at offset; procOwnGetdents: the
// directory's host records (getdents64's form with is64, else getdents's) for the subject's
// host descriptor fd. Null: the /proc descriptor type opens every /proc path on the host.
extern SyscallReturn (*procOwnOpen)(pid_t pid, SyscallError error, uid_t user, const char* path, char** data);
extern SyscallReturn (*procOwnPread)(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer,
                                     std::size_t count, off_t offset);
extern SyscallReturn (*procOwnGetdents)(pid_t pid, SyscallError error, uid_t user, const char* path, int fd,
                                        void* buffer, unsigned int count, bool is64);
// The provider's other operations, one entry each (null: the /proc descriptor type acts on
// the host's entry): a write at offset (the calling thread's context first); the link text
// of readlink; the stat records of stat and lstat; access; the 120-byte statfs64 record; the
// utime family (utime's times two u64); and the resolvers, each writing the host path the
// operation acts on into out (size bytes): chdir, unlink, mkdir, rmdir, mknod, the new path
// of symlink, the old and new paths of rename and of link, and the object of chmod.
// The kind of the process pid names, as a thread of askingRole finds it: 0 this process,
// 1 another, 2 init, -1 none. Null: this process when pid is its own or one of its threads'.
extern std::int32_t (*procProcessKind)(std::int32_t pid, std::int32_t askingRole);
using ProcOwnResolver = SyscallReturn (*)(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                          std::size_t size);
extern SyscallReturn (*procOwnPwrite)(ThreadContext* context, pid_t pid, SyscallError error, uid_t user,
                                      const char* path, const void* data, std::size_t count, off_t offset);
extern SyscallReturn (*procOwnReadlink)(pid_t pid, SyscallError error, uid_t user, const char* path, char* buffer,
                                        std::size_t size);
extern SyscallReturn (*procOwnStat)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                    struct stat* buffer);
extern SyscallReturn (*procOwnLstat)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                     struct stat* buffer);
extern SyscallReturn (*procOwnAccess)(pid_t pid, SyscallError error, uid_t user, const char* path, int mode,
                                      int flags);
extern SyscallReturn (*procOwnStatfs)(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer);
extern SyscallReturn (*procOwnUtime)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                     const std::uint64_t* times);
extern SyscallReturn (*procOwnUtimes)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                      const struct timeval* times);
extern SyscallReturn (*procOwnUtimens)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                       const struct timespec* times, int flags);
extern ProcOwnResolver procOwnChdir;
extern ProcOwnResolver procOwnUnlink;
extern ProcOwnResolver procOwnMkdir;
extern ProcOwnResolver procOwnRmdir;
extern ProcOwnResolver procOwnMknod;
extern ProcOwnResolver procOwnSymlink;
extern ProcOwnResolver procOwnRenameOld;
extern ProcOwnResolver procOwnRenameNew;
extern ProcOwnResolver procOwnLinkOld;
extern ProcOwnResolver procOwnLinkNew;
extern ProcOwnResolver procOwnCanonicalise;
// The /proc provider of init (process 1, which the host runs natively), which the /proc
// descriptor type and the path operations ask for its names: the own provider's operations
// with the same arguments, and procInitExecPath, the host path to execute for a name (into
// out). Null: init's names are the host's.
extern SyscallReturn (*procInitOpen)(pid_t pid, SyscallError error, uid_t user, const char* path, char** data);
extern SyscallReturn (*procInitPread)(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer,
                                      std::size_t count, off_t offset);
extern SyscallReturn (*procInitGetdents)(pid_t pid, SyscallError error, uid_t user, const char* path, int fd,
                                         void* buffer, unsigned int count, bool is64);
extern SyscallReturn (*procInitPwrite)(ThreadContext* context, pid_t pid, SyscallError error, uid_t user,
                                       const char* path, const void* data, std::size_t count, off_t offset);
extern SyscallReturn (*procInitReadlink)(pid_t pid, SyscallError error, uid_t user, const char* path, char* buffer,
                                         std::size_t size);
extern SyscallReturn (*procInitStat)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                     struct stat* buffer);
extern SyscallReturn (*procInitLstat)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                      struct stat* buffer);
extern SyscallReturn (*procInitAccess)(pid_t pid, SyscallError error, uid_t user, const char* path, int mode,
                                       int flags);
extern SyscallReturn (*procInitStatfs)(pid_t pid, SyscallError error, uid_t user, const char* path, void* buffer);
extern SyscallReturn (*procInitUtime)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                      const std::uint64_t* times);
extern SyscallReturn (*procInitUtimes)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                       const struct timeval* times);
extern SyscallReturn (*procInitUtimens)(pid_t pid, SyscallError error, uid_t user, const char* path,
                                        const struct timespec* times, int flags);
extern ProcOwnResolver procInitChdir;
extern ProcOwnResolver procInitUnlink;
extern ProcOwnResolver procInitMkdir;
extern ProcOwnResolver procInitRmdir;
extern ProcOwnResolver procInitMknod;
extern ProcOwnResolver procInitSymlink;
extern ProcOwnResolver procInitRenameOld;
extern ProcOwnResolver procInitRenameNew;
extern ProcOwnResolver procInitLinkOld;
extern ProcOwnResolver procInitLinkNew;
extern ProcOwnResolver procInitCanonicalise;
extern ProcOwnResolver procInitExecPath;
// The /proc provider of another translated process: its translator asked, fake entries
// while it cannot answer (stopped, a zombie, in disk sleep or gone). pid: the process the
// path names; startTime: the host start time of the process a descriptor was opened on
// (procPeerStartTime at the open; 0 for a path call), another process with the pid now
// failing with ESRCH; fd: the host descriptor open on the same host entry (-1 for a path
// call). procPeerOpen makes the contents for a snapshot (an empty answer when the peer could
// not be asked); procPeerPwrite says through *positioned whether the position moves;
// procPeerStat's which is 0 stat, 1 lstat, 2 fstat. Null: such paths are the host's.
extern std::uint64_t (*procPeerStartTime)(pid_t pid);
extern SyscallReturn (*procPeerOpen)(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                     int fd, const char* path, char** data);
extern SyscallReturn (*procPeerPread)(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                      int fd, const char* path, void* buffer, std::size_t count, off_t offset);
extern SyscallReturn (*procPeerPwrite)(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                       int fd, const char* path, const void* data, std::size_t count, off_t offset,
                                       bool* positioned);
extern SyscallReturn (*procPeerStat)(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                     const char* path, struct stat* buffer, int which);
extern SyscallReturn (*procPeerStatfs)(ThreadContext* context, SyscallError error, pid_t pid,
                                       std::uint64_t startTime, const char* path, void* buffer);
extern SyscallReturn (*procPeerGetdents)(ThreadContext* context, SyscallError error, pid_t pid,
                                         std::uint64_t startTime, int fd, const char* path, void* buffer,
                                         unsigned int count, bool is64);
// The path operations of another translated process (the calling thread's context first,
// the process the path names): readlink, access and the utime family act there; a resolver
// writes the host path of the object the name stands for into out (size bytes), asked as
// which resolves it; canonicalise the host path of the named object; rewritePath the path an
// execve of the name runs (*unchanged set when the process could not be asked and the
// path stays as it is). Null: such names are the host's.
enum ProcResolution : int {
  PROC_RESOLVE_CHDIR,
  PROC_RESOLVE_UNLINK,
  PROC_RESOLVE_MKDIR,
  PROC_RESOLVE_RMDIR,
  PROC_RESOLVE_MKNOD,
  PROC_RESOLVE_SYMLINK,
  PROC_RESOLVE_RENAME_OLD,
  PROC_RESOLVE_RENAME_NEW,
  PROC_RESOLVE_LINK_OLD,
  PROC_RESOLVE_LINK_NEW,
};
extern SyscallReturn (*procPeerReadlink)(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                         char* buffer, std::size_t size);
extern SyscallReturn (*procPeerAccess)(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                       int mode, int flags);
extern SyscallReturn (*procPeerUtime)(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                      const std::uint64_t* times);
extern SyscallReturn (*procPeerUtimes)(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                       const struct timeval* times);
extern SyscallReturn (*procPeerUtimens)(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                        const struct timespec* times, int flags);
extern SyscallReturn (*procPeerResolve)(ThreadContext* context, SyscallError error, pid_t pid, ProcResolution which,
                                        const char* path, char* out, std::size_t size);
extern SyscallReturn (*procPeerCanonicalise)(ThreadContext* context, SyscallError error, pid_t pid,
                                             const char* path, char* out, std::size_t size);
extern SyscallReturn (*procPeerRewritePath)(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                            char* out, std::size_t size, bool* unchanged);
// The own provider's path an execve of a /proc name runs (out, size bytes); *mode is left
// 3, or made 4 when the name is an open descriptor executed as it is.
extern SyscallReturn (*procOwnMakeExecPath)(pid_t pid, SyscallError error, uid_t user, const char* path, char* out,
                                            std::size_t size, std::uint32_t* mode);
// The subject program's path as the command line named it, or null before it is known.
extern const char* (*subjectProgramPath)();
// The translator's own executable, which a subject execve runs again: the configuration's
// selfPath. Without the controller: "/proc/self/exe".
extern const char* (*translatorPath)();
// Around the host execve of a subject execve: the thread gets back the CPU affinity it had
// before memory-consistency control bound it, and is bound again when the execve failed.
// Without memory-consistency control: nothing.
extern void (*resetAffinityMaskForThread)(ThreadContext* context);
extern void (*reEnableAffinityMaskForThread)(ThreadContext* context);
// What the command line handed the start: the exec-data descriptor named by -F and the
// program's descriptor (-1 when none), the subject's argument vector (count and
// null-terminated array), and its replacement (the configuration owns the new array from
// then on). Without the controller: -1, -1, no arguments, and nothing.
extern int (*handedOverExecDataDescriptor)();
extern int (*programDescriptor)();
extern void (*subjectArguments)(int* count, char*** arguments);
extern void (*setSubjectArguments)(int count, char** arguments);
// The ends of the subject process the system calls reach: finishSubjectProcess sends the
// run's hints and, with save, saves the translations and says goodbye;
// exitSubjectProcess does that and ends the process with the status; handleForkInChild
// readies a forked child. Without the controller: nothing, the plain end of the process
// with the status, and nothing.
extern void (*finishSubjectProcess)(ThreadContext* context, int status, bool save);
extern void (*exitSubjectProcess)(ThreadContext* context, int status, bool save);
extern void (*handleForkInChild)();
// At the safe point that ends a system call: delivers an interrupt waiting for the thread
// and lets it return to its code (the machine state's serviceInterruptAtSafePoint).
extern void (*serviceInterruptAtSafePoint)(ThreadContext* context, X86CompatibilityTag tag, std::uint32_t address);

// The subject-stack and subject-memory services the signal frames stand on, which the
// wiring fills in from the process emulation above them and tests replace (without them:
// an internal error). Grows the main subject stack down to `address` (the caller holds the
// memory-map lock); false when it cannot: Fuse::tryToAllocateMoreSubjectStack.
extern bool (*tryToAllocateMoreSubjectStack)(ThreadContext* context, SubjectAddress address);
// Whether [address, address + length) lies in mapped areas that allow the accesses asked
// for; the caller holds the memory-map lock: isSubjectRangeAccessibleUnlocked.
extern bool (*isSubjectRangeAccessibleUnlocked)(ThreadContext* context, SubjectAddress address, std::uint32_t length,
                                                bool read, bool write);

// The host facts and calls behind the subject's stack growth, which tests replace (the
// user-mode emulator keeps RLIMIT_STACK to itself). The soft and hard RLIMIT_STACK as
// getrlimit gives them: 0, or -1 with errno set.
extern int (*readStackLimit)(struct rlimit* limit);
// Commits fresh subject memory: SoftwareMultiRangePosixMemoryMapper::commitMapping.
extern std::uint64_t (*commitSubjectMemory)(BaseThreadContext* context, std::uint64_t start, std::uint64_t length,
                                            Protection protection, MemoryMapError& error, MemoryMapType type);

// The subject's core files, the crash reporting's (wired in as the translator starts): a
// new core writer (the caller deletes it), whether the process may dump core at all, and
// whether the host may also dump the translator's own core after the subject's
// (ALLOW_NATIVE_COREDUMPS), and whether a core file may be named only by an absolute core
// pattern (a secure start where the kernel's suid_dumpable says 2). Without the crash
// reporting: a writer that makes no image, dumpable unless the start is secure, no native
// core, and any pattern.
extern CoreDumper* (*newSubjectCoreDumper)();
extern bool (*isSuidDumpable)();
extern bool (*coreNameMustBeAbsolute)();
extern bool (*nativeCoreDumpsAllowed)();

}  // namespace FuseLinks
