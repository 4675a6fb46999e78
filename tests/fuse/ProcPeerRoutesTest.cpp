// The /proc entries of another translated process as the /proc descriptors ask for them: a
// fake peer answers the exchanges (or does not), the process's kind and state and its host
// start time are set by the test.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fuse/syscalls-Slinux/PeerLinuxProc.h"
#include "fuse/syscalls-Slinux/ProcPeerExchange.h"
#include "fuse/syscalls-Slinux/ProcessInformation.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace procPeerRoutesTest {

namespace {

// Runs the real open, pread, stat, statfs, pwrite and getdents calls of PeerLinuxProc against
// scripted replies. The fixture swaps three static hooks, the exchange, the process description
// and the start time, for the functions of FakePeer, so a call goes through the code under test,
// reaches FakePeer::exchange, is recorded there and gets what the current answer function says.
// Tests then compare both the result and the recorded requests. SetUp resets the shared static
// state except the answer function, so a test has to install its own before a call that can reach
// the exchange.
constexpr pid_t PEER = 4242;

// What the fake peer was asked: kind, path and the count or size of the request.
struct Asked {
  std::uint32_t kind;
  std::string path;
  // The byte count of a pread or pwrite, or the buffer size of a getdents; it stays 0 for the
  // other kinds.
  std::uint64_t count;
  std::uint64_t offset;
};

// All members are static because the replaced hooks are called without an object. A test changes
// these fields between calls to move the peer from one condition to the next.
struct FakePeer {
  static inline std::vector<Asked> asked;
  // The answer to a request; false: no reply, the wait having seen seenState.
  static inline std::function<bool(const Asked&, ProcPeerAnswer*)> answer;
  // A state letter such as 'T' or 'Z', or 0 when the wait saw none. It matters only when answer
  // returns false.
  static inline char seenState = 0;
  static inline int state = ProcessInformation::RUNNING;
  static inline int kind = ProcessInformation::OTHER_PROCESS;
  static inline std::uint64_t startTime = 0;

  // Checks the addressing, records the request, then lets the answer function decide. The record
  // is made before the answer, so exchanges that fail are counted in asked as well.
  static bool exchange(ThreadContext*, std::int32_t destination, const ProcPassthroughBlock& block,
                       ProcRequestMessage* message, ProcPeerAnswer* reply) {
    EXPECT_EQ(destination, PEER);
    EXPECT_EQ(block.pid, static_cast<std::uint32_t>(PEER));
    Asked request{block.kind, message != nullptr ? message->path : "", 0, 0};
    // The block's kind decides which concrete request type stands behind message, so each cast has
    // to match its kind.
    if (block.kind == PROC_REQ_PREAD) {
      request.count = static_cast<ProcPreadRequest*>(message)->count;
      request.offset = static_cast<ProcPreadRequest*>(message)->offset;
    } else if (block.kind == PROC_REQ_GETDENTS || block.kind == PROC_REQ_GETDENTS64) {
      request.count = static_cast<ProcPathU32Request*>(message)->size;
    } else if (block.kind == PROC_REQ_PWRITE) {
      request.count = static_cast<ProcPwriteRequest*>(message)->count;
      request.offset = static_cast<ProcPwriteRequest*>(message)->position;
    }
    asked.push_back(request);
    // On a failed exchange the observed state is the one thing handed back besides false; the
    // tests use it to tell a stopped peer from a zombie or an interrupted wait.
    if (!answer(request, reply)) {
      reply->observedState = seenState;
      return false;
    }
    return true;
  }
  // Only an OTHER_PROCESS gets a thread group. With UNKNOWN the group is -1, which together with
  // DEAD stands for a process that has exited.
  static void describe(ProcessInformation* process) {
    process->kind = kind;
    process->threadGroup = kind == ProcessInformation::OTHER_PROCESS ? PEER : -1;
    process->state = state;
  }
  static std::uint64_t readStartTime(pid_t) { return startTime; }
};

// The result is passed apart from the text so that a reply can claim a length it does not carry,
// as bytes("abc", 4) does.
ProcPeerAnswer bytes(const std::string& text, std::int32_t result) {
  ProcPeerAnswer answer;
  answer.result = result;
  answer.payload.assign(text.begin(), text.end());
  return answer;
}

// An error reply holds the positive errno in result, with the error flag telling it from a length.
ProcPeerAnswer failure(int number) {
  ProcPeerAnswer answer;
  answer.result = number;
  answer.error = true;
  return answer;
}

class PeerRoutes : public testing::Test {
 protected:
  void SetUp() override {
    // The real hooks are saved before they are replaced; TearDown puts them back, so that other
    // tests in the same binary do not run against the fake peer.
    savedExchange = ProcPeerExchange::exchange;
    savedDescribe = PeerLinuxProc::describe;
    savedStartTime = PeerLinuxProc::readStartTime;
    ProcPeerExchange::exchange = &FakePeer::exchange;
    PeerLinuxProc::describe = &FakePeer::describe;
    PeerLinuxProc::readStartTime = &FakePeer::readStartTime;
    FakePeer::asked.clear();
    FakePeer::seenState = 0;
    FakePeer::state = ProcessInformation::RUNNING;
    FakePeer::kind = ProcessInformation::OTHER_PROCESS;
    FakePeer::startTime = 0;
    context = new ThreadContext();
    context->initialise();
    // The host entry a descriptor holds open (the fake entries read it).
    hostFd = ::open("/dev/null", O_RDONLY);
  }
  void TearDown() override {
    ProcPeerExchange::exchange = savedExchange;
    PeerLinuxProc::describe = savedDescribe;
    PeerLinuxProc::readStartTime = savedStartTime;
    ::close(hostFd);
    delete context;
  }

