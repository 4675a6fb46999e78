// The calls on one subject descriptor: close, the dup family, fcntl and fcntl64, lseek and
// _llseek, the descriptor forms of truncate, chmod, chown and chdir, fsync, flock, the
// fadvise calls, fallocate, sync_file_range, pipe, pipe2, eventfd and eventfd2.
// A special descriptor is served by the file layer; the subject's descriptor table and the
// descriptor identities follow every host descriptor made, shared or closed.
#include "fuse/syscalls-Slinux/DescriptorCalls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/FileManagement.h"
#include "fuse/Slinux/InheritedDescriptors.h"
#include "fuse/Slinux/SubjectMemoryChecks.h"
#include "fuse/common/FileExaminer.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386DescriptorLayouts.h"
#include "fuse/syscalls-Slinux-Sx86/records/I386OpenFlags.h"
#include "fuse/syscalls-Slinux/DirectoryPositions.h"
#include "fuse/syscalls-Slinux/SyscallHandler.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "fuse/syscalls-linux26-Tppc64/HostCall.h"
#include "fuse/syscalls-linux26-Tppc64/NativeSyscall.h"
#include "fuse/vocabulary/FdIdentityTable.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

// i386 fcntl commands beyond the host's set.
constexpr int I386_F_GETLK64 = 12;
// The 64-bit record commands are accepted by fcntl64 alone. Plain fcntl has no case for 12, 13 or
// 14 in performFcntl, so there they end in its default branch and are refused.
constexpr int I386_F_SETLK64 = 13;
constexpr int I386_F_SETLKW64 = 14;
// Subtracted from a 64-bit record command to get the host's command, whose struct flock is already
// 64 bits wide: 12 - 7 = 5 is F_GETLK, 13 gives 6 for F_SETLK and 14 gives 7 for F_SETLKW.
constexpr int I386_LOCK64_TO_HOST = 7;
constexpr int SUBJECT_SIGIO = 29;
// The three defined flag bits, 1, 2 and 4, together. A bit outside them is refused when
// sync_file_range is emulated.
constexpr std::uint32_t SYNC_FILE_RANGE_FLAGS = 7;

// The argument is a long so that one path carries both plain numbers and pointers to host records.
// A pointer passed here must be to host memory, already converted from the subject's layout.
SyscallReturn hostFcntl(SyscallError error, int fd, int command, long argument) {
  return error.fromHost(hostCall(SYS_fcntl, fd, command, argument));
}

// The blocking lock command through the interruptible wrapper, any other straight to the host.
SyscallReturn hostLockCommand(ThreadContext* context, SyscallError error, int fd, int command, struct flock* lock) {
  if (command == F_SETLKW || command == F_OFD_SETLKW) {
    // The waiting commands through the interruptible wrapper.
    long value = 0;
    // A waiting lock can block for as long as another holder keeps it. The wrapper gets the
    // caller's error flag and fills it itself, so value is returned as it stands, without the
    // conversion that hostFcntl makes.
    invokeNativeSyscall3(&value, error.flag, error.passedOn, context, SYS_fcntl, fd, command,
                         reinterpret_cast<long>(lock));
    return static_cast<SyscallReturn>(value);
  }
  return hostFcntl(error, fd, command, reinterpret_cast<long>(lock));
}

// A lock command on a host record: the file layer or the host.
SyscallReturn lockCommand(ThreadContext* context, SyscallError error, int fd, int command, struct flock* lock) {
  // The file layer is asked first. When it claims the descriptor, result and the error state are
  // its answer and the host must not be called as well; otherwise result is unused.
  SyscallReturn result = 0;
  if (dispatchSpecialFileFcntl(context, error, &result, fd, command, reinterpret_cast<long>(lock))) return result;
  return hostLockCommand(context, error, fd, command, lock);
}

