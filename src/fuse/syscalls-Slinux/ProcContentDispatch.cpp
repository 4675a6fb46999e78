// The contents of an emulated /proc file: one generator per path id.
#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcEmulation.h"

char* ProcEmulation::getProcData(pid_t pid, bool ownProcess, const char* hostPath, int pathId, int* length) {
  switch (pathId) {
    case PROC_PATH_CPUINFO:
      return getProcCpuinfoData(length);
    case PROC_PATH_PRODUCT_INFO:
      return getProcProductInfoShortData(length);
    case PROC_PATH_MOUNTS:
    case PROC_PATH_PID_MOUNTS:
      return getProcMountsData(hostPath, length);
    case PROC_PATH_VERSION:
      return getProcVersionData(length);
    case PROC_PATH_PID_AUXV:
      return getProcAuxvData(length);
    case PROC_PATH_PID_CMDLINE:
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
      // Directories, links, the entries without contents, and the rewritten host tables
      // until they are made.
      reportInternalError("Reached default case.");
      *length = ENOENT;
      return nullptr;
  }
}
