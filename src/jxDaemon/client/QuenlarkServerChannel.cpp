/*
 * Runs a process's datagram socket to the daemon and to its peers, from binding through sending
 * and waiting to the goodbye. createListener and handleFork both make a listener, run initialise,
 * register the handlers and only then create the thread, so the socket is bound and the hello
 * attempted before that thread exists. Sends end in sendWithRetries, which turns errno into a
 * SendStatus and can leave a message to the listener. Replies arrive through a JxdRequestHolder,
 * whose lock the caller holds on entry and the waiting code releases. The listener also uses the
 * channel as a timer, through a list of events kept in due order.
 */
#include "jxDaemon/client/QuenlarkServerChannel.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/WaitTime.h"
#include "jxDaemon/common/DaemonLinkSwitches.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "jxDaemon/common/DaemonPaths.h"
#include "jxDaemon/common/MessagePieces.h"
#include "jxDaemon/common/linux26/ProcessQueries.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "utilities/Tlinux/HostKernelCalls.h"
#include "utilities/common/DescriptorScan.h"
#include "utilities/common/FileDescriptors.h"

namespace {

pid_t rawGetpid() { return static_cast<pid_t>(hostProcessId()); }

// Lets the descriptor survive execve, so that the re-executed program can still find the socket.
// When F_GETFD fails nothing is written back, since -1 is not a set of flags.
void clearCloseOnExec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags != -1) fcntl(fd, F_SETFD, flags & ~FD_CLOEXEC);
}

// Holds the mutex until the end of the enclosing scope, early returns included.
class SendLockHold {
 public:
  explicit SendLockHold(pthread_mutex_t* lock) : lock(lock) { pthread_mutex_lock(lock); }
  ~SendLockHold() { pthread_mutex_unlock(lock); }

 private:
  pthread_mutex_t* lock;
};

}  // namespace

// The channel is unusable until initialise has run: with maxPieceSize still 0, sendPacketToPeer
// would try to split every message, and daemonUid -1 admits no daemon but root's.
QuenlarkServerChannel::QuenlarkServerChannel()
    : CommonServerChannel(),
      timeoutEvents(&timeoutEventPool),
      sentBeyondHello(false),
      credentials(),
      listener(nullptr),
      myPid(rawGetpid()),
      parentPid(getppid()),
      closing(false),
      sbcIgnored(false),
      maxPieceSize(0),
      initialisedPid(0),
      stampFixed(false),
      daemonUid(-1) {
  // Default attributes make the mutex non-recursive, so code that holds it must not call
  // isConnected or a non-blocking send.
  pthread_mutex_init(&sendLock, nullptr);
}

QuenlarkServerChannel::~QuenlarkServerChannel() {
  // The listener goes first, while the socket is still open: a late reply that wakes it
  // must not find the descriptor closed under it (it would read EBADF and end the process).
  closing = true;
  delete listener;
  listener = nullptr;
  if (ctrlFD != -1) close(ctrlFD);
  // Events still waiting are released without being fired. The pointer is taken out first, because
  // removing the node gives up the only reference to it.
  while (!timeoutEvents.isEmpty()) {
    TimeoutEvent* event = timeoutEvents.head->item;
    timeoutEvents.remove(timeoutEvents.head);
    event->release();
  }
}

pid_t QuenlarkServerChannel::getOwnPid() { return myPid; }

const char* QuenlarkServerChannel::getClientPrefix() { return daemonPaths.clientPrefix; }

SendStatus QuenlarkServerChannel::sendToServer(OutboundMessage* message) {
  // Set before the send, so a failed attempt counts too. closeConnection says goodbye only when
  // this is set.
  if (message->header()->service != SERVICE_HELLO) sentBeyondHello = true;
  return CommonServerChannel::sendToServer(message);
}

SendStatus QuenlarkServerChannel::shakeHandsWithServer() {
  SendStatus status = CommonServerChannel::shakeHandsWithServer();
  if (status != SEND_SENT) {
    // Copied first, because the calls that build the report may change errno.
    int error = errno;
    reportUserError(
        "[Error: 0011] Could not contact the %s (error ('%s', %d)). Please check that the %s is running and try "
        "again.",
        DAEMON_PROGRAM_NAME, std::strerror(error), error, DAEMON_PROGRAM_NAME);
  }
  return status;
}

