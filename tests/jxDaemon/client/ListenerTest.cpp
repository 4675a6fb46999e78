/*
 * Runs a real listener thread against a stub daemon socket held by the test process and checks
 * what the listener does with each datagram. The tests send hand-made headers to the client's own
 * socket, then watch the outcome through hooks in daemonClientLinks, registered packet handlers or
 * request holders. Because the listener works on its own thread, results are polled with
 * eventually, and values written by hooks and handlers are atomics or are published by one. Other
 * tests cover deferred sends, the listener's own thread context, and how its thread and stack are
 * taken down.
 */
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/wait.h>

#include <mutex>
#include <thread>

#include "ClientTestSupport.h"
#include "jxDaemon/client/PassthroughPacketHandler.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "utilities/common/ScopedLink.h"

namespace clienttest {
namespace {

class ListenerTest : public ClientTest {
 protected:
  // A header as the daemon would send it to this process.
  JxCommHeader daemonHeader(std::uint32_t service, std::int32_t type, JxdRequestID id) {
    // The sender pid is this process's own, since the stub socket lives here too and the kernel
    // reports the same pid as the sender.
    JxCommHeader header;
    header.initialise(service, type, getpid(), DAEMON_STAMP, id);
    return header;
  }
  void sendFrom(int fd, const void* data, std::size_t size, int descriptor = -1) {
    sockaddr_un address = clientAddress(channel->myPid);
    // A failed ASSERT returns from this helper alone; the calling test runs on with the failure
    // recorded.
    ASSERT_EQ(sendDatagram(fd, address, data, size, descriptor), static_cast<ssize_t>(size)) << std::strerror(errno);
  }
  void sendFromStub(const JxCommHeader& header, const void* payload = nullptr, std::size_t size = 0) {
    // Header and payload go into one buffer because the listener expects a message, or a piece of
    // one, as a single datagram.
    std::vector<unsigned char> bytes(sizeof header + size);
    std::memcpy(bytes.data(), &header, sizeof header);
    if (size != 0) std::memcpy(bytes.data() + sizeof header, payload, size);
    sendFrom(stub, bytes.data(), bytes.size());
  }
  // Waits until the socket is drained.
  bool drained() {
    return eventually([this] { return channel->pendingDatagramSize() == 0; });
  }
  // A request of this thread to the daemon whose reply the test sends.
  JxdRequestHolder* request() { return JxdRequestManager::allocateAndNoteRequest(0); }
  // Waits for the reply (the holder's lock is held from the allocation).
  bool awaitReply(JxdRequestHolder* holder) {
    // A wait that ends without an error is not enough: a departed process also ends it with 0 but
    // leaves the reply null.
    return channel->blockAwaitingReplyWithTimeout(context, holder, false) == 0 && holder->reply != nullptr;
  }
};

std::atomic<int> highLoadAlerts{0};

// Keeps the last message its handler got.
struct Recorder : PassthroughPacketHandler {
  void handlePacket(ThreadContext* context, ReceivedMessage* message) override {
    seen.assign(message->buffer, message->buffer + message->size);
    seenContext = context;
    // Raised last: a test that has seen the new count may read seen and seenContext, which were
    // written before it on the listener thread.
    ++calls;
  }
  static std::vector<unsigned char> seen;
  static ThreadContext* seenContext;
  static std::atomic<int> calls;
};
std::vector<unsigned char> Recorder::seen;
ThreadContext* Recorder::seenContext = nullptr;
std::atomic<int> Recorder::calls{0};
std::atomic<int> affinityRequests{0};

TEST_F(ListenerTest, NothingIsRoutedBeforeLetStart) {
  bindStub();
  channel = new QuenlarkServerChannel();
  context = new ThreadContext();
  context->serverChannel = channel;
  channel->createListener(context, 0, -1);
  EXPECT_EQ(channel->listener->state, Listener::RUNNING);
  highLoadAlerts = 0;
  daemonClientLinks.notifyOfHighLoadAlert = [] { ++highLoadAlerts; };
  sendFromStub(daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_ALERT_HIGH_CPU_LOAD, 0));
  // Gives a listener that wrongly routes early the time to do so; without the pause the zero below
  // would prove little.
  usleep(200000);
  EXPECT_EQ(highLoadAlerts, 0);
  // 88 bytes is a bare header, so the alert is still unread in the socket.
  EXPECT_EQ(channel->pendingDatagramSize(), 88);
  channel->listener->letStart();
  EXPECT_TRUE(eventually([] { return highLoadAlerts == 1; }));
}

TEST_F(ListenerTest, DiscardsShortDatagramsIllegalHandlersAndUnknownRequests) {
  bindStub();
  makeChannel();
  unsigned char junk[50] = {};
  testing::internal::CaptureStderr();
  // Counted with the capture already on, and again before it ends, so that descriptors the capture
  // itself uses are in both counts.
  int before = openDescriptorCount();
  // Both sizes fall short of the 88-byte header.
  for (std::size_t size : {5u, 50u}) {
    sendFrom(stub, junk, size);
    EXPECT_TRUE(drained());
  }
  // A peer request for handler 12.
  JxCommHeader peerRequest;
  peerRequest.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 4242, ChannelStamp{1, 2}, 9);
  peerRequest.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(channel->myPid));
  // The second argument word of a peer request selects the handler; 0 to 9 can be registered, so
  // 12 can belong to none.
  peerRequest.putU32(JX_ARGUMENT_WORD1, 12);
  sendFromStub(peerRequest);
  EXPECT_TRUE(drained());
  // A reply nobody waits for, with a descriptor: closed.
  int pipeEnds[2];
  ASSERT_EQ(pipe(pipeEnds), 0);
  JxCommHeader reply = daemonHeader(SERVICE_BLOCK_CACHE, QSMSG_SBC_GET_CACHE_FD_A, 31337);
  // Passing a descriptor gives the receiver a duplicate of its own. With both pipe ends closed
  // below, an unchanged count shows that the listener closed that duplicate.
  sendFrom(stub, &reply, sizeof reply, pipeEnds[0]);
  EXPECT_TRUE(drained());
  close(pipeEnds[0]);
  close(pipeEnds[1]);
  // An empty socket shows that the datagram was read, not that its handling has ended, so the log
  // line and the close get a little more time.
  usleep(50000);
  int after = openDescriptorCount();
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(after, before);
  EXPECT_NE(err.find("illegal handlerID in incoming packet. ignored"), std::string::npos) << err;
  EXPECT_NE(err.find("Ignoring requestID 31337 (not found in manager)"), std::string::npos) << err;
  EXPECT_EQ(channel->listener->state, Listener::RUNNING);
}

