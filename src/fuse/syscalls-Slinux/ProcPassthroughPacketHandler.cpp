/*
 * Answers requests from other translator processes about the /proc entries of a process that lives
 * here. A datagram passes from handlePacket to serve, which checks it step by step, and then to
 * dispatch, which calls the matching operation through the FuseLinks pointers. The outcome is
 * gathered in a Reply: a block with result and error mark, and an optional payload of bytes. A
 * refused request is answered too, with an errno in the block; a datagram too short for the header
 * and the block is logged and dropped. An operation whose pointer is null answers ENOENT.
 */
#include "fuse/syscalls-Slinux/ProcPassthroughPacketHandler.h"

#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "errorManager/jx/common/Report.h"
#include "fuse/Slinux/NativeFileDescriptor.h"
#include "fuse/Slinux/ProcPaths.h"
#include "fuse/common/Fuse.h"
#include "fuse/syscalls-Slinux/OwnProcNames.h"
#include "fuse/syscalls-Slinux/SubjectLinuxProc.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "jxDaemon/client/DaemonPacket.h"
#include "jxDaemon/client/ReceivedMessage.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"

namespace {

using Reply = ProcPassthroughPacketHandler::Reply;
using Requester = ProcPassthroughPacketHandler::Requester;

// A datagram is the common header, the request block, then the message of its kind. handlePacket
// turns away anything shorter than this, so the subtraction of it from the size in serve cannot
// wrap.
constexpr std::size_t REQUEST_START = JX_HEADER_SIZE + sizeof(ProcPassthroughBlock);
// The host's stat and statfs64 records a reply carries whole.
constexpr std::size_t STAT_BYTES = sizeof(struct stat);
constexpr std::size_t STATFS64_BYTES = 120;

// The type made here has to agree with the cast dispatch makes for the same kind, since nothing
// checks it at run time. Null means that the kind carries no message, and so no path.
std::unique_ptr<ProcRequestMessage> messageFor(std::uint32_t kind) {
  switch (kind) {
    case PROC_REQ_OPEN:
    case PROC_REQ_STAT:
    case PROC_REQ_LSTAT:
    case PROC_REQ_STATFS:
    case PROC_REQ_REWRITE_PATH:
    case PROC_REQ_CANONICALISE:
      return std::make_unique<ProcPathRequest>();
    case PROC_REQ_PREAD:
      return std::make_unique<ProcPreadRequest>();
    case PROC_REQ_PWRITE:
      return std::make_unique<ProcPwriteRequest>();
    case PROC_REQ_READLINK:
    // A directory change carries a 64-bit size, unlike the other resolver kinds, which fall to the
    // default; dispatch tells them apart again when it reads the size.
    case PROC_REQ_CHDIR:
      return std::make_unique<ProcPathU64Request>();
    case PROC_REQ_GETDENTS:
    case PROC_REQ_GETDENTS64:
      return std::make_unique<ProcPathU32Request>();
    case PROC_REQ_ACCESS:
      return std::make_unique<ProcAccessRequest>();
    case PROC_REQ_UTIME:
      return std::make_unique<ProcUtimeRequest>();
    case PROC_REQ_UTIMES:
      return std::make_unique<ProcUtimesRequest>();
    case PROC_REQ_UTIMENSAT:
      return std::make_unique<ProcUtimensatRequest>();
    case PROC_REQ_NOP:
    case PROC_REQ_EXE_PATH:
    case PROC_REQ_PROCESS_NAME:
      return nullptr;
    default:
      // Link, unlink, rename, mkdir, rmdir, mknod and symlink requests come here; the integer is
      // the size of the answer buffer.
      return std::make_unique<ProcPathIntRequest>();
  }
}

// Whether path names an entry of process pid itself: "/proc/<pid>" or "/proc/self", then
// nothing or a slash.
bool namesOwnEntry(const char* path, std::uint32_t pid) {
  if (std::strncmp(path, "/proc/", 6) != 0) return false;
  const char* rest = path + 6;
  // "self" stands for the process the request is about, not for the one asking. A longer name such
  // as "selfish" fails at the final test for an end or a slash.
  if (std::strncmp(rest, "self", 4) == 0) {
    rest += 4;
  } else {
    char* end = nullptr;
    // strtoul would accept leading blanks and a sign, so the first character has to be a digit.
    if (*rest < '0' || *rest > '9') return false;
    const unsigned long named = std::strtoul(rest, &end, 10);
    // The whole number is compared: for pid 42, "/proc/42/maps" passes, while "/proc/421" gives
    // 421 and is refused.
    if (named != pid) return false;
    rest = end;
  }
  return *rest == '\0' || *rest == '/';
}

// The files the kernel shows only to a process that may trace their owner.
bool isGuarded(const char* path) {
  const char* rest = nullptr;
  // The path has to begin with "/proc/", as the step of 6 characters below relies on it; serve
  // calls this only after namesOwnEntry has made sure of that.
  switch (classifyProcPath(path, &rest)) {
    case PROC_PATH_PID_ENVIRON:
    case PROC_PATH_PID_AUXV:
    case PROC_PATH_PID_MAPS:
    case PROC_PATH_PID_SMAPS:
    case PROC_PATH_PID_FD:
    case PROC_PATH_PID_FDINFO:
    case PROC_PATH_PID_FDINFO_FD:
    case PROC_PATH_PID_CWD:
    case PROC_PATH_PID_ROOT:
    case PROC_PATH_PID_EXE:
    case PROC_PATH_PID_SYSCALL:
      return true;
    default:
      break;
  }
  // mem has no emulation of its own: its component after the process's.
  const char* slash = std::strchr(path + 6, '/');
  if (slash == nullptr) return false;
  // A thread's directory is stepped over: in "/proc/42/task/43/mem" the search goes on behind
  // "/task/" and stops at "/mem". With nothing behind the thread number slash becomes null, which
  // the return line allows for.
  if (std::strncmp(slash, "/task/", 6) == 0) slash = std::strchr(slash + 6, '/');
  return slash != nullptr && std::strncmp(slash, "/mem", 4) == 0 && (slash[4] == '\0' || slash[4] == '/');
}

void fail(Reply* reply, int number) {
  // With the error mark set, result holds a positive errno; without it, the operation's return
  // value.
  reply->block.result = number;
  reply->block.error = 1;
}

void malformed(Reply* reply, const char* what, std::uint32_t kind) {
  reportLogRecord("A /proc request of kind %u from another translator %s", static_cast<unsigned>(kind), what);
  fail(reply, EINVAL);
}

void attach(Reply* reply, const void* bytes, std::size_t count) {
  const unsigned char* start = static_cast<const unsigned char*>(bytes);
  // The bytes are copied, so the caller may release its buffer while the reply is still to be
  // sent.
  reply->payload.assign(start, start + count);
}

// The terminating NUL travels along, so the receiver gets a complete C string.
void attachString(Reply* reply, const char* text) { attach(reply, text, std::strlen(text) + 1); }

// The result of an operation into the reply block.
void settle(Reply* reply, SyscallReturn result, int flag) {
  reply->block.result = static_cast<std::int32_t>(result);
  // The flag is what the operation set through its SyscallError; callers start it at 0, so an
  // untouched flag means success.
  reply->block.error = flag != 0 ? 1 : 0;
}

FuseLinks::ProcOwnResolver resolverOf(std::uint32_t kind) {
  switch (kind) {
    case PROC_REQ_CHDIR:
      return FuseLinks::procOwnChdir;
    case PROC_REQ_LINK_OLD:
      return FuseLinks::procOwnLinkOld;
    case PROC_REQ_LINK_NEW:
      return FuseLinks::procOwnLinkNew;
    case PROC_REQ_UNLINK:
      return FuseLinks::procOwnUnlink;
    case PROC_REQ_RENAME_OLD:
      return FuseLinks::procOwnRenameOld;
    case PROC_REQ_RENAME_NEW:
      return FuseLinks::procOwnRenameNew;
    case PROC_REQ_MKDIR:
      return FuseLinks::procOwnMkdir;
    case PROC_REQ_RMDIR:
      return FuseLinks::procOwnRmdir;
    case PROC_REQ_MKNOD:
      return FuseLinks::procOwnMknod;
    case PROC_REQ_SYMLINK:
      return FuseLinks::procOwnSymlink;
    default:
      // Null makes dispatch answer ENOENT, the same as for a resolver pointer that was never set.
      return nullptr;
  }
}

// The world path canonicalised: a /proc name of this process by the provider, any other
// the jailed host path itself.
void canonicalise(pid_t pid, const Requester& requester, const char* path, Reply* reply) {
  char jailed[ProcPassthroughPacketHandler::PATH_BUFFER];
  // jail answers 0 or an errno, which goes to the requester unchanged.
  if (int failure = ownproc::jail(path, jailed, sizeof jailed, 1)) return fail(reply, failure);
  const char* subject = hostPathOf(jailed);
  // The character behind the prefix is tested so that a name such as "/process" is not taken for
  // /proc.
  if (std::strncmp(subject, "/proc", 5) == 0 && (subject[5] == '\0' || subject[5] == '/')) {
    if (FuseLinks::procOwnCanonicalise == nullptr) return fail(reply, ENOENT);
    char out[ProcPassthroughPacketHandler::PATH_BUFFER] = {};
    int flag = 0;
    settle(reply, FuseLinks::procOwnCanonicalise(pid, SyscallError{&flag, nullptr}, requester.user, subject, out,
                                                 sizeof out),
           flag);
    if (flag == 0) attachString(reply, out);
    return;
  }
  settle(reply, 0, 0);
  attachString(reply, jailed);
}

// Expects the checks of serve to be done: the message is of the type messageFor makes for this
// kind, and the path is one the requester may ask about. Each case calls its operation with the
// same error record, settles the outcome and attaches what has to travel back.
void dispatch(ThreadContext* context, pid_t pid, const Requester& requester, std::uint32_t kind,
              ProcRequestMessage* message, Reply* reply) {
  int flag = 0;
  const SyscallError error{&flag, nullptr};
  const uid_t user = requester.user;
  const char* path = message != nullptr ? message->path : nullptr;
  switch (kind) {
    case PROC_REQ_OPEN: {
      if (FuseLinks::procOwnOpen == nullptr) return fail(reply, ENOENT);
      char* contents = nullptr;
      const SyscallReturn result = FuseLinks::procOwnOpen(pid, error, user, path, &contents);
      settle(reply, result, flag);
      // A positive result is the number of bytes in contents; an empty file sends no payload.
      if (flag == 0 && result > 0 && contents != nullptr) attach(reply, contents, static_cast<std::size_t>(result));
      // The array passes to this function and is released on success and failure alike; if it was
      // never set, delete[] on null does nothing.
      delete[] contents;
      return;
    }
    case PROC_REQ_STAT:
    case PROC_REQ_LSTAT: {
      auto stat = kind == PROC_REQ_STAT ? FuseLinks::procOwnStat : FuseLinks::procOwnLstat;
      if (stat == nullptr) return fail(reply, ENOENT);
      // The record is attached whether or not the call succeeded, so it starts as zeros rather
      // than as stack contents.
      struct stat record = {};
      settle(reply, stat(pid, error, user, path, &record), flag);
      attach(reply, &record, STAT_BYTES);
      return;
    }
    case PROC_REQ_PREAD: {
      auto* read = static_cast<ProcPreadRequest*>(message);
      if (FuseLinks::procOwnPread == nullptr) return fail(reply, ENOENT);
      // Both limits are tested before the buffer is allocated. The offset limit is the largest
      // signed 64-bit value; anything above it would turn negative in the cast to off_t.
      if (read->count > ProcPassthroughPacketHandler::PREAD_BOUND || read->offset > 0x7fffffffffffffffULL)
        return malformed(reply, "asks too much", kind);
      std::vector<unsigned char> buffer(static_cast<std::size_t>(read->count));
      const SyscallReturn result =
          FuseLinks::procOwnPread(pid, error, user, path, buffer.data(), buffer.size(), static_cast<off_t>(read->offset));
      settle(reply, result, flag);
      // The result, not the count asked for, sets the payload size: a request for 4096 bytes that
      // reads 100 sends 100.
      if (flag == 0 && result > 0) attach(reply, buffer.data(), static_cast<std::size_t>(result));
      return;
    }
    case PROC_REQ_PWRITE: {
      auto* write = static_cast<ProcPwriteRequest*>(message);
      if (FuseLinks::procOwnPwrite == nullptr) return fail(reply, ENOENT);
      if (write->position > 0x7fffffffffffffffULL) return malformed(reply, "writes beyond any file", kind);
      // This operation also takes the thread context, unlike the others called through FuseLinks
      // here.
      settle(reply,
             FuseLinks::procOwnPwrite(context, pid, error, user, path, write->data,
                                      static_cast<std::size_t>(write->count), static_cast<off_t>(write->position)),
             flag);
      return;
    }
    case PROC_REQ_READLINK: {
      auto* readlink = static_cast<ProcPathU64Request*>(message);
      if (FuseLinks::procOwnReadlink == nullptr) return fail(reply, ENOENT);
      // A link is never longer than a path: a larger buffer reads the same.
      const std::size_t size = readlink->size < ProcPassthroughPacketHandler::READLINK_BOUND
                                   ? static_cast<std::size_t>(readlink->size)
                                   : ProcPassthroughPacketHandler::READLINK_BOUND;
      // One byte is allocated for size 0 so that data() points at real storage; the operation is
      // still told the true size.
      std::vector<char> buffer(size == 0 ? 1 : size);
      const SyscallReturn result = FuseLinks::procOwnReadlink(pid, error, user, path, buffer.data(), size);
      settle(reply, result, flag);
      // A link's text has no terminating NUL; its length is the result.
      if (flag == 0 && result > 0) attach(reply, buffer.data(), static_cast<std::size_t>(result));
      return;
    }
    case PROC_REQ_GETDENTS:
    case PROC_REQ_GETDENTS64: {
      auto* listing = static_cast<ProcPathU32Request*>(message);
      if (FuseLinks::procOwnGetdents == nullptr) return fail(reply, ENOENT);
      // The size comes from the requester, so it is limited before it decides an allocation.
      if (listing->size > ProcPassthroughPacketHandler::LISTING_BOUND) return fail(reply, ENOMEM);
      std::vector<unsigned char> buffer(listing->size == 0 ? 1 : listing->size);
      const SyscallReturn result = FuseLinks::procOwnGetdents(pid, error, user, path, -1, buffer.data(),
                                                              listing->size, kind == PROC_REQ_GETDENTS64);
      settle(reply, result, flag);
      if (flag == 0 && result > 0) attach(reply, buffer.data(), static_cast<std::size_t>(result));
      return;
    }
    case PROC_REQ_ACCESS: {
      auto* access = static_cast<ProcAccessRequest*>(message);
      if (FuseLinks::procOwnAccess == nullptr) return fail(reply, ENOENT);
      settle(reply, FuseLinks::procOwnAccess(pid, error, user, path, access->mode, access->flags), flag);
      return;
    }
    case PROC_REQ_UTIME: {
      auto* utime = static_cast<ProcUtimeRequest*>(message);
      if (FuseLinks::procOwnUtime == nullptr) return fail(reply, ENOENT);
      const std::uint64_t times[2] = {utime->access, utime->modification};
      // The absent mark becomes a null pointer, which for the utime family means the current time;
      // the two values sent are then ignored.
      settle(reply, FuseLinks::procOwnUtime(pid, error, user, path, utime->timesAbsent != 0 ? nullptr : times), flag);
      return;
    }
    case PROC_REQ_UTIMES: {
      auto* utimes = static_cast<ProcUtimesRequest*>(message);
      if (FuseLinks::procOwnUtimes == nullptr) return fail(reply, ENOENT);
      struct timeval times[2] = {};
      for (int i = 0; i < 2; ++i) {
        // Each pair holds seconds and then microseconds; the first pair is the access time, the
        // second the modification time.
        times[i].tv_sec = static_cast<time_t>(utimes->times[i][0]);
        times[i].tv_usec = static_cast<suseconds_t>(utimes->times[i][1]);
      }
      settle(reply, FuseLinks::procOwnUtimes(pid, error, user, path, utimes->timesAbsent != 0 ? nullptr : times),
             flag);
      return;
    }
    case PROC_REQ_UTIMENSAT: {
      auto* utimens = static_cast<ProcUtimensatRequest*>(message);
      if (FuseLinks::procOwnUtimens == nullptr) return fail(reply, ENOENT);
      struct timespec times[2] = {};
      for (int i = 0; i < 2; ++i) {
        times[i].tv_sec = static_cast<time_t>(utimens->times[i][0]);
        // The second word counts nanoseconds here, where the utimes request has microseconds.
        times[i].tv_nsec = static_cast<long>(utimens->times[i][1]);
      }
      settle(reply,
             FuseLinks::procOwnUtimens(pid, error, user, path, utimens->timesAbsent != 0 ? nullptr : times,
                                       static_cast<int>(utimens->flags)),
             flag);
      return;
    }
    case PROC_REQ_STATFS: {
      if (FuseLinks::procOwnStatfs == nullptr) return fail(reply, ENOENT);
      unsigned char record[STATFS64_BYTES] = {};
      settle(reply, FuseLinks::procOwnStatfs(pid, error, user, path, record), flag);
      // As with stat, the whole record goes back even on failure, zeroed where the operation wrote
      // nothing.
      attach(reply, record, sizeof record);
      return;
    }
    case PROC_REQ_NOP:
      // serve has already found the process by now, so this success tells the requester that the
      // pid lives here.
      return settle(reply, 0, 0);
    case PROC_REQ_REWRITE_PATH: {
      char out[ProcPassthroughPacketHandler::PATH_BUFFER] = {};
      std::uint32_t mode = 3;
      settle(reply, SubjectLinuxProc::makeExecPath(pid, error, user, path, out, sizeof out, &mode), flag);
      // An open descriptor of this process cannot be executed by another.
      if (flag == 0 && mode != 3) return fail(reply, EACCES);
      if (flag == 0) attachString(reply, out);
      return;
    }
    case PROC_REQ_CANONICALISE:
      return canonicalise(pid, requester, path, reply);
    case PROC_REQ_EXE_PATH: {
      char out[ProcPassthroughPacketHandler::PATH_BUFFER] = {};
      ownproc::programFile(out, sizeof out);
      settle(reply, 0, 0);
      attachString(reply, out);
      return;
    }
    case PROC_REQ_PROCESS_NAME: {
      char name[17] = {};
      // Without theFuse the zeroed buffer goes back as an empty name, and the request still
      // succeeds.
      if (theFuse != nullptr) theFuse->getProcessName(context, name);
      settle(reply, 0, 0);
      attachString(reply, name);
      return;
    }
    default: {
      // The resolvers: the whole answer buffer travels back.
      auto* resolve = static_cast<ProcPathIntRequest*>(message);
      FuseLinks::ProcOwnResolver resolver = resolverOf(kind);
      if (resolver == nullptr) return fail(reply, ENOENT);
      std::vector<char> out(ProcPassthroughPacketHandler::PATH_BUFFER, 0);
      // The kind decides which message type holds the size. A negative integer counts as 0, since
      // the cast to an unsigned size would make it huge.
      std::size_t size = kind == PROC_REQ_CHDIR ? static_cast<std::size_t>(static_cast<ProcPathU64Request*>(message)->size)
                                                : static_cast<std::size_t>(resolve->value < 0 ? 0 : resolve->value);
      // The size is cut to the buffer, so neither the resolver nor attach goes beyond it.
      if (size > out.size()) size = out.size();
      settle(reply, resolver(pid, error, user, path, out.data(), size), flag);
      attach(reply, out.data(), size);
      return;
    }
  }
}

}  // namespace