SendStatus QuenlarkServerChannel::sendMessage(OutboundMessage* message, int flags) {
  // No deferral here: when the retries run out the caller gets SEND_NOT_SENT and still has the
  // message to deal with.
  return sendMessage(message, flags, false, false, nullptr);
}

// --- Set-up and process events.

void QuenlarkServerChannel::recordProcessIds() {
  myPid = rawGetpid();
  parentPid = getppid();
}

void QuenlarkServerChannel::createListener(ThreadContext* context, int listenerSignal, std::int64_t pollTimeout) {
  listener = new Listener(listenerSignal, pollTimeout);
  initialise(context, true);
  // The handlers go in before the thread is created, so its first message already finds them.
  listener->registerStandardHandlers();
  listener->createThread(context);
}

void QuenlarkServerChannel::initialise(ThreadContext* context, bool searchExisting) {
  // Sent as senderPid in every message to a peer.
  initialisedPid = getpid();
  if (!stampFixed) setStamp();
  // -1 means that no socket was handed over. Any other value is adopted as it is and skips both
  // the search and the bind below.
  int handedOver = daemonClientLinks.takeHandedOverSocket();
  initialiseMyAddress(handedOver != -1);

  int fd;
  {
    SendLockHold hold(&sendLock);
    if (handedOver != -1) ctrlFD = handedOver;
    fd = ctrlFD;
  }
  if (fd == -1) {
    // handleFork passes false, so a forked child goes straight to a socket of its own.
    if (searchExisting) fd = searchForAlreadyOpenedSocketToAddr(&myAddress);
    if (fd == -1) {
      fd = makeSocket();
      // Under umask 0 the socket file grants write to everyone: the daemon (another user)
      // and other translator processes must reach it.
      mode_t oldMask = umask(0);
      int result = bind(fd, reinterpret_cast<const sockaddr*>(&myAddress), JX_SOCKET_ADDRESS_LENGTH);
      if (result != 0 && errno == EADDRINUSE) {
        // A predecessor with our pid left its socket behind.
        if (unlink(myAddress.sun_path) != 0) {
          reportLogRecord("unlink of socket failed %d, sleeping", errno);
          usleep(10);
        }
        // One more attempt, whether or not the unlink worked. If it fails too, the user error
        // below reports it.
        result = bind(fd, reinterpret_cast<const sockaddr*>(&myAddress), JX_SOCKET_ADDRESS_LENGTH);
      }
      int error = errno;
      // The mask belongs to the whole process, so it is put back right after the bind and before
      // any error is reported.
      umask(oldMask);
      if (result != 0) {
        reportUserError(
            "[Error: 0021] Could not create socket %s, which is needed to communicate with %s (error ('%s', %d)).",
            myAddress.sun_path, DAEMON_PROGRAM_NAME, std::strerror(error), error);
      }
      fd = hideSocketFd(fd, context);
    }
    clearCloseOnExec(fd);
    // ctrlFD is set only once the socket is bound and moved, so isConnected does not report a
    // half-made one.
    SendLockHold hold(&sendLock);
    ctrlFD = fd;
  }

  if (!enableCredentialPassing(ctrlFD)) reportInternalError("setsockopt errno=%d", errno);
  int sendBuffer = 0;
  socklen_t length = sizeof sendBuffer;
  if (getsockopt(ctrlFD, SOL_SOCKET, SO_SNDBUF, &sendBuffer, &length) != 0) {
    reportInternalError("getsockopt errno=%d", errno);
  }
  // Linux reports the buffer at double the size asked for, the surplus covering its own
  // bookkeeping, so half counts as room for data: 212992 gives pieces of at most 106496 bytes.
  maxPieceSize = sendBuffer / 2;
  if (maxPieceSize <= 0) {
    reportInternalError("Payload cannot fit into packets: %d - %d = %d", sendBuffer, 0, maxPieceSize);
  }

  // Whoever owns the client directory runs the daemon: with root, the only senders whose
  // messages count as the daemon's.
  struct stat directory;
  daemonUid = stat(getClientPrefix(), &directory) == 0 ? static_cast<std::int64_t>(directory.st_uid) : -1;

  // The hello waits until the socket is bound and credential passing is on, so that an answer can
  // reach this process and carry its sender's credentials.
  shakeHandsWithServer();
  sbcIgnored = false;
}

