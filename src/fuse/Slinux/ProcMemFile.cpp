// The memory file of a process under /proc: a tracer's reads of a traced process's subject
// memory through its translator's host memory file.
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/SpecialFileOperations.h"
#include "fuse/Slinux/SpecialFileTypes.h"
#include "fuse/Slinux/TranslatedPtraceStatus.h"
#include "fuse/common/BaseFuse.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/HostPtrace.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "fuse/vocabulary/PtraceStatus.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/HostProcessStat.h"
#include "utilities/common/StaticLock.h"

namespace {

// The subject's memory ends at 4 GiB; the translator's own memory lies above.
constexpr std::uint64_t SUBJECT_SPACE_END = std::uint64_t{1} << 32;
// The kinds procProcessKind gives.
constexpr std::int32_t THIS_PROCESS = 0;
constexpr std::int32_t INIT_PROCESS = 2;

// The hook in FuseLinks decides when it is set. Without it only 2 for pid 1, 0 for the caller's
// own pid and 1 for any other pid come back, so a negative kind, which doPread refuses, can only
// come from the hook.
std::int32_t kindOf(ThreadContext* context, std::uint32_t pid) {
  const std::int32_t role = static_cast<std::int32_t>(context->processRelation);
  if (FuseLinks::procProcessKind != nullptr) return FuseLinks::procProcessKind(static_cast<std::int32_t>(pid), role);
  if (pid == 1) return INIT_PROCESS;
  return pid == static_cast<std::uint32_t>(hostCall(SYS_getpid)) ? THIS_PROCESS : 1;
}

// The translator process that runs tracee thread pid.
int translatorOf(PtraceStatus* status, int pid) {
  // A thread with no entry in traceeMap is taken to be its own translator process, so the caller
  // gets an id to stop either way.
  const int* process = status->traceeMap->lookup(pid);
  return process != nullptr ? *process : pid;
}

}  // namespace

SyscallReturn ProcMemFileDescriptor::doOpen(ThreadContext* context, SyscallError error, const char* path, int flags,
                                            unsigned int mode) {
  std::uint32_t pid = 0;
  // The pid is parsed from the path after the world root prefix is skipped. This happens before
  // the host open, so a path that names no process fails with no descriptor to close.
  if (!processOfPath(path + BaseFuse::getWorldRootLength(0), &pid)) return error.fail(ENOENT);
  const int fd = open(hostPathOf(path), flags, mode);
  if (fd < 0) return error.fail(errno);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The lock is held from installing the entry until processId and typeWord are filled in, so that
  // no other holder of it finds the entry without its pid. doRead and doPread rely on that pid.
  acquireStaticLock(&table->tableLock, context);
  table->installEntry(fd, FDT_PROC_MEM, path);
  SubjectFileDescriptor* entry = table->entryOf(fd);
  entry->processId = pid;
  entry->typeWord = static_cast<std::uint32_t>(flags);
  releaseStaticLock(&table->tableLock, context);
  return fd;
}

