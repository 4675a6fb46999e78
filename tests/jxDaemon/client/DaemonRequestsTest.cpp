/*
 * Runs the translator's requests against a stub daemon socket, checking both the datagram sent and
 * what the caller gets back. A test binds the stub and makes the channel, then starts an Answer,
 * whose thread takes the next request and replies while the test's own thread blocks in the
 * channel call. The Answer must therefore exist before the call, and wait() must join its thread
 * before the request is examined. Where no reply is wanted, the test makes the call first and
 * reads the stub afterwards. Time limits and cache settings are changed through daemonClientLinks.
 */
#include <sys/wait.h>

#include <csignal>
#include <thread>

#include "ClientTestSupport.h"

namespace clienttest {
namespace {

// A stub that answers the next request on its own thread.
class Answer {
 public:
  // The thread keeps a pointer to this object, so an Answer must stay where it was made. Whatever
  // the reply function refers to must outlive it, which holds when those locals are declared
  // earlier.
  Answer(ClientTest* test, std::function<void(const Datagram&)> reply)
      : worker([this, test, reply] {
          request = receiveNext(test);
          // If no request comes within the 5 seconds of next(), no reply is sent and the thread
          // ends, so a join cannot hang on it.
          if (request.received) reply(request);
        }) {}
  ~Answer() { worker.join(); }
  // Joining first makes the request complete and free to read from this thread.
  Datagram wait() {
    worker.join();
    // The destructor joins as well, and joining a thread twice throws. An empty thread gives it
    // something to join, and also lets wait() be called again.
    worker = std::thread([] {});
    return request;
  }

 private:
  static Datagram receiveNext(ClientTest* test);
  Datagram request;
  // Declared last because members are built in order: the thread writes to request as soon as it
  // starts.
  std::thread worker;
};

class DaemonRequestsTest : public ClientTest {
 protected:
  // next() is protected, and Answer reaches it through the cast in receiveNext.
  friend class Answer;
  Datagram next(int timeoutMs = 5000) { return stubReceive(timeoutMs); }
  // Takes the request's header so that the reply belongs to that request. A descriptor of -1 sends
  // none, and edit sets argument words of the reply's header.
  void reply(const Datagram& request, std::int32_t type, const void* payload = nullptr, std::size_t size = 0,
             int descriptor = -1, std::uint32_t service = 0xffffffffu,
             const std::function<void(JxCommHeader*)>& edit = nullptr) {
    stubReply(request.header, type, payload, size, descriptor, service, edit);
  }
};

// Defined here because the cast needs the complete DaemonRequestsTest.
Datagram Answer::receiveNext(ClientTest* test) { return static_cast<DaemonRequestsTest*>(test)->next(); }

TEST_F(DaemonRequestsTest, GetHintsReturnsThePairsOfTheReply) {
  bindStub();
  makeChannel();
  const std::uint32_t pairs[] = {1, 10, 2, 20, 7, 70};
  Answer answer(this, [this, &pairs](const Datagram& request) {
    // The payload is 24 bytes of key and value in turn, and the count in the header is of pairs:
    // 3, not 6. So key 7 gives 70.
    reply(request, QSMSG_GET_HINTS_A, pairs, sizeof pairs, -1, 0xffffffffu,
          [](JxCommHeader* header) { header->putU32(JX_ARGUMENT_WORD1, 3); });
  });
  HintMap* hints = channel->getHints(context, 777);
  Datagram request = answer.wait();
  EXPECT_EQ(request.header.type, QSMSG_GET_HINTS_R);
  EXPECT_EQ(request.header.getU64(JX_ARGUMENT_WORD0), 777u);
  EXPECT_EQ(request.credentials.pid, rawPid());
  EXPECT_NE(request.header.requestID, 0u);
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->size(), 3u);
  ASSERT_NE(hints->lookup(7), nullptr);
  EXPECT_EQ(*hints->lookup(7), 70u);
  // The map is the caller's to delete, also when it is the empty one of a failed request.
  delete hints;
}

TEST_F(DaemonRequestsTest, GetHintsFallsBackWhenNobodyAnswersOrNobodyIsThere) {
  bindStub();
  makeChannel();
  // Nobody answers the first request, so this limit is how long getHints blocks before it gives an
  // empty map.
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(100); };
  HintMap* hints = channel->getHints(context, 1);
  EXPECT_TRUE(next().received);  // the request went out, unanswered
  ASSERT_NE(hints, nullptr);
  EXPECT_EQ(hints->size(), 0u);
  delete hints;