// Resembles the kernel's own test for tracing: root may look, and anyone else needs the same user
// and group as this process in all three forms, and a dumpable process. With real user 1000 and
// effective user 0 here, a requester with user 1000 is refused.
bool ProcPassthroughPacketHandler::mayInspect(const Requester& requester) {
  if (requester.user == 0) return true;
  uid_t real = 0, effective = 0, saved = 0;
  gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
  if (getresuid(&real, &effective, &saved) != 0 || getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0)
    return false;
  const uid_t user = requester.user;
  const gid_t group = requester.group;
  if (user != real || user != effective || user != saved) return false;
  if (group != realGroup || group != effectiveGroup || group != savedGroup) return false;
  // The kernel answers 0, 1 or 2. Only 1 is ordinary dumpable; 2 reserves dumps for root, so it
  // refuses here as well.
  return prctl(PR_GET_DUMPABLE) == 1;
}

void ProcPassthroughPacketHandler::serve(ThreadContext* context, const unsigned char* datagram, std::size_t size,
                                         const Requester& requester, Reply* reply) {
  ProcPassthroughBlock request;
  // Copied out rather than read through a cast pointer, because the bytes in the datagram need not
  // be aligned for the block.
  std::memcpy(&request, datagram + JX_HEADER_SIZE, sizeof request);
  const std::uint32_t kind = request.kind;
  // Tested first, since the reply's kind is derived from it in the next statement.
  if (kind >= PROC_REQ_KINDS) return malformed(reply, "is of no kind known", kind);
  reply->block.kind = procReplyKind(static_cast<ProcRequestKind>(kind));
  JxCommHeader header;
  std::memcpy(&header, datagram, sizeof header);
  if (!DaemonPacket::lengthsAgree(header, size)) return malformed(reply, "has length words other than its size", kind);
  const pid_t pid = static_cast<pid_t>(request.pid);
  // The range is tested before the lookup, as a larger number would be negative as a pid_t. The
  // separate reply kind lets the requester tell a missing process from a missing /proc name, which
  // is ENOENT too.
  if (request.pid > 0x7fffffffu || theThreadManager == nullptr ||
      theThreadManager->findContext(request.pid) == nullptr) {
    reply->block.kind = PROC_REPLY_NO_SUCH_PROCESS;
    return fail(reply, ENOENT);
  }
  std::unique_ptr<ProcRequestMessage> message = messageFor(kind);
  // The message is read from the bytes behind the block and is told how many there are; a failure
  // ends the request before any field is used.
  if (message != nullptr && !message->deserialise(datagram + REQUEST_START, size - REQUEST_START))
    return malformed(reply, "is cut short", kind);
  const char* path = message != nullptr ? message->path : nullptr;
  // Nothing but this process's own entries; the canonicaliser's path is a path of the world.
  if (path != nullptr && kind != PROC_REQ_CANONICALISE && !namesOwnEntry(path, request.pid)) return fail(reply, ENOENT);
  // These two kinds are guarded whatever their path, as their answers can hold host paths. The
  // path check stands before this one, so a foreign entry answers ENOENT rather than EACCES.
  const bool guarded =
      kind == PROC_REQ_CANONICALISE || kind == PROC_REQ_EXE_PATH || (path != nullptr && isGuarded(path));
  if (guarded && !mayInspect(requester)) return fail(reply, EACCES);
  dispatch(context, pid, requester, kind, message.get(), reply);
}

void ProcPassthroughPacketHandler::handlePacket(ThreadContext* context, ReceivedMessage* message) {
  // No reply is sent in this case, since the request block may be incomplete.
  if (message->size < REQUEST_START) {
    reportLogRecord("A /proc request of %u bytes from pid %d is dropped", static_cast<unsigned>(message->size),
                    static_cast<int>(message->credentials.pid));
    return;
  }
  Reply reply;
  // The identity is taken from the credentials delivered with the message, not from the datagram's
  // contents; the pid in the request block names the process asked about.
  const Requester requester{static_cast<pid_t>(message->credentials.pid), static_cast<uid_t>(message->credentials.uid),
                            static_cast<gid_t>(message->credentials.gid)};
  serve(context, message->buffer, message->size, requester, &reply);
  // The request's ID goes into the answer so that the requester can match the two, and the answer
  // is addressed to the pid from the credentials.
  DaemonPacket answer(context, message->header->requestID, &reply.block, requester.pid, 0);
  if (!reply.payload.empty()) answer.addPayload(reply.payload.data(), static_cast<int>(reply.payload.size()));
  answer.sendAsReply(context);
}

PassthroughPacketHandler* makeProcPassthroughPacketHandler() { return new ProcPassthroughPacketHandler; }
