#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

#include "fuse/Slinux/ProcDirectoryTables.h"
#include "fuse/vocabulary/SyscallError.h"
#include "utilities/Tlinux/HostTableByteOrder.h"

class MountTableParser;
class ProcessInformation;
class TextFileBuffer;
class ThreadContext;

// The emulated /proc: the contents an i386 kernel would write for this process and the
// machine, the listings of its directories, the host files and links passed through, and
// the links of a process directory (cwd, root, exe and fd/<n>), which the host would
// answer with the translator's own paths.
class ProcEmulation {
 public:
  // Generated contents. Each generator returns its text in an array-new buffer the caller
  // frees with delete[], and stores the length through length; on failure null, with an
  // errno value stored there. Those that start from a host file read hostPath.

  // The subject's address space as an i386 kernel prints it, from the area list, with the
  // vDSO page last.
  static char* getProcMapsData(int* length);
  static char* getProcSmapsData(int* length);

  // The state files of a process or thread pid; with ownProcess the thread pid is one of
  // this process's subject threads and its context is read.
  static char* getProcStatusData(pid_t pid, bool ownProcess, const char* hostPath, int* length);
  static char* getProcStatData(pid_t pid, bool ownProcess, const char* hostPath, int* length);
  // The name as status and stat show it (unescaped) and a newline.
  static char* getProcCommData(int* length);
  // text holds the host's sched file; useOwnName shows this process's name, else "[unknown]".
  static char* getProcSchedData(TextFileBuffer* text, bool useOwnName, int* length);
  // The host's sched file at hostPath read, then getProcSchedData with this process's name.
  static char* getProcSchedFileData(const char* hostPath, int* length);
  static char* getProcSyscallData(pid_t pid, bool ownProcess, bool mayInspect, int* length);
  static char* getProcFdinfoData(pid_t pid, bool ownProcess, const char* hostPath, int* length);
  // memoryLockHeld: the caller holds memoryMapLock already.
  static char* getSubjectCmdline(int* length, bool memoryLockHeld);
  static char* getProcEnvironData(int* length);
  static char* getProcAuxvData(int* length);

  // The machine as an i386 kernel shows it, and the translator's own information files.
  static char* getProcCpuinfoData(int* length);
  static char* getProcVersionData(int* length);
  static char* getProcSysKernelOsreleaseData(int* length);
  static char* getProcProductInfoShortData(int* length);
  static char* getProcProductInfoData(int* length);
  // The host processor's clock in MHz, 0 when the host does not tell it.
  static float getHostCpuClock();

  // The calling thread's context: the daemon listener's when it calls, else the thread
  // manager's for the calling thread (null for a thread it does not know).
  static ThreadContext* getCallingContext();

  // The host's mount tables cut down to the mounts of the subject's world, as it sees them.
  static char* getProcMountsData(const char* hostPath, int* length);
  static char* getProcMountinfoData(const char* hostPath, int* length);
  static char* getProcMountstatsData(const char* hostPath, int* length);
  // The table in parser's text cut down to the subject's world: the mounts it cannot see
  // go, paths read as it sees them and the mount of the world root becomes "/". Null with
  // EINVAL when the world root cannot be examined.
  static char* filterMountTable(MountTableParser* parser, int* length);
  // Judges the path written in text between start and end and rewrites it in place as the
  // subject sees it: true when the subject may see it (inside the world; the same file
  // inside the world as outside; a /proc name that is not hidden). allowRoot: the world
  // root itself may be shown, as "/".
  static bool makeHostPathVisible(TextFileBuffer* text, char* start, char* end, bool allowRoot);
  // The same judgement for a mount source; a source that is no path is visible.
  static bool makeMountSourceVisible(TextFileBuffer* text, char* start, char* end);

  // The host's tables as an i386 kernel with this world prints them, each read whole from
  // hostPath (null with its errno when it cannot be opened or read).
  // The IPv4 and IPv6 socket tables of table (tcp, udp, udplite, raw and their IPv6 forms):
  // the addresses in the x86 order when the host prints them big-endian.
  static char* getProcNetTcpData(const char* hostPath, HostAddressTable table, int* length);
  static char* getProcNetTcp6Data(const char* hostPath, HostAddressTable table, int* length);
  // The routing table (destination, gateway and mask) and the IGMP groups likewise.
  static char* getProcNetRouteData(const char* hostPath, int* length);
  static char* getProcNetIgmpData(const char* hostPath, int* length);
  // The Unix sockets with their paths as the subject sees them; a socket bound where the
  // subject cannot see loses its line.
  static char* getProcNetUnixData(const char* hostPath, int* length);
  // The scheduler's and the timers' listings cut down to translated processes, named by
  // their translators, and process 1.
  static char* getProcSchedDebugData(const char* hostPath, int* length);
  static char* getProcTimerListData(const char* hostPath, int* length);
  static char* getProcTimerStatsData(const char* hostPath, int* length);