// Runs in the child. The pid still stored in myPid is the parent's, so it is moved to parentPid
// before being replaced.
void QuenlarkServerChannel::handleFork(ThreadContext* context) {
  parentPid = myPid;
  myPid = rawGetpid();
  stampFixed = false;
  // Closes only the child's copy of the descriptor; the parent's socket stays open and bound.
  if (ctrlFD != -1) close(ctrlFD);
  ctrlFD = -1;
  // Initialised again rather than unlocked: another thread of the parent may have held it at the
  // moment of the fork, and that thread does not exist here to release it.
  pthread_mutex_init(&sendLock, nullptr);
  int listenerSignal = listener != nullptr ? listener->listenerSignal : 0;
  std::int64_t pollTimeout = listener != nullptr ? listener->pollTimeout : -1;
  Listener* fresh = new Listener(listenerSignal, pollTimeout);
  // The fork copied only the calling thread, so the old listener object has no running thread in
  // the child. It has to be told so before it is deleted.
  if (listener != nullptr) listener->forgetThread();
  delete listener;
  listener = fresh;
  initialise(context, false);
  listener->registerStandardHandlers();
  listener->createThread(context);
}

void QuenlarkServerChannel::protectSocketFd(int fd) {
  // The test for -1 matters before the socket exists, when ctrlFD is -1 as well and the two would
  // match.
  if (fd == -1 || fd != ctrlFD) return;
  // The listener is held off during the move, because the number it reads from is about to change.
  if (listener != nullptr) listener->suspend();
  {
    SendLockHold hold(&sendLock);
    int moved = moveFileDescriptorHigh(ctrlFD, true);
    if (moved == -1) reportInternalError("protectSocketFd could not find an alternative ctrlFD.");
    ctrlFD = moved;
    clearCloseOnExec(moved);
  }
  if (listener != nullptr) listener->resume();
}

// Asks for the size without consuming the datagram. 0 can mean that nothing is waiting or that the
// next datagram is empty; -1 means the query failed.
int QuenlarkServerChannel::pendingDatagramSize() {
  int size = 0;
  if (ioctl(ctrlFD, FIONREAD, &size) != 0) return -1;
  return size;
}

bool QuenlarkServerChannel::isConnected() {
  SendLockHold hold(&sendLock);
  return ctrlFD != -1;
}

pid_t QuenlarkServerChannel::checkParentPid() {
  // Signal 0 delivers nothing and only tests whether the process exists. ESRCH means the parent
  // has gone, and 1 is recorded in its place, which also ends further tests. Other errors, such as
  // EPERM, keep the pid, since the process is still there.
  if (parentPid != 1 && kill(parentPid, 0) != 0 && errno == ESRCH) parentPid = 1;
  return parentPid;
}

// The process's own pid counts as live without a look-up.
bool QuenlarkServerChannel::doesProcessExist(pid_t pid) { return pid == myPid || isLiveTranslatorClient(pid); }

Lite_Array<int>* QuenlarkServerChannel::buildPidList() { return listLiveTranslatorClients(myPid); }

// When the listener is a pthread, the calling thread closes the connection itself. Otherwise the
// listener is stopped, provided that the context's processRelation is 1 and a listener exists;
// anything else is an internal error.
void QuenlarkServerChannel::notifyExit(ThreadContext* context) {
  if (JxdSwitches::listenerIsPthread) {
    closeConnection();
  } else if (context != nullptr && context->processRelation == 1 && listener != nullptr) {
    clearCloseOnExec(ctrlFD);
    listener->stop(false);
  } else {
    reportInternalError("No cleanup functions defined");
  }
}

void QuenlarkServerChannel::closeConnection() {
  closing = true;
  // The socket file has to go before its directory, since rmdir removes only an empty one. EACCES
  // is passed over in silence in both steps.
  if (unlink(myAddress.sun_path) != 0 && errno != EACCES && JxdSwitches::listenerIsPthread) {
    reportLogRecord("unlink of %s failed (%d)", myAddress.sun_path, errno);
  }
  char directory[sizeof myAddress.sun_path + 16];
  // The same directory that peers address in sendPacketToPeer: for pid 4321 it is the prefix
  // followed by 4321, and the socket in it is named s.
  std::snprintf(directory, sizeof directory, "%s%d", getClientPrefix(), static_cast<int>(myPid));
  if (rmdir(directory) != 0 && errno != EACCES && JxdSwitches::listenerIsPthread) {
    reportLogRecord("rmdir of %s failed (%d)", directory, errno);
  }
  // Unlinking took away only the name, so the open descriptor can still send the goodbye. A
  // process that got no further than the hello sends none.
  if (sentBeyondHello) {
    JxCommHeader header;
    encodeGoodbye(&header, myPid, stamp);
    OutboundMessage message(&header);
    sendToServer(&message);
  }
}

