/*
 * Answers /proc operations on another process, either by asking its translator through
 * ProcPeerExchange or from the entries of SubjectFakeLinuxProc. Each operation describes the
 * process by its pid and lets roadOf choose between asking, faking and refusing. An exchange
 * brings back an error flag, a result and a payload, which become the value of the system call.
 * Open, read, write and directory listing can still turn to the fake entries when an exchange
 * fails, depending on the process state it observed.
 */
#include "fuse/syscalls-Slinux/PeerLinuxProc.h"

#include <sys/syscall.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "fuse/Slinux/ProcPaths.h"
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "fuse/syscalls-Slinux/SubjectFakeLinuxProc.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/common/HostProcessStat.h"

// roadOf reaches the start time and the description through these two pointers, so replacing them
// changes how every operation here judges a process.
std::uint64_t (*PeerLinuxProc::readStartTime)(pid_t) = &readHostStartTime;
void (*PeerLinuxProc::describe)(ProcessInformation*) = &PeerLinuxProc::describeFromHost;

namespace {

// The host's statfs64 record a reply carries.
constexpr std::size_t STATFS64_BYTES = 120;

// How an operation on the process is answered.
enum Road {
  ASK,     // its translator
  FAKE,    // the fake entries
  GONE,    // ENOENT: no process has the pid
  REUSED,  // ESRCH: the pid names another process than the one the descriptor was opened on
};

// Reuse is settled first, then the kind, then the state. An OTHER_PROCESS that runs or sleeps is
// asked and in any other state is faked; with any other kind, only a DEAD process is faked and the
// rest count as gone.
Road roadOf(ProcessInformation* process, std::uint64_t startTime) {
  // Zero means that the caller has no start time to compare, as with the operations that name the
  // process by path; REUSED cannot come out then.
  if (startTime != 0) {
    const std::uint64_t now = PeerLinuxProc::readStartTime(process->pid);
    // An unreadable start time, given as 0, is no proof of reuse. With 500 recorded at the open,
    // 900 now means REUSED, while 0 goes on to the kind.
    if (now != 0 && now != startTime) return REUSED;
  }
  PeerLinuxProc::describe(process);
  if (process->kind == ProcessInformation::OTHER_PROCESS) {
    // The state is looked at only after this call, since describing a process need not have read
    // it.
    process->ensureStatusRead();
    if (process->state == ProcessInformation::RUNNING || process->state == ProcessInformation::SLEEPING) return ASK;
    return FAKE;
  }
  process->ensureStatusRead();
  return process->state == ProcessInformation::DEAD ? FAKE : GONE;
}

ProcessInformation recordOf(ThreadContext* context, pid_t pid) {
  // Without a thread context the relation is passed as 0.
  return ProcessInformation(static_cast<std::int32_t>(pid),
                            context != nullptr ? static_cast<std::int32_t>(context->processRelation) : 0);
}

// Meant for the two refusing roads only: whatever is not REUSED comes out as ENOENT.
SyscallReturn closedRoad(SyscallError error, Road road) { return error.fail(road == REUSED ? ESRCH : ENOENT); }

// The size of the answer buffer a resolution asks for.
constexpr std::size_t RESOLUTION_BYTES = 4096;

// The request kind that asks a peer for a resolution.
ProcRequestKind resolutionKind(FuseLinks::ProcResolution which) {
  switch (which) {
    case FuseLinks::PROC_RESOLVE_CHDIR:
      return PROC_REQ_CHDIR;
    case FuseLinks::PROC_RESOLVE_UNLINK:
      return PROC_REQ_UNLINK;
    case FuseLinks::PROC_RESOLVE_MKDIR:
      return PROC_REQ_MKDIR;
    case FuseLinks::PROC_RESOLVE_RMDIR:
      return PROC_REQ_RMDIR;
    case FuseLinks::PROC_RESOLVE_MKNOD:
      return PROC_REQ_MKNOD;
    case FuseLinks::PROC_RESOLVE_SYMLINK:
      return PROC_REQ_SYMLINK;
    case FuseLinks::PROC_RESOLVE_RENAME_OLD:
      return PROC_REQ_RENAME_OLD;
    case FuseLinks::PROC_RESOLVE_RENAME_NEW:
      return PROC_REQ_RENAME_NEW;
    case FuseLinks::PROC_RESOLVE_LINK_OLD:
      return PROC_REQ_LINK_OLD;
    case FuseLinks::PROC_RESOLVE_LINK_NEW:
      return PROC_REQ_LINK_NEW;
  }
  // Reached only by a value that none of the cases names.
  return PROC_REQ_NOP;
}

// Asks a running or sleeping peer; false (with ENOENT set) when the process cannot be asked
// or the exchange fails.
bool askAlone(ThreadContext* context, SyscallError error, pid_t pid, ProcRequestKind kind,
              ProcRequestMessage* message, ProcPeerAnswer* answer) {
  ProcessInformation process = recordOf(context, pid);
  // The exchange is tried on the ASK road alone, so a process that would be faked ends in ENOENT
  // here as well. The start time of 0 leaves out the reuse check.
  if (roadOf(&process, 0) == ASK && ProcPeerExchange::ask(context, &process, kind, message, 0, answer)) return true;
  error.fail(ENOENT);
  return false;
}

// The operation's value of an answer without payload.
SyscallReturn valueOf(SyscallError error, const ProcPeerAnswer& answer) {
  // Failures come in two forms: the error flag with a positive errno, or a negative result. An
  // answer of 13 with the flag and an answer of -13 without it both fail with errno 13; a plain 5
  // is returned as 5.
  if (answer.error) return error.fail(answer.result);
  if (answer.result < 0) return error.fail(-answer.result);
  return answer.result;
}

// The zero-terminated path a reply carries, copied into out: 0 or the errno.
int copyPathOut(const ProcPeerAnswer& answer, char* out, std::size_t size) {
  const char* text = reinterpret_cast<const char*>(answer.payload.data());
  // The search stops at the payload's end, so a reply without a terminator is noticed and not read
  // past. An empty payload gives 0 == 0 and is refused with EIO too.
  const std::size_t length = strnlen(text, answer.payload.size());
  if (length == answer.payload.size()) return EIO;
  // The terminator needs a byte as well: a path of 10 characters fits from a size of 11 on.
  if (length >= size) return ENAMETOOLONG;
  std::memcpy(out, text, length + 1);
  return 0;
}

// A path answer: the reply's error, or its path copied into out and its value.
SyscallReturn pathAnswer(SyscallError error, const ProcPeerAnswer& answer, char* out, std::size_t size) {
  // The errno is taken before the payload is looked at, so a failed reply need not carry a path.
  if (answer.error) return error.fail(answer.result);
  if (int failure = copyPathOut(answer, out, size)) return error.fail(failure);
  return answer.result;
}

}  // namespace