TEST_F(ListenerTest, PiecesAreReassembledInAnyOrderBesideAnotherSendersPartial) {
  bindStub();
  makeChannel();
  Recorder::calls = 0;
  channel->listener->registerPacketHandler(new Recorder(), 0, "recorder");

  std::vector<unsigned char> payload(300);
  // The bytes differ between the halves (byte 0 is 0, byte 150 is 150), so pieces joined in the
  // wrong order would fail the comparison. Values start again at 0 from byte 256.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<unsigned char>(i);
  // Builds one of two pieces. Offsets count from the start of the whole message, header included:
  // the first 150 payload bytes lie at 88 and the next 150 at 88 + 150 = 238, in a message of 388
  // bytes. The request ID is 77 for every piece, so the stamp alone tells the senders apart.
  auto piece = [&](std::uint32_t index, std::uint32_t offset, std::size_t from, std::size_t length,
                   ChannelStamp stamp) {
    JxCommHeader header;
    header.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 4242, stamp, 77);
    header.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(channel->myPid));
    header.pieceCount = 2;
    header.pieceIndex = index;
    header.totalLength = 88 + 300;
    header.pieceOffset = offset;
    std::vector<unsigned char> bytes(88 + length);
    std::memcpy(bytes.data(), &header, 88);
    std::memcpy(bytes.data() + 88, payload.data() + from, length);
    return bytes;
  };
  // A partial from another sender (another stamp) with the same request ID comes first and
  // stays apart.
  auto stray = piece(1, 88, 0, 150, ChannelStamp{9, 9});
  sendFrom(stub, stray.data(), stray.size());
  EXPECT_TRUE(eventually([&] { return channel->listener->partialMessageCount() == 1; }));
  auto second = piece(2, 238, 150, 150, ChannelStamp{1, 2});
  auto first = piece(1, 88, 0, 150, ChannelStamp{1, 2});
  // The later piece goes first, so the listener has to keep it until the beginning arrives.
  sendFrom(stub, second.data(), second.size());
  sendFrom(stub, first.data(), first.size());
  ASSERT_TRUE(eventually([] { return Recorder::calls == 1; }));
  ASSERT_EQ(Recorder::seen.size(), 388u);
  JxCommHeader whole;
  std::memcpy(&whole, Recorder::seen.data(), 88);
  // The handler sees a message that looks as if it had come whole: piece 1 of 1, with the payload
  // joined behind one header.
  EXPECT_EQ(whole.pieceCount, 1u);
  EXPECT_EQ(whole.pieceIndex, 1u);
  EXPECT_EQ(whole.stampSeconds, 1);
  EXPECT_EQ(std::memcmp(Recorder::seen.data() + 88, payload.data(), 300), 0);
  // The stray piece still waits for its other half; completing one message leaves the other
  // sender's partial in place.
  EXPECT_EQ(channel->listener->partialMessageCount(), 1u);
}