// An fcntl the file layer may serve, else the host with the same arguments.
SyscallReturn plainFcntl(ThreadContext* context, SyscallError error, int fd, int command, long argument) {
  SyscallReturn result = 0;
  if (dispatchSpecialFileFcntl(context, error, &result, fd, command, argument)) return result;
  return hostFcntl(error, fd, command, argument);
}

// The entry of a descriptor the host just made as a copy of fd: fd's entry shared there
// and its identity copied. A number beyond the table is closed again: EMFILE.
SyscallReturn recordCopy(ThreadContext* context, SyscallError error, int fd, int made) {
  // The host descriptor already exists on entry, so each way out must either give it an entry or
  // close it. The unsigned comparison with slotCount keeps a number past the end from being used
  // as a table index.
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const bool inTable = static_cast<std::uint32_t>(made) < table->slotCount;
  // Whatever entry is still recorded at the new number is released before fd's entry is shared
  // there. If both numbers were equal, the release would drop the very entry about to be shared,
  // hence the test.
  if (inTable && made != fd) {
    table->releaseEntry(made);
    table->shareEntry(fd, made);
  }
  releaseStaticLock(&table->tableLock, context);
  if (!inTable) {
    // Without a table entry the subject's later calls could not be served properly, so the copy is
    // given up. The subject sees EMFILE, as if its descriptor limit had been reached.
    close(made);
    return error.fail(EMFILE);
  }
  FdIdentityTable::copy(fd, made);
  return made;
}

// dup2, and dup3 with its flags.
SyscallReturn doDup2(ThreadContext* context, SyscallError error, int oldfd, int newfd, bool three, int flags) {
  // The host's dup2 silently closes whatever is open at newfd, so that number is vacated before
  // any path can reach the host call.
  vacateTranslatorDescriptor(newfd);
  // newfd's old identity ends here because the number is about to name another file. With equal
  // numbers dup2 leaves the descriptor as it is, so its identity must survive.
  if (oldfd != newfd) FdIdentityTable::clear(newfd);
  SyscallReturn result = 0;
  const bool special = three ? dispatchSpecialFileDup3(context, error, &result, oldfd, newfd, flags)
                             : dispatchSpecialFileDup2(context, error, &result, oldfd, newfd);
  if (special) return result;
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The lock spans the host call and the table update. Another thread taking the lock therefore
  // cannot find newfd already naming the new file while the table still holds the old entry.
  acquireStaticLock(&table->tableLock, context);
  const long made = three ? hostCall(SYS_dup3, oldfd, newfd, flags) : hostCall(SYS_dup2, oldfd, newfd);
  // errno is saved at once, because releasing the lock below may change it before the failure is
  // reported.
  const int number = errno;
  if (made >= 0 && oldfd != newfd) {
    table->releaseEntry(newfd);
    table->shareEntry(oldfd, newfd);
    FdIdentityTable::copy(oldfd, newfd);
  }
  releaseStaticLock(&table->tableLock, context);
  if (made < 0) return error.fail(number);
  return static_cast<SyscallReturn>(made);
}

// ftruncate and ftruncate64: a negative length is refused before anything else.
SyscallReturn doFtruncate(ThreadContext* context, SyscallError error, int fd, std::int64_t length, bool wide) {
  // Lengths arrive sign-extended, so an ftruncate argument of 0xFFFFFFFF is -1 and fails here,
  // before either the file layer or the host sees the descriptor. A negative length thus gives
  // EINVAL even when fd is bad.
  if (length < 0) return error.fail(EINVAL);
  SyscallReturn result = 0;
  if (wide ? dispatchSpecialFileFtruncate64(context, error, &result, fd, length)
           : dispatchSpecialFileFtruncate(context, error, &result, fd, static_cast<off_t>(length))) {
    return result;
  }
  bool failed = false;
  // On failure the returned value is the error number rather than a result, and failed tells the
  // two apart; fromNative takes both.
  const long value = nativeFtruncate(&failed, error.passedOn, fd, length);
  return error.fromNative(failed, value);
}