  close(stub);  // the daemon has gone: the send fails at once
  // The number may be handed out again by the system, so the closed descriptor is forgotten.
  stub = -1;
  // Ten minutes: if the failed send were followed by a wait, the test would hang here. 111 is
  // ECONNREFUSED on Linux.
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(600000); };
  testing::internal::CaptureStderr();
  hints = channel->getHints(context, 1);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(hints->size(), 0u);
  EXPECT_NE(err.find("VXC::sbc: Couldn't send packet (errno 111)"), std::string::npos) << err;
  delete hints;
}

// All three replies give an empty list, but only the last is logged. The first two are refusals a
// daemon may well send, while an answer to some other request is a mix-up worth reporting.
TEST_F(DaemonRequestsTest, ReplyTypes) {
  bindStub();
  makeChannel();
  struct Row {
    std::int32_t type;
    const char* logged;  // null: nothing logged
  } rows[] = {{JX_ERROR_SERVICE_UNAVAILABLE, nullptr},
              {QSMSG_SBC_DECLINED, nullptr},
              {QSMSG_GET_HINTS_A, "VXC::sbc: Wrong type of reply (expected 48, got 56)"}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.type);
    Answer answer(this, [this, &row](const Datagram& request) { reply(request, row.type); });
    testing::internal::CaptureStderr();
    CpuLoadList list = channel->getCpuLoadList(context);
    answer.wait();
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(list.count, 0);
    EXPECT_EQ(list.loads, nullptr);
    if (row.logged == nullptr) {
      EXPECT_EQ(err, "");
    } else {
      EXPECT_NE(err.find(row.logged), std::string::npos) << err;
    }
  }
}

// Each row needs its own process, as the error ends it. The stub is bound before the fork and
// inherited, while the channel is made in the child because a parent's threads do not carry over.
TEST_F(DaemonRequestsTest, ErrorRepliesOfTheUnsetServiceEnd) {
  bindStub();
  struct Row {
    std::int32_t type;
    const char* text;
  } rows[] = {{JX_ERROR_WRONG_API_VERSION,
               "brannok-vexa-daemon is using a different API to this translator \\(4\\) - You should run the version "
               "of brannok-vexa-daemon that came with your translator"},
              {JX_ERROR_UNKNOWN_REQUEST, "brannok-vexa-daemon responded with an error -1"}};
  for (const Row& row : rows) {
    EXPECT_EXIT(
        {
          makeChannel();
          Answer answer(
              this, [this, &row](const Datagram& request) { reply(request, row.type, nullptr, 0, -1, SERVICE_UNSET); });
          channel->getCpuAndWatch(context);
        },
        testing::ExitedWithCode(1), row.text);
  }
}