TEST_F(ListenerTest, SuspendedListenerConsumesNothingUntilResumed) {
  bindStub();
  makeChannel();
  highLoadAlerts = 0;
  daemonClientLinks.notifyOfHighLoadAlert = [] { ++highLoadAlerts; };
  channel->listener->suspend();
  sendFromStub(daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_ALERT_HIGH_CPU_LOAD, 0));
  usleep(300000);
  int pending = 0;
  // For a datagram socket of this family FIONREAD gives the size of the next datagram, so 88 is
  // the one unread alert.
  ASSERT_EQ(ioctl(channel->ctrlFD, FIONREAD, &pending), 0);
  EXPECT_EQ(pending, 88);
  EXPECT_EQ(highLoadAlerts, 0);
  channel->listener->resume();
  EXPECT_TRUE(eventually([] { return highLoadAlerts == 1; }));
  EXPECT_TRUE(drained());
}

std::atomic<Listener*> theListenerUnderTest{nullptr};
// The starting values -2 and -1 are ones no poll here stores, so a match further down must come
// from a real wait of the listener.
std::atomic<long long> lastPollTimeoutMs{-2};
std::atomic<long long> pendingAtLastPoll{-1};

TEST_F(ListenerTest, DeferredSendLeavesOnceTheReceiverDrains) {
  bindStub();
  // The listener's own view as it goes to wait: a retry in progress holds the pending
  // sends apart, so another thread's count could miss them.
  daemonClientLinks.ppollCall = [](pollfd* descriptors, nfds_t count, const timespec* timeout, const sigset_t* mask) {
    // Null until the test has stored the listener, which may already poll while makeChannel is
    // still running.
    if (Listener* listener = theListenerUnderTest)
      pendingAtLastPoll = static_cast<long long>(listener->pendingSendCount());
    lastPollTimeoutMs = timeout->tv_sec * 1000LL + timeout->tv_nsec / 1000000;
    return ppoll(descriptors, count, timeout, mask);
  };
  makeChannel();
  theListenerUnderTest = channel->listener;
  // A full receiver: a peer socket that nobody reads.
  int peer = bindPeer(4242);
  std::vector<unsigned char> block(328, 1);
  SendStatus status = SEND_SENT;
  int sent = 0;
  // Sends until the peer's receive queue is full and a message is deferred; the count of 100000
  // only bounds the loop. The queued message is counted as well: after 10 successful sends and one
  // queued, sent is 11.
  while (status == SEND_SENT && sent < 100000) {
    JxCommHeader header;
    header.initialise(SERVICE_POKE, QSMSG_POKE, 1, channel->stamp, 0);
    header.putU32(JX_ARGUMENT_WORD0, 4242);
    OutboundMessage message(&header);
    message.addPayload(block.data(), static_cast<std::uint32_t>(block.size()));
    status = channel->sendPacketToPeer(&message, true, false, nullptr);
    ++sent;
  }
  ASSERT_EQ(status, SEND_QUEUED);
  // A pending send limits the listener's wait to one second, so it wakes to retry even if nothing
  // arrives.
  EXPECT_TRUE(eventually([] { return lastPollTimeoutMs == 1000 && pendingAtLastPoll == 1; }));
  // Drain the peer: the queued message leaves at the listener's next retry, whenever a
  // busy machine lets it run.
  int drainedCount = 0;
  while (receiveDatagram(peer, 60000).received) {
    ++drainedCount;
    // Stops at the expected count, as one more receive on the empty socket would wait out its 60
    // seconds.
    if (drainedCount == sent) break;
  }
  EXPECT_EQ(drainedCount, sent);
  // Once the listener itself goes to wait with 0 pending, no retry holds a message apart, so the
  // count read from this thread on the next line is reliable.
  EXPECT_TRUE(eventually([] { return pendingAtLastPoll == 0; }));
  EXPECT_EQ(channel->listener->pendingSendCount(), 0u);
  // Keeps the poll hook from reaching for the listener while the fixture takes it down.
  theListenerUnderTest = nullptr;
  close(peer);
}