int QuenlarkServerChannel::hideSocketFd(int fd, ThreadContext*) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) reportInternalError("getrlimit failed %d", errno);
  // An unlimited soft limit has no top number to start from, so 65536 stands in for it.
  long top = limit.rlim_cur == RLIM_INFINITY ? 65536 : static_cast<long>(limit.rlim_cur);
  for (long n = top - 1; n > fd; --n) {
    // F_DUPFD gives the lowest free number from n upwards and fails when there is none below the
    // limit, so counting down finds the highest free one. With a limit of 1024 the first try is
    // 1023; if that is taken, 1022 follows. The search ends at fd itself, as a lower number would
    // gain nothing.
    int moved = fcntl(fd, F_DUPFD, static_cast<int>(n));
    if (moved >= 0) {
      close(fd);
      return moved;
    }
  }
  reportLogRecord("Could not dup() ctrlFD, continuing with original (%d)", fd);
  return fd;
}

int QuenlarkServerChannel::searchForAlreadyOpenedSocketToAddr(const sockaddr_un* address) {
  rlimit limit;
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) reportInternalError("getrlimit failed, error %d", errno);
  // The cap keeps the bit map small when the limit is huge or unlimited; descriptors from 65536 up
  // are not looked at.
  int count = limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > 65536 ? 65536 : static_cast<int>(limit.rlim_cur);
  std::vector<std::uint64_t> bits(static_cast<std::size_t>(count) / 64 + 1, 0);
  scanOpenFileDescriptors(bits.data(), count);
  // Goes from the top down, because hideSocketFd puts the socket as high as it can.
  for (int fd = count - 1; fd >= 0; --fd) {
    // One bit stands for each descriptor: 130 is bit 2 of word 2. Closed descriptors are skipped
    // without a system call.
    if ((bits[static_cast<std::size_t>(fd) / 64] & (std::uint64_t{1} << (fd % 64))) == 0) continue;
    alignas(sockaddr_un) unsigned char name[128] = {};
    socklen_t length = sizeof name;
    // Fails for descriptors that are not sockets, which are passed over.
    if (getsockname(fd, reinterpret_cast<sockaddr*>(name), &length) != 0) continue;
    const sockaddr_un* bound = reinterpret_cast<const sockaddr_un*>(name);
    if (bound->sun_family == address->sun_family &&
        std::strncmp(bound->sun_path, address->sun_path, sizeof address->sun_path) == 0) {
      return fd;
    }
  }
  return -1;
}

// --- Sending.

SendStatus QuenlarkServerChannel::sendMessage(OutboundMessage* message, int flags, bool allowDeferral,
                                              bool interruptible, ThreadContext*) {
  msghdr* header = message->prepareForSend();
  if (interruptible) {
    reportInternalError("%s not supported in interruptible mode, with flags %d\n", __PRETTY_FUNCTION__, flags);
    return SEND_SENT;
  }
  return sendWithRetries(header, flags, allowDeferral);
}

SendStatus QuenlarkServerChannel::sendFlattened(msghdr* message, int flags, bool allowDeferral) {
  return sendWithRetries(message, flags, allowDeferral);
}