SyscallReturn doFchown(ThreadContext* context, SyscallError error, int fd, uid_t owner, gid_t group) {
  SyscallReturn result = 0;
  if (dispatchSpecialFileFchown(context, error, &result, fd, owner, group)) return result;
  return error.fromHost(hostCall(SYS_fchown, fd, owner, group));
}

// pipe and pipe2 (flags 0 for pipe).
SyscallReturn doPipe(ThreadContext* context, SyscallError error, std::uint32_t array, int flags, bool plain) {
  // The array is checked for writing before the pipe is made, so a bad address costs no
  // descriptors. The two last arguments ask for read and write access; nothing is read from the
  // array.
  if (!isSubjectExtentAccessible(context, array, I386_DESCRIPTOR_PAIR_BYTES, false, true)) return error.fail(EFAULT);
  int ends[2];
  // The plain form uses the older host call, which takes no flags, and ignores the flags
  // parameter. The numbers land in a host array first and are then stored in the subject's layout.
  const long made = plain ? hostCall(SYS_pipe, ends) : hostCall(SYS_pipe2, ends, flags);
  if (made < 0) return error.fail(errno);
  putDescriptorPair(array, ends[0], ends[1]);
  const bool readEnd = registerSubjectDescriptor(context, ends[0], FDT_PIPE, nullptr);
  const bool writeEnd = registerSubjectDescriptor(context, ends[1], FDT_PIPE, nullptr);
  if (readEnd && writeEnd) return 0;
  // A number beyond the table: neither end is kept.
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // Reached when at least one end could not be recorded. An end that failed has no entry to
  // release and is skipped; an end that succeeded is undone, so the subject does not keep half a
  // pipe.
  for (int i = 0; i < 2; ++i) {
    if (!(i == 0 ? readEnd : writeEnd)) continue;
    acquireStaticLock(&table->tableLock, context);
    // The entry goes before the host descriptor is closed. In the other order a second thread
    // could be given the freed number and record it, and this release would then drop that
    // thread's entry.
    table->releaseEntry(ends[i]);
    releaseStaticLock(&table->tableLock, context);
    close(ends[i]);
  }
  return error.fail(EMFILE);
}

}  // namespace

