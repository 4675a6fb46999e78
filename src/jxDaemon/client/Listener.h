#pragma once

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <map>
#include <vector>

#include "jxDaemon/client/CommonServerChannel.h"
#include "jxDaemon/client/PassthroughPacketHandler.h"
#include "jxDaemon/client/ReceivedMessage.h"
#include "jxDaemon/common/MessagePieces.h"

class QuenlarkServerChannel;
class ThreadContext;

// The only reader of the process's client socket: a thread that hands replies to the
// requests that wait for them, routes the daemon's notices, passes other translator
// processes' requests to packet handlers, rebuilds messages sent in pieces and retries the
// sends the channel could not complete at once.
class Listener : public CommonListener {
 public:
  static constexpr int HANDLER_SLOTS = 10;
  static constexpr std::size_t STACK_SIZE = 1024 * 1024;
  // How long a message sent in pieces is kept without a new piece. A running sender sends
  // its pieces one after the other; one that paused this long is stopped, or never meant
  // to finish.
  static constexpr std::int64_t PARTIAL_IDLE_MS = 30000;

  enum State { CREATED = 0, RUNNING = 1, SUSPENDED = 2, TERMINATING = 3 };

  Listener(int listenerSignal, std::int64_t pollTimeout);
  ~Listener() override;
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Ids 0 to 9; the listener owns the handler. A second handler for an id replaces the first.
  void registerPacketHandler(PassthroughPacketHandler* handler, int id, const char* name);
  // The /proc and ptrace handlers, as far as they exist.
  void registerStandardHandlers();
  // Starts the thread; returns once it has set itself up, before it handles anything.
  void createThread(ThreadContext* context);
  // Lets the thread begin its work.
  void letStart();
  // Whether letStart was called: before it, no reply reaches a waiting request. Read without
  // the state lock: the thread handling a message holds that lock while a packet handler
  // may wait for a lock of the asker's (a /proc read of this process waits for the memory
  // map that the asker holds while it asks the daemon for a cache).
  bool mayStart();
  void waitUntilStarted();
  // Holds the thread before it next reads a message (returns once the message in hand is
  // handled); resume lets it go on.
  void suspend();
  void resume();
  // Makes the thread end and waits until it has gone.
  void terminateAndWaitForExit();
  // Gives back the thread's stack. alreadyStopped: the thread has ended or does not exist
  // in this process; otherwise it is asked to end, woken from its wait and joined first.
  void stop(bool alreadyStopped);
  // In a forked child: the thread does not exist here.
  void forgetThread();
  // Whether this process has the thread (created and not yet given back).
  bool hasThread() const { return threadLive; }
  // Keeps a copy of a message the channel could not send now; the thread retries it.
  void queueMessageForLaterSending(const msghdr* message);
  // The base reader; its failures are internal errors, except while the channel closes.
  ReceiveMessageError readDataFromFD(int fd, ReceivedMessage* message) override;

  // Hands one received message (owned from here on) to whoever it is for.
  void routeIncomingData(ReceivedMessage* message);
  // One piece of a message sent in pieces. The message is kept, until its last piece, for
  // its sender (pid and stamp) and request ID; the listener asks the daemon to report the
  // sender's end.
  void queueSplitPacket(ReceivedMessage* piece);
  // Drops the incomplete messages no piece came for in PARTIAL_IDLE_MS; returns the
  // milliseconds until the next would be dropped (-1 when none is kept).
  std::int64_t dropIdlePartials();
  // Drops the incomplete messages of a sender that has ended.
  void dropPartialsOf(pid_t sender);

  // Pending sends and partial messages, for tests.
  std::size_t pendingSendCount();
  std::size_t partialMessageCount();

  std::int32_t listenerThreadId;
  pthread_t thread;
  ThreadContext* context;  // the creator's until the thread runs, then the listener's own
  pthread_attr_t attributes;
  int listenerSignal;
  sigset_t listenerSignalSet;
  PassthroughPacketHandler* handlers[HANDLER_SLOTS];
  const char* handlerNames[HANDLER_SLOTS];
  pthread_mutex_t stateLock;
  pthread_cond_t stateCondition;
  std::atomic<bool> startGateOpen;  // set under the state lock, read without it
  QuenlarkServerChannel* channel;
  std::int64_t pollTimeout;
  volatile bool exited;
  volatile int state;
  timespec waitTime;

 private:
  struct PartialMessage {
    ReceivedMessage* message;
    PiecesHeld pieces;
    std::int64_t lastPieceMs;  // when its latest piece came (the links' clock)
  };
  // A sender's pid and stamp, and the request ID.
  struct PartialKey {
    pid_t pid;
    std::int64_t stampSeconds;
    std::int64_t stampNanoseconds;
    std::uint64_t requestID;
    bool operator<(const PartialKey& other) const;
  };
  using PartialMap = std::map<PartialKey, PartialMessage*>;

  static void* threadBody(void* self);
  void run();
  // Sends the pending messages once more; those that went (or whose receiver is gone)
  // are dropped.
  void retryPendingSends();
  // Receives and routes the next datagram (the state lock held).
  void receiveOne();
  void leave();
  // Ends the thread's ppoll on the socket (its condition waits end with the broadcast).
  void wakeFromWait();
  // Drops a message: closes a descriptor that came with it.
  static void discard(ReceivedMessage* message);
  // Forgets a partial message and drops what it holds.
  void dropPartial(PartialMap::iterator found);

  bool threadLive;
  pthread_mutex_t pendingLock;
  std::vector<msghdr*> pendingSends;
  PartialMap splitMessages;
};