TEST_F(ListenerTest, Routing) {
  bindStub();
  makeChannel();
  highLoadAlerts = 0;
  affinityRequests = 0;
  daemonClientLinks.notifyOfHighLoadAlert = [] { ++highLoadAlerts; };
  daemonClientLinks.notifyOfDisableAffinityModeRequest = [] { ++affinityRequests; };
  sendFromStub(daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_ALERT_HIGH_CPU_LOAD, 0));
  sendFromStub(daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_DISABLE_AFFINITY_MODE_R, 0));
  EXPECT_TRUE(eventually([] { return highLoadAlerts == 1 && affinityRequests == 1; }));

  // A notice that a watched process has gone completes its requests without a reply.
  JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(4711);
  JxCommHeader notice = daemonHeader(SERVICE_PROCESS_MONITOR, QSMSG_WATCH_PROCESS_A, 0);
  notice.putU32(JX_ARGUMENT_WORD0, 4711);
  sendFromStub(notice);
  // The wait returns 0 although there is no answer, so a caller must look at reply before using
  // it.
  EXPECT_EQ(channel->blockAwaitingReplyWithTimeout(context, holder, false), 0);
  EXPECT_TRUE(holder->replied);
  EXPECT_EQ(holder->reply, nullptr);
  JxdRequestManager::releaseAndDelete(holder);

  // A peer reply must come from the peer asked.
  holder = JxdRequestManager::allocateAndNoteRequest(4242);
  JxCommHeader peerReply;
  // The header claims 4242, but the datagram really comes from this process. The listener goes by
  // the real sender, leaves the request open, and the wait runs into its time limit.
  peerReply.initialise(SERVICE_PEER_DATA, QSMSG_DATA_A, 4242, ChannelStamp{1, 2}, holder->requestID);
  peerReply.putU32(JX_ARGUMENT_WORD1, 0);
  testing::internal::CaptureStderr();
  sendFromStub(peerReply);
  // The short limit is set before the wait that should expire, and stays in force for the last
  // part of the test too.
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(300); };
  EXPECT_EQ(channel->blockAwaitingReplyWithTimeout(context, holder, false), ETIMEDOUT);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Reply from different pid " + std::to_string(getpid()) +
                     " (expected 4242) is ignored. [s=3000, id=" + std::to_string(holder->requestID) + ", hid=0]"),
            std::string::npos)
      << err;
  JxdRequestManager::releaseAndDelete(holder);

  // A second reply is not stored.
  holder = request();
  JxCommHeader reply = daemonHeader(SERVICE_CPU_LOAD_MONITOR, QSMSG_CPU_AND_WATCH_A, holder->requestID);
  reply.putU32(JX_ARGUMENT_WORD0, 1);
  sendFromStub(reply);
  reply.putU32(JX_ARGUMENT_WORD0, 2);
  sendFromStub(reply);
  ASSERT_TRUE(awaitReply(holder));
  // Waits until the second reply has been read as well; otherwise the check could pass before the
  // listener had met it.
  EXPECT_TRUE(drained());
  EXPECT_EQ(holder->reply->header->getU32(JX_ARGUMENT_WORD0), 1u);
  JxdRequestManager::releaseAndDelete(holder);
}