SyscallReturn performFcntl(ThreadContext* context, SyscallError error, int fd, std::uint32_t command,
                           std::uint32_t argument) {
  switch (command) {
    case F_DUPFD:
    case F_DUPFD_CLOEXEC: {
      SyscallReturn result = 0;
      // A duplicate needs a table entry and an identity of its own, so these two commands cannot
      // go through plainFcntl. The argument is the lowest number the new descriptor may have.
      if (dispatchSpecialFileFcntl(context, error, &result, fd, static_cast<int>(command), argument)) return result;
      return doFcntlDup(context, error, fd, static_cast<int>(command), static_cast<int>(argument));
    }
    case F_GETFD:
    case F_SETFD:
    case F_SETOWN:
    case F_GETOWN:
    case F_GETSIG:
    case F_SETLEASE:
    case F_GETLEASE:
    case F_NOTIFY:
    case F_SETPIPE_SZ:
    case F_GETPIPE_SZ:
    case F_ADD_SEALS:
    case F_GET_SEALS:
      return plainFcntl(context, error, fd, static_cast<int>(command), argument);
    case F_GETFL: {
      const SyscallReturn flags = plainFcntl(context, error, fd, F_GETFL, 0);
      // An error must not be run through the flag translation, and a value of 0 has no bits to
      // translate.
      if (error.isSet() || flags < 1) return flags;
      return static_cast<SyscallReturn>(convertOpenFlagsToSubject(static_cast<std::uint32_t>(flags)));
    }
    case F_SETFL:
      return plainFcntl(context, error, fd, F_SETFL, static_cast<long>(convertOpenFlagsToHost(argument)));
    case F_GETLK:
    case F_SETLK:
    case F_SETLKW:
    case F_OFD_GETLK:
    case F_OFD_SETLK:
    case F_OFD_SETLKW: {
      // fcntl's open-file-description locks take the short record too.
      const bool query = command == F_GETLK || command == F_OFD_GETLK;
      // The record is read for every lock command but written back for the queries alone, so a set
      // command works on a record in read-only memory.
      if (!isSubjectExtentAccessible(context, argument, I386_FLOCK_BYTES, true, query)) return error.fail(EFAULT);
      struct flock lock;
      getFlock(&lock, argument);
      const SyscallReturn result = lockCommand(context, error, fd, static_cast<int>(command), &lock);
      // A query's answer, either the conflicting lock or an unlocked mark, is in the host record
      // and has to be converted back. After a failure the subject's record stays untouched.
      if (query && !error.isSet()) putFlock(argument, &lock);
      return result;
    }
    case F_GETOWN_EX:
    case F_SETOWN_EX: {
      const bool query = command == F_GETOWN_EX;
      // The direction follows the command: the set form reads the subject's record and the get
      // form writes it, so each asks for just the access it uses.
      if (!isSubjectExtentAccessible(context, argument, I386_OWNER_BYTES, !query, query)) return error.fail(EFAULT);
      struct f_owner_ex owner = {};
      if (!query) getOwner(&owner, argument);
      const SyscallReturn result =
          plainFcntl(context, error, fd, static_cast<int>(command), reinterpret_cast<long>(&owner));
      if (query && !error.isSet()) putOwner(argument, &owner);
      return result;
    }
    case F_GET_RW_HINT:
    case F_SET_RW_HINT:
    case F_GET_FILE_RW_HINT:
    case F_SET_FILE_RW_HINT: {
      // A 64-bit hint in subject memory, read or written.
      const bool query = command == F_GET_RW_HINT || command == F_GET_FILE_RW_HINT;
      if (!isSubjectExtentAccessible(context, argument, I386_LOFF_BYTES, !query, query)) return error.fail(EFAULT);
      // For a query the subject's memory was checked for writing alone, so it is not read and the
      // hint starts at 0.
      std::uint64_t hint = query ? 0 : static_cast<std::uint64_t>(getLoff(argument));
      const SyscallReturn result =
          plainFcntl(context, error, fd, static_cast<int>(command), reinterpret_cast<long>(&hint));
      if (query && !error.isSet()) putLoff(argument, static_cast<std::int64_t>(hint));
      return result;
    }
    case F_SETSIG: {
      const int signal = static_cast<int>(argument);
      if (!isValidSignalNumber(signal)) return error.fail(EINVAL);
      // Signal 40 is realtime and passes, and so does 29. Signal 10 is valid but neither, so it is
      // reported as an internal error instead of being registered.
      if (!isRealtimeSignal(signal) && signal != SUBJECT_SIGIO) {
        reportInternalError("Subject program tried to register signal %d for file notification", signal);
      }
      return plainFcntl(context, error, fd, F_SETSIG, signal);
    }
    default:
      // The host refuses what it does not know: EINVAL (EBADF for a bad descriptor).
      return hostFcntl(error, fd, -1, 0);
  }
}

SyscallReturn SyscallHandler::close(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  vacateTranslatorDescriptor(fd);
  FdIdentityTable::clear(fd);
  SyscallReturn result = 0;
  if (dispatchSpecialFileClose(context, error, &result, fd)) return result;
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  // The host close and the release of the entry form one step under the lock. Once the host frees
  // the number, another thread's open may receive it, and a late release would drop the new file's
  // entry.
  acquireStaticLock(&table->tableLock, context);
  const long closed = hostCall(SYS_close, fd);
  const int number = errno;
  if (closed == 0) table->releaseEntry(fd);
  releaseStaticLock(&table->tableLock, context);
  return closed == 0 ? 0 : error.fail(number);
}