// EINTR repeats the call without being counted. ENOBUFS and EAGAIN share one count: five failures
// are retried and the sixth ends the attempt, with SEND_QUEUED if the message may be left to the
// listener and SEND_NOT_SENT otherwise.
SendStatus QuenlarkServerChannel::sendWithRetries(msghdr* header, int flags, bool allowDeferral) {
  int failures = 0;
  for (;;) {
    ssize_t result;
    // Only non-blocking sends take the lock. A blocking sendmsg can sleep while the receiver's
    // queue is full, and holding the lock that long would stall other senders and isConnected.
    if ((flags & MSG_DONTWAIT) != 0) {
      SendLockHold hold(&sendLock);
      result = daemonClientLinks.sendmsgCall(ctrlFD, header, flags);
    } else {
      result = daemonClientLinks.sendmsgCall(ctrlFD, header, flags);
    }
    if (result >= 0) return SEND_SENT;
    // Kept because the pauses and reports below may change errno, which callers print after a
    // failure. It is put back before the returns that leave the failure to them.
    int error = errno;
    switch (error) {
      case EINTR:
        continue;
      case ENOBUFS:
        usleep(10);
        sched_yield();
        [[fallthrough]];
      case EAGAIN:
        if (++failures >= 6) {
          if (allowDeferral && listener != nullptr) {
            listener->queueMessageForLaterSending(header);
            errno = error;
            return SEND_QUEUED;
          }
          errno = error;
          return SEND_NOT_SENT;
        }
        sched_yield();
        continue;
      // Either there is no socket file at the address, or there is one that no socket is bound to
      // any more. Retrying cannot help, as the receiver is gone.
      case ENOENT:
      case ECONNREFUSED:
        errno = error;
        return SEND_NO_RECEIVER;
      case EBADF:
        reportLogRecord("sendMessage failed. Socket not bound? fd=%d", ctrlFD);
        errno = error;
        return SEND_NO_RECEIVER;
      // Splitting is done earlier, in sendPacketToPeer, so a datagram that is too large at this
      // point is an internal error.
      case EMSGSIZE:
        reportInternalError("sendMessage failed. No packet splitting");
        return SEND_NOT_SENT;
      default:
        reportInternalError("sendMessage failed (errno =%d fd =%d)", error, ctrlFD);
        return SEND_NOT_SENT;
    }
  }
}

SendStatus QuenlarkServerChannel::sendSplitMessage(OutboundMessage* message, int flags, bool nonBlocking,
                                                   bool interruptible, ThreadContext* context) {
  std::unique_ptr<MessagePiece[]> pieces;
  std::uint32_t count = splitMessageIntoPieces(message, &pieces, static_cast<std::uint32_t>(maxPieceSize));
  // No pieces means that the split failed, and nothing has been sent.
  if (count == 0) return SEND_NOT_SENT;
  SendStatus status = SEND_SENT;
  for (std::uint32_t i = 0; i < count; ++i) {
    if (nonBlocking) {
      // A piece that cannot go at once may be left to the listener. In the blocking case below,
      // deferral is off and the caller's flags are not passed on.
      status = sendMessage(&pieces[i].message, flags | MSG_DONTWAIT, true, interruptible, context);
    } else {
      status = sendMessage(&pieces[i].message, 0, false, interruptible, context);
    }
    // A queued piece lets the loop go on, but one that is lost ends it, since the rest would be of
    // no use without it.
    if (status == SEND_NOT_SENT || status == SEND_NO_RECEIVER) break;
  }
  return status;
}

SendStatus QuenlarkServerChannel::sendPacketToPeer(OutboundMessage* message, bool nonBlocking, bool interruptible,
                                                   ThreadContext* context, JxdRequestHolder* holder) {
  JxCommHeader* header = message->header();
  pid_t destination = static_cast<pid_t>(header->getU32(JX_ARGUMENT_WORD0));
  // Messages to peers do not pass through sendToServer, so the flag is set here as well.
  sentBeyondHello = true;
  sockaddr_un peer;
  std::memset(&peer, 0, sizeof peer);
  peer.sun_family = AF_UNIX;
  char name[sizeof peer.sun_path + 32];
  int length = std::snprintf(name, sizeof name, "%s%d/s", getClientPrefix(), static_cast<int>(destination));
  // Equality is refused too, to leave room for the terminating null: a sun_path of 108 bytes takes
  // at most 107 characters.
  if (length < 0 || static_cast<std::size_t>(length) >= sizeof peer.sun_path) {
    reportInternalError("client socket name too long: %s%d/s", getClientPrefix(), static_cast<int>(destination));
  }
  // Copied without its terminator, which the memset above has already supplied.
  std::memcpy(peer.sun_path, name, static_cast<std::size_t>(length));
  message->setDestination(&peer);
  message->addCredentials();
  header->senderPid = initialisedPid;
  if (context != nullptr && holder != nullptr) {
    JxdRequestManager::ProcessRequestList* list = JxdRequestManager::processListOf(holder);
    // Asked for before the message goes out, so that a peer ending without a reply is still
    // reported. The flag on the list keeps later requests to the same process from asking again.
    if (list != nullptr && !list->watched) watchProcess(destination, list);
  }
  int flags = nonBlocking ? MSG_DONTWAIT : 0;
  // A message of exactly maxPieceSize bytes is already split: with a limit of 106496, one of
  // 106495 bytes still goes whole.
  if (message->totalLength < static_cast<std::uint32_t>(maxPieceSize)) {
    return sendMessage(message, flags, nonBlocking, interruptible, context);
  }
  return sendSplitMessage(message, flags, nonBlocking, interruptible, context);
}