TEST_F(DaemonRequestsTest, BlockCacheAndCpuReplies) {
  bindStub();
  makeChannel();
  CacheablePartitionInfo partition{};
  partition.inode = 99;

  // The header: all 26808 bytes.
  std::vector<unsigned char> cacheHeader(sizeof(CacheHeader));
  // The low byte of i * 7 runs through all 256 values before it repeats (i = 36 gives 252, i = 37
  // gives 3), so a cut or shifted copy shows up in the comparison.
  for (std::size_t i = 0; i < cacheHeader.size(); ++i) cacheHeader[i] = static_cast<unsigned char>(i * 7);
  {
    Answer answer(this, [&](const Datagram& request) {
      // The 1 in the first argument byte is the daemon's yes, which goes with a true result.
      reply(request, QSMSG_SBC_GET_HEADER_A, cacheHeader.data(), cacheHeader.size(), -1, 0xffffffffu,
            [](JxCommHeader* header) { header->putU8(JX_ARGUMENT_WORD0, 1); });
    });
    std::unique_ptr<CacheHeader> out(new CacheHeader());
    EXPECT_TRUE(channel->sbcGetHeader(context, 5, &partition, out.get()));
    EXPECT_EQ(std::memcmp(out.get(), cacheHeader.data(), cacheHeader.size()), 0);
    EXPECT_EQ(answer.wait().header.type, QSMSG_SBC_GET_HEADER_R);
  }
  // A passed descriptor becomes the caller's.
  {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    Answer answer(this, [&](const Datagram& request) {
      reply(request, QSMSG_SBC_GET_CACHE_FD_A, nullptr, 0, pipeEnds[0], 0xffffffffu,
            [](JxCommHeader* header) { header->putU8(JX_ARGUMENT_WORD0, 1); });
    });
    // A start value that is no open descriptor, so fstat would fail if the call left it alone.
    int fd = 12345;
    EXPECT_TRUE(channel->sbcGetCacheFD(context, &fd, &partition, 5, true, 4096));
    answer.wait();
    ASSERT_GE(fd, 0);
    struct stat sent, received;
    ASSERT_EQ(fstat(pipeEnds[0], &sent), 0);
    ASSERT_EQ(fstat(fd, &received), 0);
    // A passed descriptor arrives under a new number, so the inode is compared to show that it is
    // the same pipe.
    EXPECT_EQ(sent.st_ino, received.st_ino);
    // The received descriptor is a duplicate: closing the sender's end does not close it.
    close(fd);
    close(pipeEnds[0]);
    close(pipeEnds[1]);
  }
  // The CPU: -1 is an answer.
  {
    Answer answer(this, [&](const Datagram& request) {
      reply(request, QSMSG_CPU_AND_WATCH_A, nullptr, 0, -1, 0xffffffffu,
            [](JxCommHeader* header) { header->putU32(JX_ARGUMENT_WORD0, 0xffffffffu); });
    });
    // The word 0xffffffff read as a signed number is -1, and it reaches the caller unchanged.
    EXPECT_EQ(channel->getCpuAndWatch(context), -1);
  }
  // The affinity request expects 54.
  {
    Answer answer(this, [&](const Datagram& request) { reply(request, QSMSG_DISABLE_AFFINITY_MODE_A); });
    EXPECT_TRUE(channel->requestDisableAffinityMode(context, 4711));
    Datagram request = answer.wait();
    EXPECT_EQ(request.header.type, QSMSG_DISABLE_AFFINITY_MODE_R);
    EXPECT_EQ(request.header.getU32(JX_ARGUMENT_WORD0), 4711u);
  }
}

// The program's loading asks for caches before the listener may start, and only the
// listener hands replies over: such a request is not sent and fails at once, where it
// would otherwise wait out its whole time limit.
TEST_F(DaemonRequestsTest, ARequestBeforeTheListenerMayStartFailsAtOnceUnsent) {
  bindStub();
  // Built by hand up to createListener, stopping short of letStart, to hold the channel in its
  // early state.
  channel = new QuenlarkServerChannel();
  context = new ThreadContext();
  context->serverChannel = channel;
  context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  channel->createListener(context, 0, -1);
  // A wait would outlast the test's own time limit.
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(600000); };
  CacheablePartitionInfo partition{};
  std::unique_ptr<CacheHeader> out(new CacheHeader());
  EXPECT_FALSE(channel->sbcGetHeader(context, 5, &partition, out.get()));
  // Silence at the stub shows that the request was held back, and not merely left unanswered.
  EXPECT_FALSE(next(300).received);

  // From here the very same call goes through, so the early failure is not remembered.
  channel->listener->letStart();
  std::vector<unsigned char> stored(sizeof(CacheHeader), 0x11);
  Answer answer(this, [&](const Datagram& request) {
    reply(request, QSMSG_SBC_GET_HEADER_A, stored.data(), stored.size(), -1, 0xffffffffu,
          [](JxCommHeader* header) { header->putU8(JX_ARGUMENT_WORD0, 1); });
  });
  EXPECT_TRUE(channel->sbcGetHeader(context, 5, &partition, out.get()));
  EXPECT_EQ(answer.wait().header.type, QSMSG_SBC_GET_HEADER_R);
}

// At namespace scope so that a lambda without captures can count in it.
int disallowed = 0;