void PeerLinuxProc::describeFromHost(ProcessInformation* process) { process->determineProcessKind(); }

// Delivers the content of the whole entry, not a descriptor: the return value is its length. On
// the peer's road *data comes from new[] and passes to the caller; when the call is refused here,
// *data is left unset.
SyscallReturn PeerLinuxProc::doOpen(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                    int fd, const char* path, char** data) {
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, startTime);
  if (road == GONE || road == REUSED) return closedRoad(error, road);
  if (road == ASK) {
    ProcPathRequest request;
    request.path = path;
    ProcPeerAnswer answer;
    if (ProcPeerExchange::ask(context, &process, PROC_REQ_OPEN, &request, 0, &answer)) {
      if (!answer.error) {
        // A negative result counts as an empty entry. At least one byte is allocated even then, so
        // *data is a real array that can be released in the same way.
        const std::size_t length = answer.result > 0 ? static_cast<std::size_t>(answer.result) : 0;
        *data = new char[length == 0 ? 1 : length];
        if (length > 0) std::memcpy(*data, answer.payload.data(), length);
        return static_cast<SyscallReturn>(length);
      }
      // ENOENT from the peer is not final: the fake entries may still have the name. Any other
      // errno goes to the subject.
      if (answer.result != ENOENT) return error.fail(answer.result);
    } else if (!ProcPeerExchange::takeObservedState(&process, answer.observedState)) {
      // Not sent, or the wait was interrupted: nothing to show.
      *data = new char[1];
      return 0;
    }
  }
  // Reached on the FAKE road, after the peer's ENOENT, and after a failed exchange whose observed
  // state was taken over into process.
  return SubjectFakeLinuxProc::doOpen(&process, error, geteuid(), fd, path, data);
}