  // The contents made at open, or the error (as "errno N").
  std::string open(const std::string& path, std::uint64_t startTime = 0) {
    // The flag tells how to read the result: 0 means a length, anything else means that the result
    // is an errno value.
    int flag = 0;
    char* data = nullptr;
    const SyscallReturn result =
        PeerLinuxProc::doOpen(context, SyscallError{&flag, nullptr}, PEER, startTime, hostFd, path.c_str(), &data);
    // Takes the buffer over before the error check, so it is freed with delete[] on both ways out.
    std::unique_ptr<char[]> owned(data);
    if (flag != 0) return "errno " + std::to_string(result);
    // The length comes from the result and not from a terminator, so zero bytes in the contents
    // survive. A null data pointer fits only a length of 0.
    return std::string(data != nullptr ? data : "", static_cast<std::size_t>(result));
  }
  std::string pread(const std::string& path, std::size_t count, off_t offset = 0, std::uint64_t startTime = 0) {
    // One byte more than asked keeps the buffer from being empty when count is 0.
    std::vector<char> buffer(count + 1);
    int flag = 0;
    const SyscallReturn result = PeerLinuxProc::doPread(context, SyscallError{&flag, nullptr}, PEER, startTime, hostFd,
                                                        path.c_str(), buffer.data(), count, offset);
    if (flag != 0) return "errno " + std::to_string(result);
    return std::string(buffer.data(), static_cast<std::size_t>(result));
  }
  // The stat call which (0 stat, 1 lstat, 2 fstat): its errno, and the record.
  int stat(int which, struct stat* record, std::uint64_t startTime = 0) {
    // The filler makes a later all-zero record proof that the call itself cleared it.
    std::memset(record, 0x5a, sizeof *record);
    int flag = 0;
    const SyscallReturn result = PeerLinuxProc::doStat(context, SyscallError{&flag, nullptr}, PEER, startTime,
                                                       "/proc/4242/status", record, which);
    return flag != 0 ? static_cast<int>(result) : 0;
  }

  ThreadContext* context = nullptr;
  int hostFd = -1;
  decltype(ProcPeerExchange::exchange) savedExchange;
  decltype(PeerLinuxProc::describe) savedDescribe;
  decltype(PeerLinuxProc::readStartTime) savedStartTime;
};

// Compares raw bytes, padding included, so it holds only when the whole structure was cleared and
// not just its named fields.
bool isAllZero(const struct stat& record) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(&record);
  for (std::size_t i = 0; i < sizeof record; ++i)
    if (bytes[i] != 0) return false;
  return true;
}

