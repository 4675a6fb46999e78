#pragma once

#include <pthread.h>
#include <sys/types.h>

#include <cstdint>

#include "jxDaemon/client/CommonServerChannel.h"
#include "jxDaemon/client/JxdRequestManager.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "jxDaemon/common/linux26/Credentials.h"
#include "utilities/common/LiteList.h"
#include "utilities/common/Lite_Array.h"
#include "utilities/common/Lite_Map.h"

class Listener;
class ThreadContext;

// A duty the listener carries out when its time has come (the listener's wait doubles as
// the channel's timer).
class TimeoutEvent {
 public:
  virtual void fire() = 0;
  virtual void adjust() {}
  virtual void release() = 0;
  virtual ~TimeoutEvent() {}

  std::int64_t dueSeconds = 0;  // real-time clock
  std::int64_t dueMicroseconds = 0;
  std::int64_t millisecondsLeft = 0;  // written when the list is examined
  bool cancelled = false;
};

// Per-program hints kept by the daemon: hint type to value.
typedef Lite_Map<unsigned int, unsigned int> HintMap;

// The load of every CPU, as the daemon's CPU-load monitor knows it.
struct CpuLoadList {
  std::int32_t count;
  std::uint32_t* loads;  // array new; the caller frees it
};

// Each translator process's one connection to the daemon and to the other translator
// processes: binds the client socket and keeps it above the subject's descriptors, says
// hello, sends with bounded retries (leaving to the listener what cannot go at once), waits
// for replies with a time-out, survives fork and re-execution and says goodbye at exit.
// Every thread context of the process points to it.
class QuenlarkServerChannel : public CommonServerChannel {
 public:
  QuenlarkServerChannel();
  ~QuenlarkServerChannel() override;

  pid_t getOwnPid() override;
  // Notes that something besides the hello was sent, then sends to the daemon.
  SendStatus sendToServer(OutboundMessage* message) override;
  // The hello; when it cannot be sent, error 0011 ends the process.
  SendStatus shakeHandsWithServer() override;
  SendStatus sendMessage(OutboundMessage* message, int flags) override;
  const char* getClientPrefix() override;

  // --- Set-up and process events.
  void recordProcessIds();
  // Makes the listener, initialises the channel, registers the packet handlers and starts
  // the listener thread (held until Listener::letStart).
  void createListener(ThreadContext* context, int listenerSignal, std::int64_t pollTimeout);
  // Binds (or takes over) the client socket and says hello.
  void initialise(ThreadContext* context, bool searchExisting);
  // In a forked child: a socket, stamp, hello and listener of the child's own.
  void handleFork(ThreadContext* context);
  // The subject lowered its descriptor limit: when fd is the client socket, move it to the
  // highest free descriptor.
  void protectSocketFd(int fd);
  // Bytes of the next datagram on the client socket.
  int pendingDatagramSize();
  bool isConnected();
  pid_t checkParentPid();
  bool doesProcessExist(pid_t pid);
  Lite_Array<int>* buildPidList();
  // At process exit: removes the socket and its directory and says goodbye.
  void notifyExit(ThreadContext* context);
  void closeConnection();

  // --- Sending.
  SendStatus sendMessage(OutboundMessage* message, int flags, bool allowDeferral, bool interruptible,
                         ThreadContext* context);
  SendStatus sendSplitMessage(OutboundMessage* message, int flags, bool nonBlocking, bool interruptible,
                              ThreadContext* context);
  // To the translator process whose pid is in the first argument word. With a context and
  // the holder of the request outstanding to that process, the daemon is asked once to
  // report the process's end.
  SendStatus sendPacketToPeer(OutboundMessage* message, bool nonBlocking, bool interruptible, ThreadContext* context,
                              JxdRequestHolder* holder = nullptr);
  // One flattened message: one attempt per call, for the listener's pending list.
  SendStatus sendFlattened(msghdr* message, int flags, bool allowDeferral);

  // --- Waiting for replies.
  bool sendtoJXDReceiveAndVerify(ThreadContext* context, OutboundMessage* message, JxdRequestHolder* holder,
                                 int expectedType);
  int blockAwaitingReplyWithTimeout(ThreadContext* context, JxdRequestHolder* holder, bool returnOnInterrupt);
  void errorCheckReply(const JxCommHeader* header);

  // --- Timed duties.
  void addTimeoutEvent(TimeoutEvent* event);
  std::int64_t processTimeoutEvents(std::int64_t timeoutMs);

  // --- Requests to the daemon and to other translator processes.
  void setHints(ino_t inode, HintMap* hints);
  HintMap* getHints(ThreadContext* context, ino_t inode);
  void sbcUpdateHeader(ThreadContext* context, ino_t inode, const CacheablePartitionInfo* partition,
                       const CacheHeader* header);
  bool sbcGetHeader(ThreadContext* context, ino_t inode, const CacheablePartitionInfo* partition, CacheHeader* out);
  bool sbcGetNewVersion(ThreadContext* context, ino_t inode, const CacheablePartitionInfo* partition,
                        std::uint32_t* version);
  std::uint64_t sbcGetNextFreeAddress(ThreadContext* context, std::uint64_t inode);
  bool sbcGetCacheFD(ThreadContext* context, int* fd, const CacheablePartitionInfo* partition, ino_t inode, bool create,
                     std::uint64_t size);
  bool sbcIgnoreThisClient(ThreadContext* context);
  void ignoreClientIfPrivileged(ThreadContext* context);
  CpuLoadList getCpuLoadList(ThreadContext* context);
  std::int32_t getCpuAndWatch(ThreadContext* context);
  void endCpuLoadWatch();
  bool requestDisableAffinityMode(ThreadContext* context, pid_t target);
  // Marks the list of requests to pid as watched (looked up when not given) and asks the
  // daemon to report the process's end; nothing for this process's own pid.
  void watchProcess(pid_t pid, JxdRequestManager::ProcessRequestList* list = nullptr);
  bool pokeTranslatorProcess(pid_t pid);

  // True when a received message that claims to come from the daemon does: sent from the
  // daemon's address by root or by the owner of the client directory.
  bool isFromDaemon(const ReceivedMessage* message) const;

  // Moves the socket above the subject's descriptors (the highest free number below the
  // soft limit); the original when none is free.
  int hideSocketFd(int fd, ThreadContext* context);
  // An open descriptor already bound to address, or -1.
  int searchForAlreadyOpenedSocketToAddr(const sockaddr_un* address);

  // Time-out events in due order.
  LiteListPool<TimeoutEvent*> timeoutEventPool;
  LiteList<TimeoutEvent*> timeoutEvents;
  bool sentBeyondHello;
  pthread_mutex_t sendLock;
  Credentials credentials;
  Listener* listener;
  pid_t myPid;
  pid_t parentPid;
  volatile bool closing;
  bool sbcIgnored;
  std::int32_t maxPieceSize;
  pid_t initialisedPid;
  bool stampFixed;
  // The owner of the client directory at the last initialisation; with root, the only
  // users whose messages count as the daemon's. -1 when it could not be read.
  std::int64_t daemonUid;

 private:
  // sendmsg with the counted retries.
  SendStatus sendWithRetries(msghdr* header, int flags, bool allowDeferral);
};