// --- Waiting for replies.

bool QuenlarkServerChannel::sendtoJXDReceiveAndVerify(ThreadContext* context, OutboundMessage* message,
                                                      JxdRequestHolder* holder, int expectedType) {
  // Only the listener hands replies over, and the thread that lets it start is the one
  // that asks (the program's loading asks for caches): a request before then would wait
  // its whole time limit for nothing.
  if (listener != nullptr && !listener->mayStart()) {
    // The caller arrives with the holder's lock held, and every way out gives it back: here, after
    // a failed send, and otherwise inside blockAwaitingReplyWithTimeout.
    releaseStaticLockNoContext(&holder->lock);
    return false;
  }
  message->addCredentials();
  // The lock stays held from the send into the wait, so a reply recorded under it cannot slip in
  // between.
  SendStatus status = sendToServer(message);
  if (status != SEND_SENT) {
    reportLogRecord("VXC::sbc: Couldn't send packet (errno %d)", errno);
    releaseStaticLockNoContext(&holder->lock);
    return false;
  }
  if (blockAwaitingReplyWithTimeout(context, holder, false) != 0) return false;
  if (holder->reply == nullptr) return false;  // the awaited process has gone
  const JxCommHeader* reply = holder->reply->header;
  // Replies without a service carry errors. An unavailable service comes back from this check and
  // becomes an ordinary false on the next line.
  if (reply->service == SERVICE_UNSET) errorCheckReply(reply);
  if (reply->type == QSMSG_SBC_DECLINED || reply->type == JX_ERROR_SERVICE_UNAVAILABLE) return false;
  // With -1 the reply's type is taken to be the one after the request's: a request of type 6
  // expects 7.
  if (expectedType == -1) expectedType = message->header()->type + 1;
  if (reply->type == expectedType) return true;
  reportLogRecord("VXC::sbc: Wrong type of reply (expected %d, got %d)", expectedType, reply->type);
  return false;
}

int QuenlarkServerChannel::blockAwaitingReplyWithTimeout(ThreadContext* context, JxdRequestHolder* holder,
                                                         bool returnOnInterrupt) {
  std::int32_t milliseconds = daemonClientLinks.replyTimeoutMs();
  if (milliseconds < 0) milliseconds = 0;
  timespec timeout = waitTimeOf(milliseconds);
  int result = 0;
  // The flag decides, not the wake-up: a wait that ends with 0 but without a reply starts again.
  while (!holder->replied) {
    result = holder->condition.timedWait(context, &holder->lock, &timeout, true, returnOnInterrupt);
    if (result != 0) break;
  }
  // Read while the lock is still held. A reply that came in just as the wait timed out counts as
  // success, because the flag is looked at before the result.
  bool replied = holder->replied;
  releaseStaticLockNoContext(&holder->lock);
  if (replied) return 0;
  return result != 0 ? result : ETIMEDOUT;
}

// Only an unavailable service returns quietly, so that the caller can do without it. Other types
// are internal errors, and a version mismatch gets advice of its own.
void QuenlarkServerChannel::errorCheckReply(const JxCommHeader* header) {
  if (header->type == JX_ERROR_SERVICE_UNAVAILABLE) return;
  if (header->type == JX_ERROR_WRONG_API_VERSION) {
    reportInternalError(
        "%s is using a different API to this translator (%d) - You should run the version of %s that came with "
        "your translator",
        DAEMON_PROGRAM_NAME, static_cast<int>(JX_API_VERSION), DAEMON_PROGRAM_NAME);
  }
  reportInternalError("%s responded with an error %d", DAEMON_PROGRAM_NAME, header->type);
}