// Each row pairs a peer condition with the expected text and number of exchanges. An empty text is
// the fake maps entry, reached after ENOENT, after an exchange without a reply, and for a peer
// already stopped, which is not asked at all. Other errors come back as they are, 13 being EACCES.
TEST_F(PeerRoutes, OpenAsksThePeerAndFallsBackToTheFakeEntry) {
  struct Case {
    const char* name;
    int state;
    bool replies;
    char seenState;
    ProcPeerAnswer answer;
    std::size_t exchanges;
    std::string contents;
  } cases[] = {
      {"the peer's contents", ProcessInformation::SLEEPING, true, 0, bytes("7f00 r-xp\n", 10), 1, "7f00 r-xp\n"},
      // The fake maps are empty.
      {"ENOENT", ProcessInformation::RUNNING, true, 0, failure(ENOENT), 1, ""},
      {"another error", ProcessInformation::RUNNING, true, 0, failure(EACCES), 1, "errno 13"},
      {"stopped while asked", ProcessInformation::RUNNING, false, 'T', {}, 1, ""},
      {"no state seen", ProcessInformation::RUNNING, false, 0, {}, 1, ""},
      {"stopped", ProcessInformation::STOPPED, true, 0, bytes("never", 5), 0, ""},
      // A reply claiming more than it carries.
      {"a result beyond the payload", ProcessInformation::RUNNING, true, 0, bytes("abc", 4), 1, "errno 5"},
  };
  for (const Case& c : cases) {
    FakePeer::asked.clear();
    FakePeer::state = c.state;
    FakePeer::seenState = c.seenState;
    FakePeer::answer = [&](const Asked&, ProcPeerAnswer* reply) {
      *reply = c.answer;
      return c.replies;
    };
    EXPECT_EQ(open("/proc/4242/maps"), c.contents) << c.name;
    // An assertion rather than an expectation, because asked[0] is indexed right below.
    ASSERT_EQ(FakePeer::asked.size(), c.exchanges) << c.name;
    if (c.exchanges > 0) {
      EXPECT_EQ(FakePeer::asked[0].kind, PROC_REQ_OPEN) << c.name;
      EXPECT_EQ(FakePeer::asked[0].path, "/proc/4242/maps") << c.name;
    }
  }
}

// A 40000 byte file read with a count of 65536 takes three exchanges: 16384, 16384 and 7232 bytes.
// The last is shorter than its request, which ends the loop before the full count is reached.
TEST_F(PeerRoutes, ReadsGoInExchangesOfAtMost16KiB) {
  const std::string file(40000, 'e');
  std::size_t shortAt = 0;  // the offset from which the peer answers short, 0 for none
  FakePeer::answer = [&](const Asked& request, ProcPeerAnswer* reply) {
    EXPECT_EQ(request.kind, PROC_REQ_PREAD);
    // An offset past the end gives 0 instead of letting the unsigned subtraction wrap around.
    std::size_t part = request.offset < file.size() ? file.size() - request.offset : 0;
    if (part > request.count) part = request.count;
    if (shortAt != 0 && request.offset >= shortAt && part > 100) part = 100;
    *reply = bytes(file.substr(request.offset, part), static_cast<std::int32_t>(part));
    return true;
  };
  EXPECT_EQ(pread("/proc/4242/environ", 65536), file);
  ASSERT_EQ(FakePeer::asked.size(), 3u);
  EXPECT_EQ(FakePeer::asked[0].count, 16384u);
  EXPECT_EQ(FakePeer::asked[1].offset, 16384u);
  // Still the full 16384, since 32768 of the wanted bytes are outstanding; the caller does not
  // know that only 7232 are left.
  EXPECT_EQ(FakePeer::asked[2].count, 16384u);
  EXPECT_EQ(FakePeer::asked[2].offset, 32768u);
  // A short chunk ends the loop.
  FakePeer::asked.clear();
  // The second request now returns 100 bytes, so the read stops at 16484 after two exchanges
  // although the file goes on.
  shortAt = 16384;
  EXPECT_EQ(pread("/proc/4242/environ", 65536).size(), 16384u + 100u);
  EXPECT_EQ(FakePeer::asked.size(), 2u);
  // A count of 0 asks nothing; a read from an offset asks from there.
  FakePeer::asked.clear();
  EXPECT_EQ(pread("/proc/4242/environ", 0), "");
  EXPECT_TRUE(FakePeer::asked.empty());
  shortAt = 0;
  // Only 5 of the 10 bytes lie before the end at 40000.
  EXPECT_EQ(pread("/proc/4242/environ", 10, 39995), std::string(5, 'e'));
  // A reply's result beyond what was asked or carried: EIO; ENOENT: the fake entry; a
  // failed exchange after a stop: the fake entry, what earlier chunks read discarded.
  const struct {
    const char* name;
    ProcPeerAnswer answer;
    bool replies;
    char seenState;
    std::string read;
  } failures[] = {
      {"beyond what was asked", bytes(std::string(20, 'x'), 20), true, 0, "errno 5"},
      {"beyond what it carries", bytes("xy", 8), true, 0, "errno 5"},
      {"ENOENT", failure(ENOENT), true, 0, "[unknown]"},
      {"EPERM", failure(EPERM), true, 0, "errno 1"},
      {"stopped", {}, false, 'T', "[unknown]"},
      {"a zombie", {}, false, 'Z', ""},
      {"interrupted", {}, false, 0, ""},
  };
  // The reads ask for 10 bytes. A reply of 20 exceeds the request, and a result of 8 with two
  // bytes of payload exceeds what arrived; both give EIO, which is 5. "[unknown]" is the fake
  // cmdline entry, while a zombie or an unseen state gives an empty read without an error.
  for (const auto& f : failures) {
    FakePeer::answer = [&](const Asked&, ProcPeerAnswer* reply) {
      *reply = f.answer;
      return f.replies;
    };
    FakePeer::seenState = f.seenState;
    EXPECT_EQ(pread("/proc/4242/cmdline", 10), f.read) << f.name;
  }
}