// Reads through the peer in pieces of at most READ_CHUNK bytes, so a count of two and a half
// chunks takes up to three exchanges. The peer is told the absolute offset each time and needs no
// position of its own.
SyscallReturn PeerLinuxProc::doPread(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                     int fd, const char* path, void* buffer, std::size_t count, off_t offset) {
  if (offset < 0) return error.fail(EINVAL);
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, startTime);
  if (road == GONE || road == REUSED) return closedRoad(error, road);
  if (road == ASK) {
    // Placed after the road is chosen, so an empty read on a vanished or reused pid still fails.
    if (count == 0) return 0;
    std::size_t done = 0;
    bool fallBack = false;
    while (done < count) {
      const std::size_t chunk = count - done < READ_CHUNK ? count - done : READ_CHUNK;
      ProcPreadRequest request;
      request.path = path;
      request.count = chunk;
      request.offset = static_cast<std::uint64_t>(offset) + done;
      ProcPeerAnswer answer;
      if (!ProcPeerExchange::ask(context, &process, PROC_REQ_PREAD, &request, chunk, &answer)) {
        // With no state to go by, the read ends like one at the end of the file. Otherwise the
        // changed state leads to the fake entries.
        if (!ProcPeerExchange::takeObservedState(&process, answer.observedState)) return 0;
        fallBack = true;
        break;
      }
      if (answer.error) {
        if (answer.result != ENOENT) return error.fail(answer.result);
        fallBack = true;
        break;
      }
      if (answer.result < 0) return error.fail(-answer.result);
      // Zero marks the end of the entry; what earlier chunks brought is still returned.
      if (answer.result == 0) break;
      std::memcpy(static_cast<char*>(buffer) + done, answer.payload.data(), static_cast<std::size_t>(answer.result));
      done += static_cast<std::size_t>(answer.result);
      // A short chunk means that the entry is exhausted, which saves an exchange just to learn of
      // the end.
      if (static_cast<std::size_t>(answer.result) < chunk) break;
    }
    if (!fallBack) return static_cast<SyscallReturn>(done);
  }
  // Starts over with the original buffer, count and offset, so its result stands for the whole
  // read and not for what the chunks left open.
  return SubjectFakeLinuxProc::doPread(&process, error, geteuid(), fd, path, buffer, count, offset);
}

// *positioned becomes true only when the peer took at least one byte; every other way out leaves
// it false.
SyscallReturn PeerLinuxProc::doPwrite(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                      int fd, const char* path, const void* data, std::size_t count, off_t offset,
                                      bool* positioned) {
  *positioned = false;
  if (offset < 0) return error.fail(EINVAL);
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, startTime);
  // Unlike in doPread, a gone process is not refused here: its write goes on to the fake entries,
  // which decide the result.
  if (road == REUSED) return closedRoad(error, road);
  if (road == ASK) {
    ProcPwriteRequest request;
    request.path = path;
    request.count = count;
    request.position = static_cast<std::uint64_t>(offset);
    request.data = data;
    ProcPeerAnswer answer;
    if (ProcPeerExchange::ask(context, &process, PROC_REQ_PWRITE, &request, 0, &answer)) {
      if (answer.error) return error.fail(answer.result);
      if (answer.result < 0) return error.fail(-answer.result);
      // More bytes than were offered cannot have been written, so such a reply becomes EIO before
      // the subject could see the count.
      if (static_cast<std::size_t>(answer.result) > count) return error.fail(EIO);
      *positioned = answer.result > 0;
      return answer.result;
    }
    // A failed exchange without a usable state gives EBADF here, where a read would answer 0.
    if (!ProcPeerExchange::takeObservedState(&process, answer.observedState)) return error.fail(EBADF);
  }
  return SubjectFakeLinuxProc::doPwrite(&process, error, geteuid(), fd, path, data, count, offset);
}