TEST_F(ListenerTest, HandlerIdsAboveNineAreRefused) {
  bindStub();
  makeChannel();
  // 10 is the first ID past the end. The refusal ends the process, so it runs in the death test's
  // child and leaves this listener alone.
  EXPECT_EXIT(channel->listener->registerPacketHandler(new Recorder(), 10, "too high"), testing::ExitedWithCode(1),
              "handlerID out of valid range, update constant");
}

std::atomic<std::uint32_t> recordedListenerId{0};
std::atomic<ThreadContext*> recordedListenerContext{nullptr};

TEST_F(ListenerTest, TheListenersOwnContext) {
  bindStub();
  daemonClientLinks.recordListener = [](std::uint32_t threadId, ThreadContext* own) {
    recordedListenerId = threadId;
    recordedListenerContext = own;
  };
  // The context is set up as a subject thread's: the process parts are made for it.
  static ThreadContext* partsMadeFor = nullptr;
  // The pointer is static because a lambda without captures can use a static local but not an
  // ordinary one.
  ScopedLink parts(MachineStateLinks::createProcessParts, [](ThreadContext* made) { partsMadeFor = made; });
  makeChannel();
  Listener* listener = channel->listener;
  ThreadContext* own = listener->context;
  // The listener works on a context of its own, not on that of the thread that created it.
  ASSERT_NE(own, context);
  EXPECT_EQ(own->isListenerThread, 1);
  EXPECT_EQ(own->serverChannel, channel);
  EXPECT_EQ(own->threadId, static_cast<std::uint32_t>(listener->listenerThreadId));
  EXPECT_NE(own->alternateTargetStack.ss_sp, nullptr);
  EXPECT_EQ(recordedListenerId, own->threadId);
  EXPECT_EQ(recordedListenerContext, own);
  EXPECT_EQ(partsMadeFor, own);
  EXPECT_NE(own->signalActions, nullptr);
  // Peer requests run on that context.
  Recorder::calls = 0;
  listener->registerPacketHandler(new Recorder(), 3, "recorder");
  JxCommHeader peerRequest;
  peerRequest.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 4242, ChannelStamp{1, 2}, 0);
  peerRequest.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(channel->myPid));
  peerRequest.putU32(JX_ARGUMENT_WORD1, 3);
  sendFromStub(peerRequest);
  ASSERT_TRUE(eventually([] { return Recorder::calls == 1; }));
  EXPECT_EQ(Recorder::seenContext, own);
}

// A handler that waits for a lock of another thread's, as a /proc read waits for the memory
// map that a subject thread holds while it asks the daemon for a cache.
std::mutex heldByAsker;
std::atomic<bool> handlerWaiting{false};
struct LockWaiter : PassthroughPacketHandler {
  void handlePacket(ThreadContext*, ReceivedMessage*) override {
    // Set before the lock is tried, so the test knows that the listener thread is inside the
    // handler.
    handlerWaiting = true;
    std::lock_guard<std::mutex> wait(heldByAsker);
  }
};

TEST_F(ListenerTest, AskingTheDaemonWaitsForNoHandlerInProgress) {
  bindStub();
  makeChannel();
  channel->listener->registerPacketHandler(new LockWaiter(), 0, "lock waiter");
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(300); };
  // Taken before the peer request is sent, so the handler is certain to block.
  std::unique_lock<std::mutex> hold(heldByAsker);
  handlerWaiting = false;
  JxCommHeader peerRequest;
  peerRequest.initialise(SERVICE_PEER_DATA, QSMSG_DATA_REQ, 4242, ChannelStamp{1, 2}, 5);
  peerRequest.putU32(JX_ARGUMENT_WORD0, static_cast<std::uint32_t>(channel->myPid));
  peerRequest.putU32(JX_ARGUMENT_WORD1, 0);
  sendFromStub(peerRequest);
  ASSERT_TRUE(eventually([] { return handlerWaiting.load(); }));
  // The lock still held, a request goes to the daemon; its reply cannot be routed while the
  // handler waits, so it ends at its time limit (no CPU: 0).
  std::atomic<bool> asked{false};
  // Neither a CPU number nor the 0 of a timeout, so an assignment that never happened would show.
  std::int32_t cpu = -2;
  // Asks on a thread of its own: if asking did wait for the handler, the poll on asked would fail
  // instead of this thread hanging.
  std::thread asker([&] {
    cpu = channel->getCpuAndWatch(context);
    asked = true;
  });
  EXPECT_TRUE(eventually([&] { return asked.load(); }));
  Datagram request = stubReceive();
  EXPECT_TRUE(request.received);
  EXPECT_EQ(request.header.type, QSMSG_CPU_AND_WATCH_R);
  // Freed before the join, so that the handler, and an asker stuck behind it, can finish.
  hold.unlock();
  asker.join();
  EXPECT_EQ(cpu, 0);
}