TEST_F(PeerRoutes, StatFamilyAndStatfsWhenTheExchangeFails) {
  // With seenState at 0 no state is reported. The path based calls then fail with ENOENT, whereas
  // fstat, which works on an open descriptor, succeeds with an empty record.
  FakePeer::answer = [](const Asked&, ProcPeerAnswer*) { return false; };
  struct stat record;
  EXPECT_EQ(stat(0, &record), ENOENT);
  EXPECT_EQ(stat(1, &record), ENOENT);
  EXPECT_EQ(stat(2, &record), 0);
  EXPECT_TRUE(isAllZero(record));
  unsigned char statfs[120];
  int flag = 0;
  EXPECT_EQ(PeerLinuxProc::doStatfs(context, SyscallError{&flag, nullptr}, PEER, 0, "/proc/4242/status", statfs),
            ENOENT);
  // Shows that ENOENT came back as an error and not as a plain return value.
  EXPECT_EQ(flag, 1);
  // The peer's record when it answers; ENOENT is an empty record for fstat alone.
  struct stat answered {};
  answered.st_size = 4321;
  answered.st_mode = S_IFREG | 0444;
  // The record travels as the raw bytes of a struct stat in the payload, while the result is just
  // 0 for success. Call 1 has to arrive as the lstat kind.
  FakePeer::answer = [&](const Asked& request, ProcPeerAnswer* reply) {
    EXPECT_EQ(request.kind, PROC_REQ_LSTAT);
    *reply = bytes(std::string(reinterpret_cast<const char*>(&answered), sizeof answered), 0);
    return true;
  };
  EXPECT_EQ(stat(1, &record), 0);
  EXPECT_EQ(record.st_size, 4321);
  FakePeer::answer = [](const Asked&, ProcPeerAnswer* reply) {
    *reply = failure(ENOENT);
    // The error reply also carries a full-sized record of nonzero bytes, so the zero record
    // expected from fstat cannot have been copied from the payload.
    reply->payload.assign(sizeof(struct stat), 0x11);
    return true;
  };
  EXPECT_EQ(stat(0, &record), ENOENT);
  EXPECT_EQ(stat(2, &record), 0);
  EXPECT_TRUE(isAllZero(record));
  // A peer that has exited (no thread group, dead): fstat's record is empty, stat's is too,
  // and nothing is asked.
  FakePeer::asked.clear();
  FakePeer::kind = ProcessInformation::UNKNOWN;
  FakePeer::state = ProcessInformation::DEAD;
  EXPECT_EQ(stat(2, &record), 0);
  EXPECT_TRUE(isAllZero(record));
  EXPECT_TRUE(FakePeer::asked.empty());
}