  // The contents of the file pathId (its generator by id) for process or thread pid
  // (ownProcess: one of this process's threads), hostPath the host's path of the same file;
  // null with an errno stored through length when they cannot be made. Ids without contents
  // (directories, links, the entries nothing generates) are the internal error "Reached
  // default case.".
  static char* getProcData(pid_t pid, bool ownProcess, const char* hostPath, int pathId, int* length);

  // The host files and links the /proc providers pass through. Each returns the failing
  // host call's errno with the error flag set and leaves no descriptor open.

  // Reads up to count bytes of the host file at offset into buffer (a value below 2^32 is a
  // subject address, reached in its page's address space): the bytes read.
  static SyscallReturn preadTargetFile(SyscallError error, const char* hostPath, std::uint64_t buffer,
                                       std::size_t count, off_t offset);
  // Writes count bytes of data to the host file at offset: the bytes written.
  static SyscallReturn pwriteTargetFile(SyscallError error, const char* hostPath, const void* data, std::size_t count,
                                        off_t offset);
  // The host link's text as the subject sees it (a target below world root 0 without the
  // root, the root itself as "/"), at most size bytes of it copied without a terminating
  // zero: the length copied.
  static SyscallReturn readlinkTargetPath(SyscallError error, const char* hostPath, char* buffer, int size);
  // A known host link target shown the same way into buffer: at most size bytes; with
  // terminate size is the buffer's whole room and a zero byte follows what was copied
  // (at most size - 1 bytes). The length copied.
  static int copyLinkTarget(char* buffer, const char* hostTarget, int size, bool terminate);
  // An operation met a /proc path it has no answer for: the log record
  // "%s: File '%s' not yet emulated" (the caller then fails the call).
  static void unimplementedProcCase(const char* operation, const char* path);

  // The fake listings of the emulated /proc directories.

  // The two lists of directory pathId: the static entries (a fixed table, never freed) and
  // the dynamic ones (array new, each name array new; the caller frees them), either null.
  // pid names a thread of this process for /proc, fd and fdinfo; fd is a host descriptor
  // open on /proc/sys/fs for that directory. Any other id: "Reached default case.".
  static void getFakeEntries(pid_t pid, int pathId, int fd, FakeDirectoryEntry** dynamicEntries,
                             const FakeDirectoryEntry** staticEntries);
  // The directory's records in the host's getdents64 and getdents forms, static entries
  // first; the byte count, or EINVAL with nothing written when they do not fit count.
  static SyscallReturn fillFakeDirents64(pid_t pid, SyscallError error, int pathId, int fd, void* buffer, int count);
  static SyscallReturn fillFakeDirents(pid_t pid, SyscallError error, int pathId, int fd, void* buffer, int count);

  // The process links (cwd, root, exe and fd/<n>, and below them) of the /proc path path
  // (beginning "/proc/" and a pid component) of process, asked before an operation on the
  // path: true with the host path to operate on in out (size bytes); false with *errorFlag
  // set to fail with *error; false with it clear when path is no link handled here.
  static bool getProcLinkHostPath(ThreadContext* context, ProcessInformation* process, std::uint64_t* error,
                                  std::uint8_t* errorFlag, const char* path, char* out, std::size_t size);
  // The recorded path of the descriptor of process pid whose number follows the '/' at
  // *cursor (the number must end the text or be followed by '/'); *cursor moves behind the
  // number. A path below world root 0 comes without the root. Null with the error set:
  // ENOENT for a malformed or closed number, or the host's readlink error.
  static const char* getFdLinkPath(pid_t pid, const char** cursor, std::uint8_t* errorFlag, std::uint64_t* error);

  // The jail's view of the process links (FuseLinks::procLinkTargetPath, set as the
  // translator starts): path is a path below the base root whose last component completes
  // such a link ("/proc/self/root", "/proc/42/fd/3"); last says whether nothing follows it.
  // 1 with the target path to go on from in out (size bytes); 0 when the path is no such
  // link or the host's link is right (cwd and fd/<n> as the last component); minus an errno
  // to fail with. The own process ("self", "thread-self", its id or a thread's, also below
  // task/<tid>) keeps its links inside the world, its root being the subject's root and a
  // path below cwd resolving from the working directory; other processes are answered by
  // getProcLinkHostPath.
  static int procLinkTargetPath(const char* path, bool last, char* out, std::size_t size);
};