// which selects the call: 1 is lstat, 2 is fstat on an open descriptor, anything else is stat. An
// fstat is sent to the peer as a stat of the path.
SyscallReturn PeerLinuxProc::doStat(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                    const char* path, struct stat* buffer, int which) {
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, startTime);
  const bool fstat = which == 2;
  // An fstat outlives the process, as its descriptor is still open, and gets the zeroed record
  // below; a stat by path fails with ENOENT.
  if (road == REUSED || (road == GONE && !fstat)) return closedRoad(error, road);
  if (road == ASK) {
    ProcPathRequest request;
    request.path = path;
    ProcPeerAnswer answer;
    const bool answered =
        ProcPeerExchange::ask(context, &process, which == 1 ? PROC_REQ_LSTAT : PROC_REQ_STAT, &request, 0, &answer);
    if (answered && !answer.error) {
      // A payload shorter than the record would leave part of the buffer to chance, so it is
      // refused whole.
      if (answer.payload.size() < sizeof *buffer) return error.fail(EIO);
      std::memcpy(buffer, answer.payload.data(), sizeof *buffer);
      return 0;
    }
    // A descriptor's process that cannot tell: an empty record, as for one that has ended.
    const bool missing = !answered || answer.result == ENOENT;
    // A stat or lstat reports every failure. An fstat reports only a real refusal: EACCES from the
    // peer is passed on, while ENOENT or no answer leads to the empty record.
    if (!fstat || !missing) return error.fail(answered ? answer.result : ENOENT);
  }
  // The FAKE road ends here too, for all three calls, with a record of zeros and success.
  std::memset(buffer, 0, sizeof *buffer);
  return 0;
}

SyscallReturn PeerLinuxProc::doStatfs(ThreadContext* context, SyscallError error, pid_t pid, std::uint64_t startTime,
                                      const char* path, void* buffer) {
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, startTime);
  if (road == REUSED) return closedRoad(error, road);
  // There is no fake file system record, so an ended process and a missing one give the same
  // errno.
  if (road != ASK) return error.fail(ENOENT);
  ProcPathRequest request;
  request.path = path;
  ProcPeerAnswer answer;
  if (!ProcPeerExchange::ask(context, &process, PROC_REQ_STATFS, &request, 0, &answer)) return error.fail(ENOENT);
  if (answer.error) return error.fail(answer.result);
  // The buffer must hold STATFS64_BYTES. A longer payload is cut to that size, a shorter one
  // refused.
  if (answer.payload.size() < STATFS64_BYTES) return error.fail(EIO);
  std::memcpy(buffer, answer.payload.data(), STATFS64_BYTES);
  return 0;
}