// Calls pass the start time noted at open, here 5000, and the hook reports the current one. Equal
// times go to the peer, a different nonzero time gives ESRCH without an exchange, and 0 means that
// no process has the pid.
TEST_F(PeerRoutes, AReusedPidIsNoSuchProcess) {
  FakePeer::answer = [](const Asked&, ProcPeerAnswer* reply) {
    *reply = bytes("new", 3);
    return true;
  };
  FakePeer::startTime = 5000;
  // Opened on the process that started at 5000: asked as before.
  EXPECT_EQ(open("/proc/4242/maps", 5000), "new");
  EXPECT_EQ(pread("/proc/4242/environ", 3, 0, 5000), "new");
  // Another process has the pid now.
  FakePeer::asked.clear();
  FakePeer::startTime = 7000;
  EXPECT_EQ(open("/proc/4242/maps", 5000), "errno " + std::to_string(ESRCH));
  EXPECT_EQ(pread("/proc/4242/environ", 3, 0, 5000), "errno " + std::to_string(ESRCH));
  struct stat record;
  EXPECT_EQ(stat(2, &record, 5000), ESRCH);
  // The recorded requests are still empty after open, pread and fstat, so the start time is
  // compared before anything is sent.
  EXPECT_TRUE(FakePeer::asked.empty());
  // No process has it: the answers of a process that has ended.
  FakePeer::startTime = 0;
  FakePeer::kind = ProcessInformation::UNKNOWN;
  FakePeer::state = ProcessInformation::DEAD;
  EXPECT_EQ(stat(2, &record, 5000), 0);
  EXPECT_TRUE(isAllZero(record));
  // The installed answer would still return "new"; the empty text shows that no reply was used.
  EXPECT_EQ(pread("/proc/4242/cmdline", 10, 0, 5000), "");
}

TEST_F(PeerRoutes, WritesAndListings) {
  // For a write the result is the number of bytes taken and the payload is empty, so echoing the
  // count means that everything was written.
  FakePeer::answer = [](const Asked& request, ProcPeerAnswer* reply) {
    if (request.kind == PROC_REQ_PWRITE) {
      *reply = bytes("", static_cast<std::int32_t>(request.count));
    } else {
      // A listing that fits 8192 bytes.
      if (request.count < 8192) {
        *reply = failure(EINVAL);
      } else {
        *reply = bytes(std::string(24, 'r'), 24);
      }
    }
    return true;
  };
  int flag = 0;
  bool positioned = false;
  EXPECT_EQ(PeerLinuxProc::doPwrite(context, SyscallError{&flag, nullptr}, PEER, 0, -1, "/proc/4242/comm", "name\n",
                                    5, 0, &positioned),
            5);
  EXPECT_TRUE(positioned);
  ASSERT_EQ(FakePeer::asked.size(), 1u);
  EXPECT_EQ(FakePeer::asked[0].count, 5u);
  // No state seen: EBADF, the position stays.
  FakePeer::answer = [](const Asked&, ProcPeerAnswer*) { return false; };
  EXPECT_EQ(PeerLinuxProc::doPwrite(context, SyscallError{&flag, nullptr}, PEER, 0, -1, "/proc/4242/comm", "name\n",
                                    5, 0, &positioned),
            EBADF);
  // It was true after the first write, so this shows that the failing call clears it and does not
  // merely leave it alone.
  EXPECT_FALSE(positioned);
  FakePeer::answer = [](const Asked& request, ProcPeerAnswer* reply) {
    *reply = request.count < 8192 ? failure(EINVAL) : bytes(std::string(24, 'r'), 24);
    return true;
  };
  char records[8192];
  // Reset so that the check below reflects this listing and not the failed write before it.
  flag = 0;
  // The caller's 4096 has to reach the peer unchanged for the answer to be EINVAL; with 8192 the
  // same call returns the 24 bytes of the listing.
  EXPECT_EQ(PeerLinuxProc::doGenericGetdents(context, SyscallError{&flag, nullptr}, PEER, 0, -1, "/proc/4242/fd",
                                             records, 4096, true),
            EINVAL);
  EXPECT_EQ(flag, 1);
  flag = 0;
  EXPECT_EQ(PeerLinuxProc::doGenericGetdents(context, SyscallError{&flag, nullptr}, PEER, 0, -1, "/proc/4242/fd",
                                             records, 8192, true),
            24);
  EXPECT_EQ(flag, 0);
}

}  // namespace

}  // namespace procPeerRoutesTest