// --- Timed duties.

void QuenlarkServerChannel::addTimeoutEvent(TimeoutEvent* event) {
  LiteListNode<TimeoutEvent*>* before = nullptr;
  for (LiteListNode<TimeoutEvent*>* node = timeoutEvents.head; node != nullptr; node = node->next) {
    TimeoutEvent* other = node->item;
    // Stops at the first event that is strictly later, so events with equal times keep the order
    // they were added in. With 10.0 s and 10.5 s in the list, another 10.0 s goes between them.
    bool later = other->dueSeconds > event->dueSeconds ||
                 (other->dueSeconds == event->dueSeconds && other->dueMicroseconds > event->dueMicroseconds);
    if (later) break;
    before = node;
  }
  LiteListNode<TimeoutEvent*>* node = timeoutEvents.pool->allocate();
  node->item = event;
  // No earlier event means a new head, which in an empty list is the tail as well.
  if (before == nullptr) {
    node->next = timeoutEvents.head;
    timeoutEvents.head = node;
    if (timeoutEvents.tail == nullptr) timeoutEvents.tail = node;
  } else {
    node->next = before->next;
    before->next = node;
    if (timeoutEvents.tail == before) timeoutEvents.tail = node;
  }
}

// Works off the head of the list until it lies in the future or the list is empty, then returns
// how long the listener may wait, in milliseconds. A negative timeoutMs means no limit and is
// returned as it is when no event is left.
std::int64_t QuenlarkServerChannel::processTimeoutEvents(std::int64_t timeoutMs) {
  for (;;) {
    if (timeoutEvents.isEmpty()) return timeoutMs;
    // The list is in due order, so once the head is not due, nothing behind it is either.
    TimeoutEvent* event = timeoutEvents.head->item;
    if (event->cancelled) {
      timeoutEvents.remove(timeoutEvents.head);
      event->release();
      continue;
    }
    timeval now;
    gettimeofday(&now, nullptr);
    std::int64_t nowMicroseconds = static_cast<std::int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
    std::int64_t dueMicroseconds = event->dueSeconds * 1000000 + event->dueMicroseconds;
    if (nowMicroseconds >= dueMicroseconds) {
      event->millisecondsLeft = 0;
      // The event is still the head while it fires, and the head is what is removed afterwards, so
      // fire must not add an event with an earlier due time.
      event->fire();
      timeoutEvents.remove(timeoutEvents.head);
      event->release();
      continue;
    }
    std::int64_t left = dueMicroseconds - nowMicroseconds;
    // Rounded up by one, so the wait does not end just short of the due time and find nothing to
    // do: 2345678 microseconds left give 2000 + 345 + 1 = 2346.
    event->millisecondsLeft = (left / 1000000) * 1000 + (left % 1000000) / 1000 + 1;
    // The shorter wait wins: with 2346 left, a timeoutMs of -1 or 5000 gives 2346, while 1000
    // stays 1000.
    if (timeoutMs < 0 || timeoutMs > event->millisecondsLeft) return event->millisecondsLeft;
    return timeoutMs;
  }
}

bool QuenlarkServerChannel::isFromDaemon(const ReceivedMessage* message) const {
  std::uint32_t uid = message->credentials.uid;
  // Root passes in any case. If the directory's owner could not be read, nobody else does.
  if (uid != 0 && (daemonUid < 0 || uid != static_cast<std::uint64_t>(daemonUid))) return false;
  const std::size_t pathOffset = offsetof(sockaddr_un, sun_path);
  // A sender that bound no name has an address without any path bytes, so there is nothing to
  // compare.
  if (message->senderAddressLength <= pathOffset) return false;
  // An abstract name begins with a null byte, at which strncmp would stop and call any two of them
  // equal. Only file paths are compared this way.
  if (serverAddress.sun_path[0] != '\0') {
    return std::strncmp(message->senderAddress.sun_path, serverAddress.sun_path, sizeof serverAddress.sun_path) == 0;
  }
  // An abstract name: every byte of it, as senders bind it (the whole sockaddr_un).
  return message->senderAddressLength == JX_SOCKET_ADDRESS_LENGTH &&
         std::memcmp(message->senderAddress.sun_path, serverAddress.sun_path, sizeof serverAddress.sun_path) == 0;
}