TEST_F(DaemonRequestsTest, IgnoreThisClientAsksOnceAndOnlyWithTheDaemonsCache) {
  bindStub();
  makeChannel();
  disallowed = 0;
  daemonClientLinks.disallowSharedCaches = [] { ++disallowed; };
  // With method 2 the call returns false, sends nothing and leaves the shared caches allowed.
  // Method 3, set below, is the one that asks.
  daemonClientLinks.sbcCacheMethod = [] { return static_cast<std::int32_t>(2); };
  EXPECT_FALSE(channel->sbcIgnoreThisClient(context));
  EXPECT_FALSE(next(300).received);
  EXPECT_EQ(disallowed, 0);

  daemonClientLinks.sbcCacheMethod = [] { return static_cast<std::int32_t>(3); };
  {
    Answer answer(this, [&](const Datagram& request) {
      reply(request, QSMSG_SBC_IGNORE_THIS_CLIENT_A, nullptr, 0, -1, 0xffffffffu,
            [](JxCommHeader* header) { header->putU8(JX_ARGUMENT_WORD0, 1); });
    });
    EXPECT_TRUE(channel->sbcIgnoreThisClient(context));
    EXPECT_EQ(answer.wait().header.type, QSMSG_SBC_IGNORE_THIS_CLIENT);
  }
  EXPECT_EQ(disallowed, 1);
  // The daemon's yes is remembered: the second call returns true with no request, and no Answer is
  // running to serve one.
  EXPECT_TRUE(channel->sbcIgnoreThisClient(context));
  EXPECT_FALSE(next(300).received);
}

TEST_F(DaemonRequestsTest, IgnoreClientIfPrivilegedAsksWhenIdsDifferOrTheStartWasSecure) {
  bindStub();
  makeChannel();
  daemonClientLinks.sbcCacheMethod = [] { return static_cast<std::int32_t>(3); };
  // The requests here go unanswered, so each one costs its sender this long.
  daemonClientLinks.replyTimeoutMs = [] { return static_cast<std::int32_t>(100); };
  channel->ignoreClientIfPrivileged(context);  // equal ids, no secure start
  EXPECT_FALSE(next(300).received);

  daemonClientLinks.isSecureStart = [] { return true; };
  channel->ignoreClientIfPrivileged(context);
  EXPECT_EQ(next().header.type, QSMSG_SBC_IGNORE_THIS_CLIENT);
  daemonClientLinks.isSecureStart = [] { return false; };

  pid_t child = forkFromNewThread([&] {
    // The child takes over the channel and lets its listener start before it asks; a request made
    // earlier would fail unsent.
    channel->handleFork(context);
    channel->listener->letStart();
    // Real and effective ids are both 0 and only the saved one differs, so this also checks that
    // the saved id is compared. Setting them needs root; exit status 4 tells that it failed.
    if (setresuid(0, 0, 65534) != 0) return 4;
    channel->ignoreClientIfPrivileged(context);
    return 0;
  });
  Datagram hello = next(10000);  // skips the child's hello
  int status = 0;
  waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(hello.received);
  EXPECT_EQ(hello.header.type, QSMSG_SBC_IGNORE_THIS_CLIENT);
  // The pid in the credentials must be the child's, which shows that the request did not come from
  // the parent.
  EXPECT_EQ(hello.credentials.pid, child);
}

TEST_F(DaemonRequestsTest, WatchProcessMarksTheListAndAsks) {
  bindStub();
  makeChannel();
  // A process does not ask for a watch on itself.
  channel->watchProcess(channel->myPid);
  EXPECT_FALSE(next(300).received);
  // Noting a request creates the process list for 4711, which watchProcess then has to mark. The
  // holder's lock is let go before that call.
  JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(4711);
  releaseStaticLockNoContext(&holder->lock);
  channel->watchProcess(4711);
  EXPECT_TRUE(JxdRequestManager::processListOf(4711)->watched);
  // No Answer is running: the call has returned without a reply, and its request is read from the
  // stub afterwards.
  Datagram watch = next();
  EXPECT_EQ(watch.header.service, SERVICE_PROCESS_MONITOR);
  EXPECT_EQ(watch.header.type, QSMSG_WATCH_PROCESS_R);
  EXPECT_EQ(watch.header.getU32(JX_ARGUMENT_WORD0), 4711u);
  // Gives back the noted request, so that no list for 4711 is left to later tests.
  JxdRequestManager::releaseAndDelete(holder);
}

// Nothing is bound for 4243, so the poke cannot be delivered and the caller learns it from the
// result.
TEST_F(DaemonRequestsTest, PokeOfAProcessWithoutASocketFails) {
  bindStub();
  makeChannel();
  EXPECT_FALSE(channel->pokeTranslatorProcess(4243));
}

}  // namespace
}  // namespace clienttest