// Tells whether the top page of a stack is still mapped, since mincore fails on an unmapped range.
// A stack grows down from its end, so for 1 MiB the page at 1048576 - 4096 = 1044480 is looked at.
// One page needs one byte of result.
bool stackMapped(void* stack, std::size_t size) {
  unsigned char vector[1];
  return mincore(static_cast<char*>(stack) + size - 4096, 4096, vector) == 0;
}

TEST_F(ListenerTest, TerminateAndStop) {
  bindStub();
  // Covers both ways down: stop(false) on a running listener, and stop(true) once the thread has
  // already ended.
  for (bool cancel : {false, true}) {
    SCOPED_TRACE(cancel ? "stop(false)" : "terminate, then stop(true)");
    makeChannel();
    Listener* listener = channel->listener;
    void* stack = nullptr;
    std::size_t size = 0;
    // Read while the listener still runs, because stopping it gives the stack back.
    ASSERT_EQ(pthread_attr_getstack(&listener->attributes, &stack, &size), 0);
    EXPECT_EQ(size, 1024u * 1024u);
    EXPECT_TRUE(stackMapped(stack, size));
    int tid = listener->listenerThreadId;
    if (cancel) {
      listener->stop(false);
    } else {
      listener->terminateAndWaitForExit();
      // Signal 0 delivers nothing and only asks whether the thread exists. There is no polling
      // here: the thread must be gone by the time the call returns.
      EXPECT_NE(syscall(SYS_tkill, tid, 0), 0);
      EXPECT_EQ(errno, ESRCH);
      listener->stop(true);
    }
    EXPECT_TRUE(eventually([tid] { return syscall(SYS_tkill, tid, 0) != 0 && errno == ESRCH; }));
    EXPECT_FALSE(stackMapped(stack, size));
    delete channel;
    channel = nullptr;
    delete context;
    context = nullptr;
  }
}

// Under the translator the C library's cancellation signal (32) and the wake-up signal keep
// their default actions, which end the process. A listener waiting without a time limit is
// still stopped, and the process lives on.
TEST_F(ListenerTest, StopNeedsNoSignalAction) {
  bindStub();
  // The default actions are set in a child, so a signal that is fatal after all ends the child and
  // not the test run.
  pid_t child = forkFromNewThread([this] {
    for (int signal : {32, INTERP_ONLY_SIGNAL}) {
      // Laid out as the kernel's own structure for this call. The C library's sigaction refuses
      // signal 32, which it keeps for itself, so the system call is made directly.
      const struct {
        void* handler;
        unsigned long flags;
        void* restorer;
        unsigned long mask;
      } byDefault = {reinterpret_cast<void*>(SIG_DFL), 0, nullptr, 0};
      if (syscall(SYS_rt_sigaction, signal, &byDefault, nullptr, sizeof(unsigned long)) != 0) return 2;
    }
    makeChannel();
    Listener* listener = channel->listener;
    void* stack = nullptr;
    std::size_t size = 0;
    if (pthread_attr_getstack(&listener->attributes, &stack, &size) != 0) return 3;
    const int tid = listener->listenerThreadId;
    listener->stop(false);
    const bool gone = eventually([tid] { return syscall(SYS_tkill, tid, 0) != 0 && errno == ESRCH; });
    // Each exit code names a stage: 2 for setting the actions, 3 for reading the stack, 4 for a
    // stop that left the thread or its stack behind.
    return gone && !listener->hasThread() && !stackMapped(stack, size) ? 0 : 4;
  });
  ASSERT_GT(child, 0);
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << (WIFSIGNALED(status) ? WTERMSIG(status) : 0);
  if (WIFEXITED(status)) {
    EXPECT_EQ(WEXITSTATUS(status), 0);
  }
}

}  // namespace
}  // namespace clienttest