SyscallReturn PeerLinuxProc::doGenericGetdents(ThreadContext* context, SyscallError error, pid_t pid,
                                               std::uint64_t startTime, int fd, const char* path, void* buffer,
                                               unsigned int count, bool is64) {
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, startTime);
  if (road == GONE || road == REUSED) return closedRoad(error, road);
  if (road == ASK) {
    ProcPathU32Request request;
    request.path = path;
    request.size = count;
    ProcPeerAnswer answer;
    // The caller's count travels in the request and also bounds the exchange, and is64 picks the
    // record layout that the peer writes.
    if (ProcPeerExchange::ask(context, &process, is64 ? PROC_REQ_GETDENTS64 : PROC_REQ_GETDENTS, &request, count,
                              &answer)) {
      if (answer.error) return error.fail(answer.result);
      if (answer.result < 0) return error.fail(-answer.result);
      // The result is the number of payload bytes that hold entries; 0 is the end of the directory
      // and leaves the buffer untouched.
      if (answer.result > 0) std::memcpy(buffer, answer.payload.data(), static_cast<std::size_t>(answer.result));
      return answer.result;
    }
    if (!ProcPeerExchange::takeObservedState(&process, answer.observedState)) return error.fail(ENOENT);
  }
  // The descriptor goes along with the path here, and the process record already carries any state
  // taken from the failed exchange.
  return SubjectFakeLinuxProc::doGenericGetdents(&process, error, geteuid(), path, fd, buffer, count, is64);
}

SyscallReturn PeerLinuxProc::doReadlink(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                        char* buffer, std::size_t size) {
  if (size == 0) return error.fail(EINVAL);
  ProcessInformation process = recordOf(context, pid);
  // No start time is passed, so REUSED cannot occur and GONE is the only road to refuse.
  const Road road = roadOf(&process, 0);
  if (road == GONE) return error.fail(unemulatedProcCase());
  if (road == ASK) {
    ProcPathU64Request request;
    request.path = path;
    request.size = size;
    ProcPeerAnswer answer;
    if (!ProcPeerExchange::ask(context, &process, PROC_REQ_READLINK, &request, size, &answer))
      return error.fail(ENOENT);
    const SyscallReturn result = valueOf(error, answer);
    // Both tests are needed: the error flag keeps the value of a failed call from being used as a
    // length. No terminator is added, as readlink gives none.
    if (!answer.error && result > 0) std::memcpy(buffer, answer.payload.data(), static_cast<std::size_t>(result));
    return result;
  }
  return SubjectFakeLinuxProc::doReadlink(&process, error, geteuid(), path, buffer, size);
}

SyscallReturn PeerLinuxProc::doAccess(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                      int mode, int flags) {
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, 0);
  if (road == GONE) return error.fail(unemulatedProcCase());
  if (road == ASK) {
    ProcAccessRequest request;
    request.path = path;
    request.mode = mode;
    request.flags = flags;
    ProcPeerAnswer answer;
    if (!ProcPeerExchange::ask(context, &process, PROC_REQ_ACCESS, &request, 0, &answer)) return error.fail(ENOENT);
    // An access check has no payload, so the reply's result is the whole answer.
    return valueOf(error, answer);
  }
  return SubjectFakeLinuxProc::doAccess(&process, error, geteuid(), path, mode, flags);
}

SyscallReturn PeerLinuxProc::doUtime(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                     const std::uint64_t* times) {
  ProcUtimeRequest request;
  request.path = path;
  // A null pointer, which asks for the current time, cannot travel to another process; the flag
  // takes its place and the two time fields then mean nothing.
  request.timesAbsent = times == nullptr ? 1 : 0;
  if (times != nullptr) {
    request.access = times[0];
    request.modification = times[1];
  }
  ProcPeerAnswer answer;
  if (!askAlone(context, error, pid, PROC_REQ_UTIME, &request, &answer)) return ENOENT;
  return valueOf(error, answer);
}

SyscallReturn PeerLinuxProc::doUtimes(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                      const struct timeval* times) {
  ProcUtimesRequest request;
  request.path = path;
  request.timesAbsent = times == nullptr ? 1 : 0;
  // The null test sits in the loop condition, so absent times are never read. Index 0 is the
  // access time and 1 the modification time, each as seconds and microseconds.
  for (int i = 0; times != nullptr && i < 2; ++i) {
    request.times[i][0] = static_cast<std::uint64_t>(times[i].tv_sec);
    request.times[i][1] = static_cast<std::uint64_t>(times[i].tv_usec);
  }
  ProcPeerAnswer answer;
  if (!askAlone(context, error, pid, PROC_REQ_UTIMES, &request, &answer)) return ENOENT;
  return valueOf(error, answer);
}