SyscallReturn SyscallHandler::dup(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  vacateTranslatorDescriptor(fd);
  SyscallReturn result = 0;
  if (dispatchSpecialFileDup(context, error, &result, fd)) return result;
  // The host picks the number, so unlike dup2 the table slot is not known until the call returns;
  // recordCopy then checks it against the table and fills it.
  const long made = hostCall(SYS_dup, fd);
  if (made < 0) return error.fail(errno);
  return recordCopy(context, error, fd, static_cast<int>(made));
}

SyscallReturn SyscallHandler::dup2(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doDup2(context, error, call.signedArgument(1), call.signedArgument(2), false, 0);
}

SyscallReturn SyscallHandler::dup3(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int oldfd = call.signedArgument(1);
  const int newfd = call.signedArgument(2);
  // dup3 refuses equal numbers where dup2 accepts them. The test comes before doDup2 so that a
  // refused call vacates nothing and clears no identity.
  if (oldfd == newfd) return error.fail(EINVAL);
  return doDup2(context, error, oldfd, newfd, true, call.signedArgument(3));
}

SyscallReturn SyscallHandler::fcntl(ThreadContext* context, SyscallCall call, SyscallError error) {
  return performFcntl(context, error, call.signedArgument(1), call.argument(2),
                      call.argument(3));
}

SyscallReturn SyscallHandler::fcntl64(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  const std::uint32_t command = call.argument(2);
  const std::uint32_t argument = call.argument(3);
  const bool lock64 = command == I386_F_GETLK64 || command == I386_F_SETLK64 || command == I386_F_SETLKW64;
  // fcntl64's open-file-description locks take the long record.
  const bool openFileLock = command == F_OFD_GETLK || command == F_OFD_SETLK || command == F_OFD_SETLKW;
  // Commands 5, 6 and 7 also go this way and keep the short record, even through fcntl64. The
  // open-file-description locks must be caught here, since performFcntl would read them as short
  // records.
  if (!lock64 && !openFileLock) return performFcntl(context, error, fd, command, argument);
  if (!isSubjectExtentAccessible(context, argument, I386_FLOCK64_BYTES, true, true)) return error.fail(EFAULT);
  struct flock lock;
  getFlock64(&lock, argument);
  const int hostCommand = lock64 ? static_cast<int>(command) - I386_LOCK64_TO_HOST : static_cast<int>(command);
  const SyscallReturn result = lockCommand(context, error, fd, hostCommand, &lock);
  // The test uses the host command, so it covers command 12, by now F_GETLK, as well as
  // F_OFD_GETLK, which was not renumbered.
  if ((hostCommand == F_GETLK || hostCommand == F_OFD_GETLK) && !error.isSet()) putFlock64(argument, &lock);
  return result;
}

SyscallReturn SyscallHandler::lseek(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  const off_t offset = call.signedArgument(2);
  const int whence = call.signedArgument(3);
  SyscallReturn result = 0;
  if (dispatchSpecialFileLseek(context, error, &result, fd, offset, whence)) return result;
  // A directory position the subject holds as a cookie.
  std::int64_t hostOffset = offset;
  // An absolute seek alone can carry a cookie, since relative offsets are distances and not values
  // handed out earlier. When the cookie is known, hostOffset becomes the real position.
  const bool cookie = whence == SEEK_SET && hostPositionOfCookie(context, fd, offset, &hostOffset);
  const long position = hostCall(SYS_lseek, fd, hostOffset, whence);
  if (position < 0) return error.fail(errno);
  // The subject gets back the cookie it passed, because the real host position may not fit its
  // 32-bit result. Without this, such a seek would end in EOVERFLOW below.
  if (cookie) return static_cast<SyscallReturn>(offset);
  // The position has moved; the subject cannot be told where to.
  if (position > INT32_MAX) return error.fail(EOVERFLOW);
  return static_cast<SyscallReturn>(position);
}