SyscallReturn ProcMemFileDescriptor::doPread(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                             std::size_t count, loff_t offset) {
  int pid = 0;
  {
    // Only the pid is copied out. The block ends the entry's scope before the slow part, where
    // another process may be stopped and read.
    LockedEntry entry(context, fd);
    if (!entry) return error.fail(EBADF);
    pid = static_cast<int>(entry->processId);
  }
  if (offset < 0) return error.fail(EINVAL);
  const std::int32_t kind = kindOf(context, static_cast<std::uint32_t>(pid));
  // Not provided: this process's own memory (pread; read is the host's), process 1, a
  // process no thread group has.
  if (kind == THIS_PROCESS || kind == INIT_PROCESS || kind < 0) return error.fail(EIO);
  // Only the subject's 4 GiB: a read stops at its end.
  if (static_cast<std::uint64_t>(offset) >= SUBJECT_SPACE_END) return error.fail(EIO);
  // The offset is already known to be below the end, so the subtraction cannot wrap, and comparing
  // with the remainder avoids overflow in offset + count. For example, offset 0xFFFFF000 with
  // count 0x2000 is cut to 0x1000.
  if (count > SUBJECT_SPACE_END - static_cast<std::uint64_t>(offset))
    count = static_cast<std::size_t>(SUBJECT_SPACE_END - static_cast<std::uint64_t>(offset));
  HostProcessStat stat;
  const int unreadable = readHostProcessStat(pid, &stat);
  if (unreadable != 0) return error.fail(unreadable == ESRCH ? EIO : unreadable);
  bool failed = false;
  // A process that is running or sleeping could change its memory during the read, so those two
  // states go on to the stop, read and resume path below.
  if (stat.state != 'R' && stat.state != 'S') {
    // Stopped, a zombie, in disk sleep or dead: read as it is.
    const long read = nativePread64(&failed, nullptr, context, fd, buffer, count, offset);
    // When failed is set, the returned value is the error number and not a byte count.
    return failed ? error.fail(static_cast<int>(read)) : read;
  }
  PtraceStatus* status = context->ptraceStatus;
  if (!status->hasTracee(pid)) return error.fail(EIO);
  // A pid that a process of another start time wears now is no longer the tracee.
  if (!status->isSameTracee(pid, TranslatedPtraceStatus::hostStartTime(pid))) return error.fail(ESRCH);
  const int process = translatorOf(status, pid);
  const HostPtrace::Calls& host = HostPtrace::calls();
  sigset_t saved;
  // Signals stay blocked from before the stop until after the resume, so no handler runs on this
  // thread while the other process is held. Both ways out below must restore the saved mask.
  SignalManagerAboveOS::blockAllSignals(&saved);
  const int stopped = host.stop(process);
  if (stopped != 0) {
    SignalManagerAboveOS::restoreAllSignals(&saved);
    return error.fail(stopped);
  }
  const long read = nativePread64(&failed, nullptr, context, fd, buffer, count, offset);
  // The resume runs whether or not the read succeeded. If it fails, that is only logged, and the
  // caller still gets the outcome of the read.
  const int resumed = host.resume(process);
  if (resumed != 0) reportLogRecord("Failed to continue stopped process in /proc/mem read, tid %d error %d", pid, resumed);
  SignalManagerAboveOS::restoreAllSignals(&saved);
  return failed ? error.fail(static_cast<int>(read)) : read;
}

// Reads of another process are built from doPread at the current file position, so they follow the
// same limits and stopping rules.
SyscallReturn ProcMemFileDescriptor::doRead(ThreadContext* context, SyscallError error, int fd, void* buffer,
                                            std::size_t count) {
  std::uint32_t pid = 0;
  {
    LockedEntry entry(context, fd);
    if (!entry) return error.fail(EBADF);
    pid = entry->processId;
  }
  if (kindOf(context, pid) == THIS_PROCESS) return doNativeRead(context, error, fd, buffer, count);
  const off_t position = lseek(fd, 0, SEEK_CUR);
  if (position < 0) return error.fail(errno);
  const SyscallReturn read = doPread(context, error, fd, buffer, count, position);
  // A positional read leaves the file position alone, so it is advanced here by the bytes actually
  // read: from 0x1000, a read of 16 moves it to 0x1010. After an error or an empty read it stays
  // put.
  if (!error.isSet() && read > 0) lseek(fd, position + read, SEEK_SET);
  return read;
}

// Every write form fails with EIO without looking at the descriptor, even though doOpen passes the
// caller's flags, write access included, on to the host.
SyscallReturn ProcMemFileDescriptor::doWrite(ThreadContext*, SyscallError error, int, const void*, std::size_t) {
  return error.fail(EIO);
}

SyscallReturn ProcMemFileDescriptor::doPwrite(ThreadContext*, SyscallError error, int, const void*, std::size_t,
                                              loff_t) {
  return error.fail(EIO);
}

SyscallReturn ProcMemFileDescriptor::doWritev(ThreadContext*, SyscallError error, int, const struct iovec*, int) {
  return error.fail(EIO);
}