SyscallReturn PeerLinuxProc::doUtimens(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                       const struct timespec* times, int flags) {
  ProcUtimensatRequest request;
  request.path = path;
  request.timesAbsent = times == nullptr ? 1 : 0;
  for (int i = 0; times != nullptr && i < 2; ++i) {
    request.times[i][0] = static_cast<std::uint64_t>(times[i].tv_sec);
    // Nanoseconds, where doUtimes sends microseconds. The special values UTIME_NOW and UTIME_OMIT
    // pass through unchanged, for the peer to act on.
    request.times[i][1] = static_cast<std::uint64_t>(times[i].tv_nsec);
  }
  request.flags = static_cast<std::uint32_t>(flags);
  ProcPeerAnswer answer;
  if (!askAlone(context, error, pid, PROC_REQ_UTIMENSAT, &request, &answer)) return ENOENT;
  return valueOf(error, answer);
}

// Lets the peer turn a path below its /proc entry into the one the pending operation should use.
// There is no fake counterpart: a process that cannot be asked cannot be resolved.
SyscallReturn PeerLinuxProc::resolve(ThreadContext* context, SyscallError error, pid_t pid,
                                     FuseLinks::ProcResolution which, const char* path, char* out, std::size_t size) {
  const ProcRequestKind kind = resolutionKind(which);
  // Two message forms are filled because a directory change carries its buffer size as 64 bits and
  // the other kinds as an int; the kind decides which one is sent.
  ProcPathU64Request chdirRequest;
  ProcPathIntRequest request;
  chdirRequest.path = request.path = path;
  chdirRequest.size = RESOLUTION_BYTES;
  request.value = static_cast<std::int32_t>(RESOLUTION_BYTES);
  ProcPeerAnswer answer;
  if (!askAlone(context, error, pid, kind,
                kind == PROC_REQ_CHDIR ? static_cast<ProcRequestMessage*>(&chdirRequest) : &request, &answer))
    return ENOENT;
  // The peer may answer with up to RESOLUTION_BYTES whatever size is; a path too long for out
  // fails with ENAMETOOLONG and is not cut.
  return pathAnswer(error, answer, out, size);
}

SyscallReturn PeerLinuxProc::canonicaliseSubjectProcPath(ThreadContext* context, SyscallError error, pid_t pid,
                                                         const char* path, char* out, std::size_t size) {
  ProcessInformation process = recordOf(context, pid);
  const Road road = roadOf(&process, 0);
  if (road == GONE) return error.fail(unemulatedProcCase());
  ProcPathRequest request;
  request.path = path;
  ProcPeerAnswer answer;
  // The road is tested first, so a faked process is never sent a request; it ends in ENOENT like a
  // failed exchange.
  if (road != ASK || !ProcPeerExchange::ask(context, &process, PROC_REQ_CANONICALISE, &request, 0, &answer))
    return error.fail(ENOENT);
  return pathAnswer(error, answer, out, size);
}

// When the process cannot be asked, *unchanged turns true and 0 is returned with out unwritten, so
// the caller must test the flag before using out. A failed exchange is an error instead, with the
// flag left false.
SyscallReturn PeerLinuxProc::rewritePath(ThreadContext* context, SyscallError error, pid_t pid, const char* path,
                                         char* out, std::size_t size, bool* unchanged) {
  *unchanged = false;
  ProcessInformation process = recordOf(context, pid);
  if (roadOf(&process, 0) != ASK) {
    *unchanged = true;
    return 0;
  }
  ProcPathRequest request;
  request.path = path;
  ProcPeerAnswer answer;
  if (!ProcPeerExchange::ask(context, &process, PROC_REQ_REWRITE_PATH, &request, 0, &answer))
    return error.fail(ENOENT);
  return pathAnswer(error, answer, out, size);
}