SyscallReturn SyscallHandler::llseek(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  // The low half is named first and the high half second, but this call passes the high half in
  // argument 2. With argument 2 as 1 and argument 3 as 0 the offset is 4294967296.
  const loff_t offset = call.joinedArguments(3, 2);
  const std::uint32_t resultAddress = call.argument(4);
  const int whence = call.signedArgument(5);
  // Checked before the seek, so a bad result address fails without moving the file position.
  if (!isSubjectExtentAccessible(context, resultAddress, I386_LOFF_BYTES, false, true)) return error.fail(EFAULT);
  loff_t position = 0;
  SyscallReturn result = 0;
  if (dispatchSpecialFileLlseek(context, error, &result, fd, offset, &position, whence)) {
    // A special file's handler has filled position itself on success. On failure the subject's
    // result is left unwritten.
    if (error.isSet()) return result;
  } else {
    std::int64_t hostOffset = offset;
    const bool cookie = whence == SEEK_SET && hostPositionOfCookie(context, fd, offset, &hostOffset);
    bool failed = false;
    long out = 0;
    const long value = nativeLseek(&failed, error.passedOn, fd, hostOffset, &out, whence);
    if (failed) return error.fail(static_cast<int>(value));
    // As in lseek, a subject that seeks by cookie is told the cookie and never the host position
    // behind it.
    position = cookie ? offset : out;
  }
  putLoff(resultAddress, position);
  return 0;
}

SyscallReturn SyscallHandler::ftruncate(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doFtruncate(context, error, call.signedArgument(1), call.signedArgument(2), false);
}

SyscallReturn SyscallHandler::ftruncate64(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Here the low half comes first: argument 2 as 0 and argument 3 as 1 make a length of 4 GiB.
  return doFtruncate(context, error, call.signedArgument(1), call.joinedArguments(2, 3), true);
}

SyscallReturn SyscallHandler::fchmod(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  const unsigned int mode = call.argument(2);
  SyscallReturn result = 0;
  if (dispatchSpecialFileFchmod(context, error, &result, fd, mode)) return result;
  return error.fromHost(hostCall(SYS_fchmod, fd, mode));
}

SyscallReturn SyscallHandler::fchown16(ThreadContext* context, SyscallCall call, SyscallError error) {
  // 0xFFFF is the 16-bit "leave it".
  auto wide = [](std::uint32_t id) { return (id & 0xFFFF) == 0xFFFF ? ~0u : id & 0xFFFF; };
  // Just the low 16 bits of each id count: 0x000103E8 becomes 1000, while 0xFFFF widens to
  // 0xFFFFFFFF, the value fchown reads as unchanged. Plain zero extension would set the owner to
  // 65535.
  return doFchown(context, error, call.signedArgument(1), wide(call.argument(2)),
                  wide(call.argument(3)));
}

SyscallReturn SyscallHandler::fchown(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doFchown(context, error, call.signedArgument(1), call.argument(2),
                  call.argument(3));
}

SyscallReturn SyscallHandler::fsync(ThreadContext* context, SyscallCall call, SyscallError error) {
  return error.fromHost(hostCall(SYS_fsync, call.signedArgument(1)));
}

SyscallReturn SyscallHandler::fchdir(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  SyscallReturn result = 0;
  if (dispatchSpecialFileFchdir(context, error, &result, fd)) return result;
  return error.fromHost(hostCall(SYS_fchdir, fd));
}

SyscallReturn SyscallHandler::flock(ThreadContext* context, SyscallCall call, SyscallError error) {
  long value = 0;
  // Waiting for a lock can block, so this takes the same interruptible wrapper as the waiting
  // fcntl locks, which sets the error flag itself.
  invokeNativeSyscall2(&value, error.flag, error.passedOn, context, SYS_flock, call.signedArgument(1),
                       static_cast<long>(call.argument(2)));
  return static_cast<SyscallReturn>(value);
}

