// The contents of an emulated /proc file: one generator per path id.
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"

// Turns a path id into generated text by handing the call to one generator and returning that
// generator's buffer as it comes. No state is kept here: pathId alone picks the generator, which
// reports its length or errno straight through the caller's length pointer. The other arguments go
// only to generators that take them: hostPath to those that start from the host's file, pid and
// ownProcess to those that tell one thread from another.
char* ProcEmulation::getProcData(pid_t pid, bool ownProcess, const char* hostPath, int pathId, int* length) {
  switch (pathId) {
    case PROC_PATH_CPUINFO:
      return getProcCpuinfoData(length);
    case PROC_PATH_PRODUCT_INFO:
      return getProcProductInfoShortData(length);
    case PROC_PATH_MOUNTS:
    // Both mount files share one generator, so only hostPath decides which host table is read.
    case PROC_PATH_PID_MOUNTS:
      return getProcMountsData(hostPath, length);
    case PROC_PATH_SCHED_DEBUG:
      return getProcSchedDebugData(hostPath, length);
    case PROC_PATH_TIMER_LIST:
      return getProcTimerListData(hostPath, length);
    case PROC_PATH_TIMER_STATS:
      return getProcTimerStatsData(hostPath, length);
    case PROC_PATH_NET_IGMP:
      return getProcNetIgmpData(hostPath, length);
    case PROC_PATH_NET_RAW:
      // The IPv4 socket tables share one generator; the table argument has to name the same table
      // as the path id.
      return getProcNetTcpData(hostPath, HOST_TABLE_RAW, length);
    case PROC_PATH_NET_TCP:
      return getProcNetTcpData(hostPath, HOST_TABLE_TCP, length);
    case PROC_PATH_NET_UDPLITE:
      return getProcNetTcpData(hostPath, HOST_TABLE_UDPLITE, length);
    case PROC_PATH_NET_UDP:
      return getProcNetTcpData(hostPath, HOST_TABLE_UDP, length);
    case PROC_PATH_NET_RAW6:
      return getProcNetTcp6Data(hostPath, HOST_TABLE_RAW6, length);
    case PROC_PATH_NET_TCP6:
      return getProcNetTcp6Data(hostPath, HOST_TABLE_TCP6, length);
    case PROC_PATH_NET_UDPLITE6:
      return getProcNetTcp6Data(hostPath, HOST_TABLE_UDPLITE6, length);
    case PROC_PATH_NET_UDP6:
      return getProcNetTcp6Data(hostPath, HOST_TABLE_UDP6, length);
    case PROC_PATH_NET_ROUTE:
      return getProcNetRouteData(hostPath, length);
    case PROC_PATH_NET_UNIX:
      return getProcNetUnixData(hostPath, length);
    case PROC_PATH_VERSION:
      return getProcVersionData(length);
    case PROC_PATH_PID_AUXV:
      // The pid asked for does not reach this generator, which is given nothing but length.
      return getProcAuxvData(length);
    case PROC_PATH_PID_CMDLINE:
      // false states that memoryMapLock is not held, so a caller already holding it must not come
      // through here.
      return getSubjectCmdline(length, false);
    case PROC_PATH_PID_COMM:
      return getProcCommData(length);
    case PROC_PATH_PID_PRODUCT_INFO:
      return getProcProductInfoData(length);
    case PROC_PATH_PID_ENVIRON:
      return getProcEnvironData(length);
    case PROC_PATH_PID_FDINFO_FD:
      return getProcFdinfoData(pid, ownProcess, hostPath, length);
    case PROC_PATH_PID_MAPS:
      return getProcMapsData(length);
    case PROC_PATH_PID_MOUNTINFO:
      return getProcMountinfoData(hostPath, length);
    case PROC_PATH_PID_MOUNTSTATS:
      return getProcMountstatsData(hostPath, length);
    case PROC_PATH_PID_SCHED:
      return getProcSchedFileData(hostPath, length);
    case PROC_PATH_PID_SMAPS:
      return getProcSmapsData(length);
    case PROC_PATH_PID_STATUS:
      return getProcStatusData(pid, ownProcess, hostPath, length);
    case PROC_PATH_PID_STAT:
      return getProcStatData(pid, ownProcess, hostPath, length);
    case PROC_PATH_PID_SYSCALL:
      return getProcSyscallData(pid, ownProcess, true, length);
    case PROC_PATH_SYS_KERNEL_OSRELEASE:
      return getProcSysKernelOsreleaseData(length);
    default:
      // Directories, links and the entries without contents.
      reportInternalError("Reached default case.");
      *length = ENOENT;
      // Null with ENOENT in length is the form a failing generator uses too, so callers need no
      // separate case.
      return nullptr;
  }
}