SyscallReturn SyscallHandler::fadvise64(ThreadContext* context, SyscallCall call, SyscallError error) {
  bool failed = false;
  const long value =
      nativeFadvise64(&failed, error.passedOn, call.signedArgument(1), call.joinedArguments(2, 3),
                      static_cast<long>(call.argument(4)), call.signedArgument(5));
  return error.fromNative(failed, value);
}

SyscallReturn SyscallHandler::fadvise64_64(ThreadContext* context, SyscallCall call, SyscallError error) {
  bool failed = false;
  const long value =
      nativeFadvise64(&failed, error.passedOn, call.signedArgument(1), call.joinedArguments(2, 3),
                      call.joinedArguments(4, 5), call.signedArgument(6));
  return error.fromNative(failed, value);
}

SyscallReturn SyscallHandler::fallocate(ThreadContext* context, SyscallCall call, SyscallError error) {
  // Offset and length each take two arguments, low half first, which uses all six.
  return error.fromHost(hostCall(SYS_fallocate, call.signedArgument(1), call.signedArgument(2),
                                 call.joinedArguments(3, 4), call.joinedArguments(5, 6)));
}

SyscallReturn SyscallHandler::sync_file_range(ThreadContext* context, SyscallCall call, SyscallError error) {
  const int fd = call.signedArgument(1);
  const std::int64_t offset = call.joinedArguments(2, 3);
  const std::int64_t length = call.joinedArguments(4, 5);
  const std::uint32_t flags = call.argument(6);
  if (SyscallLinks::syncFileRange(fd, flags, offset, length) == 0) return 0;
  if (errno != ENOSYS) return error.fail(errno);
  // A kernel without the call: its checks, then the whole file's data.
  if ((flags & ~SYNC_FILE_RANGE_FLAGS) != 0 || offset < 0 || length < 0 || offset > INT64_MAX - length) {
    return error.fail(EINVAL);
  }
  // Syncing all the file's data covers more than the range asked for, so success here satisfies
  // the request whatever the flags were.
  if (hostCall(SYS_fdatasync, fd) == 0) return 0;
  const int number = errno;
  // These two errors mean the descriptor does not support syncing, as with a pipe or socket.
  // Others, such as EBADF or EIO, are passed on unchanged.
  if (number != EROFS && number != EINVAL) return error.fail(number);
  SubjectFileDescriptorTable* table = getSubjectFileDescriptorTable(context);
  acquireStaticLock(&table->tableLock, context);
  const std::int32_t type = table->lookupType(fd);
  releaseStaticLock(&table->tableLock, context);
  // The table's type decides the answer for an unsyncable descriptor: an FDT_PROC entry reports
  // success, and the rest get ESPIPE.
  return type == FDT_PROC ? 0 : error.fail(ESPIPE);
}

SyscallReturn SyscallHandler::pipe(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doPipe(context, error, call.argument(1), 0, true);
}

SyscallReturn SyscallHandler::pipe2(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doPipe(context, error, call.argument(1), call.signedArgument(2), false);
}

SyscallReturn doEventfd(ThreadContext* context, SyscallError error, std::uint32_t initialValue, int flags) {
  const long made = hostCall(SYS_eventfd2, initialValue, flags);
  if (made < 0) return error.fail(errno);
  // Nothing is closed here, because registration has already closed a descriptor it could not
  // record; a second close could hit a number another thread has just been given.
  if (!registerSubjectDescriptor(context, static_cast<int>(made), FDT_EVENT, nullptr)) return error.fail(EMFILE);
  return static_cast<SyscallReturn>(made);
}

SyscallReturn SyscallHandler::eventfd(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doEventfd(context, error, call.argument(1), 0);
}

SyscallReturn SyscallHandler::eventfd2(ThreadContext* context, SyscallCall call, SyscallError error) {
  return doEventfd(context, error, call.argument(1), call.signedArgument(2));
}
