// The user and group identity calls on the handler bench. Everything that changes an id
// runs in a forked child or against the host-call recorder.
#include <grp.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SubjectCallTest.h"
#include "fuse/Slinux-Sx86/SubjectConventions.h"
#include "fuse/syscalls-Slinux/SyscallLinks.h"
#include "tests/fuse/I386CallNumbers.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace i386call;

// Filled into subject memory before a call, so that a byte stored beyond the expected results
// shows up as a change.
constexpr std::uint8_t CANARY = 0xA5;

// The events of one call in order: the daemon told, host calls by number, code-manager
// steps with whether the lock was held.
std::vector<std::string>& events() {
  // One log serves all sources, because the order between a host call, a notification and a
  // code-manager step can be compared only if they append to the same list. Tests clear it before
  // each round.
  static std::vector<std::string> log;
  return log;
}

// Takes the place of the ignoreClientOnCredentialChange link, so the log shows whether the daemon
// was told before or after the host call.
void noteNotify(ThreadContext*) { events().push_back("notify"); }

// Logs saves and flushes of the partition caches with the lock and partition state at that moment.
// The other overrides do nothing, since the tests look only at these two steps.
class RecordingCodeManager : public CodeManager {
 public:
  explicit RecordingCodeManager(ThreadContext* context) : context(context) {}
  void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                    BlockStore*) override {}
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  void forEachPartition(PartitionFunctor&) override {}
  void saveAllPartitionCaches(ThreadContext*) override { events().push_back(step("save")); }
  void flushAllPartitions(ThreadContext*) override { events().push_back(step("flush")); }

 private:
  // The state is read when the step happens, so an entry such as "flush locked no-partition"
  // proves that the current partition was dropped before the flush.
  std::string step(const char* name) const {
    return std::string(name) + (isCodeManagerLockHeldBy(context) ? " locked" : " unlocked") +
           (context->currentPartition == nullptr ? " no-partition" : " in-partition");
  }
  ThreadContext* context;
};

class CredentialCalls : public SubjectCallFixture {
 protected:
  void SetUp() override {
    SubjectCallFixture::SetUp();
    events().clear();
    // Tests point theCodeManager at an object on their own stack, so the earlier pointer is kept
    // for TearDown.
    savedCodeManager = theCodeManager;
  }
  void TearDown() override {
    // The test body's local manager is already destroyed when TearDown runs, so the pointer is put
    // back before the base fixture cleans up. The restart flag is global and would otherwise carry
    // over from a setuid test into one that expects 0.
    theCodeManager = savedCodeManager;
    restartRunLoopAfterSyscall = 0;
    SubjectCallFixture::TearDown();
  }

  // A recorder that logs each host call as "host <number>" and answers it: geteuid with
  // translatorUid, every other call with answer (an errno with the flag when fail).
  HostCallRecorder::Answer scripted(long translatorUid, long answer, bool fail) {
    // Captures by value, because the function is used after scripted has returned. geteuid is
    // answered before anything is logged, so the expected events do not depend on whether or how
    // often the uid is asked for.
    return [=](const HostCall& call, int* flag) -> long {
      if (call.number == SYS_geteuid) return translatorUid;
      events().push_back("host " + std::to_string(call.number));
      if (fail) *flag = 1;
      return answer;
    };
  }

  std::vector<std::uint16_t> load16s(std::uint32_t address, std::uint32_t count) {
    // Subject memory is little-endian: the bytes 2C 01 give 0x012C, which is 300.
    std::vector<std::uint8_t> bytes = Bench::loadBytes(address, 2 * count);
    std::vector<std::uint16_t> values;
    for (std::uint32_t i = 0; i < count; ++i)
      values.push_back(static_cast<std::uint16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8)));
    return values;
  }
  // The inverse of load16s: the low byte goes first, so 0x1234 is stored as 34 12.
  void store16s(std::uint32_t address, const std::vector<std::uint16_t>& values) {
    std::vector<std::uint8_t> bytes;
    for (std::uint16_t value : values) {
      bytes.push_back(static_cast<std::uint8_t>(value));
      bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    Bench::storeBytes(address, bytes);
  }

  CodeManager* savedCodeManager = nullptr;
};

// -- Reading ids -------------------------------------------------------------------------

TEST_F(CredentialCalls, SixteenBitCallsShowIdsOfSeventeenBitsAndMoreAsTheOverflowId) {
  // The checks run in a forked child because the ids change for good: once real, effective and
  // saved uid have all left 0, the process cannot become root again.
  EXPECT_EQ(statusOfChildChecks([&] {
              const gid_t groups[] = {70000, 5};
              // Groups and gid are set while the child is still root; after the setresuid to 70000
              // the host would refuse both.
              ASSERT_EQ(::setgroups(2, groups), 0);
              ASSERT_EQ(syscall(SYS_setresgid, 300, 300, 300), 0);
              ASSERT_EQ(syscall(SYS_setresuid, 70000, 70000, 70000), 0);

              // 70000 does not fit in 16 bits. Cutting it off would show 4464, which could be
              // another user's id, so 65534 is given instead, while the 32-bit calls return 70000
              // itself.
              EXPECT_EQ(bench.call(GETUID16).value, 65534);
              EXPECT_EQ(bench.call(GETEUID16).value, 65534);
              EXPECT_EQ(bench.call(GETUID).value, 70000);
              EXPECT_EQ(bench.call(GETEUID).value, 70000);
              EXPECT_EQ(bench.call(GETGID16).value, 300);  // below the limit: unchanged
              EXPECT_EQ(bench.call(GETGID).value, 300);

              Bench::fill(PAGE, 16, CANARY);
              // The three pointers are 2 bytes apart, so a 4-byte store of the last id would run
              // into the canary at PAGE + 6.
              EXPECT_FALSE(bench.call(GETRESUID16, {PAGE, PAGE + 2, PAGE + 4}).error);
              EXPECT_EQ(load16s(PAGE, 3), (std::vector<std::uint16_t>{65534, 65534, 65534}));
              EXPECT_EQ(Bench::loadBytes(PAGE + 6, 1)[0], CANARY);
              EXPECT_FALSE(bench.call(GETRESUID, {PAGE, PAGE + 4, PAGE + 8}).error);
              EXPECT_EQ(Bench::load32(PAGE + 8), 70000u);
              EXPECT_FALSE(bench.call(GETRESGID16, {PAGE, PAGE + 2, PAGE + 4}).error);
              EXPECT_EQ(load16s(PAGE, 3), (std::vector<std::uint16_t>{300, 300, 300}));

              Bench::fill(PAGE, 16, CANARY);
              // The host keeps the list sorted.
              EXPECT_EQ(bench.call(GETGROUPS16, {2, PAGE}).value, 2);
              // 5 comes before 70000, so it is the second entry that is narrowed to 65534. Two
              // 16-bit entries end at PAGE + 4, where the canary has to remain.
              EXPECT_EQ(load16s(PAGE, 2), (std::vector<std::uint16_t>{5, 65534}));
              EXPECT_EQ(Bench::loadBytes(PAGE + 4, 1)[0], CANARY);
              EXPECT_EQ(bench.call(GETGROUPS, {2, PAGE}).value, 2);
              EXPECT_EQ(Bench::load32(PAGE), 5u);
              EXPECT_EQ(Bench::load32(PAGE + 4), 70000u);
            }),
            0);
}

TEST_F(CredentialCalls, GetgroupsCountsWithoutAListAndChecksWhatItStores) {
  EXPECT_EQ(statusOfChildChecks([&] {
              const gid_t groups[] = {7, 8, 9};
              ASSERT_EQ(::setgroups(3, groups), 0);
              Bench::fill(PAGE, 32, CANARY);
              // A size of 0 only asks for the number of groups, so the list stays untouched
              // although its pointer is valid.
              EXPECT_EQ(bench.call(GETGROUPS16, {0, PAGE}).value, 3);
              EXPECT_EQ(bench.call(GETGROUPS, {0, PAGE}).value, 3);
              EXPECT_EQ(Bench::loadBytes(PAGE, 32), std::vector<std::uint8_t>(32, CANARY));
              // The size is signed: 0xFFFFFFFF is -1 and is refused as invalid.
              EXPECT_TRUE(bench.call(GETGROUPS16, {0xFFFFFFFF, PAGE}).failedWith(EINVAL));
              EXPECT_TRUE(bench.call(GETGROUPS, {2, PAGE}).failedWith(EINVAL));  // the host: too few
              EXPECT_TRUE(bench.call(GETGROUPS16, {3, READ_ONLY}).failedWith(EFAULT));
              EXPECT_TRUE(bench.call(GETGROUPS, {3, UNMAPPED}).failedWith(EFAULT));
              // Room for two of the three groups before the mapping ends.
              EXPECT_TRUE(bench.call(GETGROUPS, {3, PAGE_END - 8}).failedWith(EFAULT));
              EXPECT_TRUE(bench.call(GETGROUPS16, {3, PAGE_END - 4}).failedWith(EFAULT));
              // A size far beyond what the host keeps needs room only for the groups.
              EXPECT_EQ(bench.call(GETGROUPS16, {0x7FFFFFFF, PAGE_END - 6}).value, 3);
              // Three 16-bit ids need exactly the 6 bytes left before PAGE_END. A check for room
              // for all 0x7FFFFFFF requested entries would have given EFAULT.
              EXPECT_EQ(load16s(PAGE_END - 6, 3), (std::vector<std::uint16_t>{7, 8, 9}));
            }),
            0);
}

TEST_F(CredentialCalls, ThreeIdsAreStoredUpToTheFirstPointerThatCannotBeWritten) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // Three different ids, so that a swap of real, effective and saved would show.
              ASSERT_EQ(syscall(SYS_setresuid, 11, 12, 13), 0);
              Bench::fill(PAGE, 32, CANARY);
              Bench::fill(PAGE_END - 2, 2, CANARY);
              // The pointers are handled in order: the real id 11 is stored, the second pointer
              // fails, and the slot of the third keeps its canary.
              EXPECT_TRUE(bench.call(GETRESUID16, {PAGE, UNMAPPED, PAGE + 8}).failedWith(EFAULT));
              EXPECT_EQ(load16s(PAGE, 1)[0], 11);
              EXPECT_EQ(Bench::loadBytes(PAGE + 8, 2), std::vector<std::uint8_t>(2, CANARY));
              // A word that runs past the mapping is not writable.
              EXPECT_TRUE(bench.call(GETRESUID, {PAGE + 16, PAGE + 20, PAGE_END - 2}).failedWith(EFAULT));
              EXPECT_EQ(Bench::load32(PAGE + 16), 11u);
              EXPECT_EQ(Bench::load32(PAGE + 20), 12u);
              // The two mapped bytes of the word keep their canary as well: a store that cannot be
              // completed is not begun.
              EXPECT_EQ(Bench::loadBytes(PAGE_END - 2, 2), std::vector<std::uint8_t>(2, CANARY));
            }),
            0);
  // A host failure is the answer only when every pointer could be written.
  HostCallRecorder recorder([](const HostCall&, int* flag) {
    *flag = 1;
    // With the flag set, the returned number counts as the errno and not as a result.
    return static_cast<long>(EPERM);
  });
  EXPECT_TRUE(bench.call(GETRESGID, {PAGE, PAGE + 4, PAGE + 8}).failedWith(EPERM));
  EXPECT_TRUE(bench.call(GETRESGID, {PAGE, PAGE + 4, READ_ONLY}).failedWith(EFAULT));
}

// -- Changing ids ------------------------------------------------------------------------

TEST_F(CredentialCalls, IdArgumentsReachTheHostWidenedOrUnchanged) {
  struct Case {
    std::uint32_t number;
    std::vector<std::uint32_t> arguments;
    long hostNumber;
    // Compared with the leading host arguments only; the zeros that pad the call to three
    // arguments are not checked.
    std::vector<long> hostIds;
  };
  // In a call such as SETREUID16 the value 0xFFFF means "leave unchanged" and has to reach the
  // host as -1; plain zero extension would name user 65535. Other 16-bit values are zero-extended,
  // so 0xFFFE becomes 65534. In the 32-bit calls 0xFFFF is an ordinary id and stays, while
  // 0xFFFFFFFF arrives as -1.
  const Case cases[] = {
      {SETUID16, {0xFFFF}, SYS_setuid, {-1}},
      {SETUID16, {0x1FFFF}, SYS_setuid, {-1}},  // only the low 16 bits count
      {SETUID16, {0x10005}, SYS_setuid, {5}},
      {SETGID16, {0xFFFE}, SYS_setgid, {0xFFFE}},
      {SETREUID16, {0xFFFF, 5}, SYS_setreuid, {-1, 5}},
      {SETREGID16, {7, 0xFFFF}, SYS_setregid, {7, -1}},
      {SETRESUID16, {1, 0xFFFF, 0x10002}, SYS_setresuid, {1, -1, 2}},
      {SETRESGID16, {0xFFFF, 0xFFFF, 3}, SYS_setresgid, {-1, -1, 3}},
      {SETFSUID16, {0xFFFF}, SYS_setfsuid, {-1}},
      {SETFSGID16, {9}, SYS_setfsgid, {9}},
      {SETREUID, {0xFFFFFFFF, 70000}, SYS_setreuid, {-1, 70000}},
      {SETRESGID, {70000, 0xFFFFFFFF, 0xFFFF}, SYS_setresgid, {70000, -1, 0xFFFF}},
      {SETFSUID, {70000}, SYS_setfsuid, {70000}},
      {SETGID, {0xFFFF}, SYS_setgid, {0xFFFF}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    HostCallRecorder recorder;
    std::vector<std::uint32_t> arguments = c.arguments;
    arguments.resize(3, 0);
    EXPECT_FALSE(bench.call(c.number, {arguments[0], arguments[1], arguments[2]}).error);
    // One subject call makes one host call. SETUID is not in the table, because its path depends
    // on the answer to geteuid; it has tests of its own.
    ASSERT_EQ(recorder.count(), 1u);
    const HostCall call = recorder.calls()[0];
    EXPECT_EQ(call.number, c.hostNumber);
    for (std::size_t i = 0; i < c.hostIds.size(); ++i) EXPECT_EQ(call.arguments[i], c.hostIds[i]) << i;
  }
}

TEST_F(CredentialCalls, TheFileSystemIdCallsAnswerThePreviousIdUnnarrowed) {
  // The previous id is returned as it is, 70000, where GETUID16 would show 65534.
  HostCallRecorder recorder([](const HostCall&, int*) { return 70000L; });
  EXPECT_EQ(bench.call(SETFSUID16, {5}).value, 70000);
  EXPECT_EQ(bench.call(SETFSGID16, {5}).value, 70000);
}

TEST_F(CredentialCalls, TheHostJudgesTheWidenedIds) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // Widened to -1, the id is invalid for setuid but means "leave unchanged" for
              // setreuid. The refused first call leaves the child root, so the second can set the
              // effective id to 5 while the real one stays 0.
              EXPECT_TRUE(bench.call(SETUID16, {0xFFFF}).failedWith(EINVAL));
              ASSERT_FALSE(bench.call(SETREUID16, {0xFFFF, 5}).error);
              // 99 is expected by none of the checks, so a value that getresuid did not store
              // cannot pass.
              uid_t real = 99, effective = 99, saved = 99;
              ASSERT_EQ(getresuid(&real, &effective, &saved), 0);
              EXPECT_EQ(real, 0u);
              EXPECT_EQ(effective, 5u);
            }),
            0);
}

TEST_F(CredentialCalls, GroupListsReachTheHostWidened) {
  {
    // Keeps 12 bytes from host argument 1, the list: three gid_t of 4 bytes each.
    HostCallRecorder recorder(nullptr, 1, 12);
    store16s(PAGE, {1, 0xFFFF, 0x1234});
    EXPECT_FALSE(bench.call(SETGROUPS16, {3, PAGE}).error);
    const HostCall call = recorder.calls().at(0);
    EXPECT_EQ(call.number, SYS_setgroups);
    EXPECT_EQ(call.arguments[0], 3);
    const auto* host = reinterpret_cast<const gid_t*>(call.buffer.data());
    EXPECT_EQ(host[0], 1u);
    // 0xFFFF is widened to -1 in lists too, and not to 65535.
    EXPECT_EQ(host[1], 0xFFFFFFFFu);
    EXPECT_EQ(host[2], 0x1234u);
  }
  {
    HostCallRecorder recorder(nullptr, 1, 8);
    Bench::store32(PAGE, 70000);
    Bench::store32(PAGE + 4, 0xFFFFFFFF);
    EXPECT_FALSE(bench.call(SETGROUPS, {2, PAGE}).error);
    const HostCall call = recorder.calls().at(0);
    const auto* host = reinterpret_cast<const gid_t*>(call.buffer.data());
    EXPECT_EQ(host[0], 70000u);
    EXPECT_EQ(host[1], 0xFFFFFFFFu);
  }
  // A 16-bit list now goes to the real host, in a child because its groups change.
  EXPECT_EQ(statusOfChildChecks([&] {
              store16s(PAGE, {40, 41});
              ASSERT_FALSE(bench.call(SETGROUPS16, {2, PAGE}).error);
              // Room for four ids, so a list that came out too long would show in the count of 2
              // below.
              gid_t groups[4] = {};
              ASSERT_EQ(::getgroups(4, groups), 2);
              EXPECT_EQ(groups[0], 40u);
              EXPECT_EQ(groups[1], 41u);
            }),
            0);
}

TEST_F(CredentialCalls, ListsThatCannotBeReadAreLeftToTheHostsAnswer) {
  struct Case {
    std::uint32_t number;
    std::uint32_t size;
    std::uint32_t list;
    bool sixteen;
    int hostErrno;  // 0: success
  };
  const Case cases[] = {
      {SETGROUPS16, 0xFFFFFFFF, PAGE, true, EINVAL},
      {SETGROUPS, 0xFFFFFFFF, PAGE, false, EINVAL},
      {SETGROUPS16, 2, UNMAPPED, true, EFAULT},
      {SETGROUPS, 2, UNMAPPED, false, EFAULT},
      {SETGROUPS, 2, PAGE_END - 4, false, EFAULT},  // the second entry lies past the mapping
      {SETGROUPS, 65537, PAGE, false, EINVAL},       // more than the host keeps: nothing is read
      {SETGROUPS16, 0x7FFFFFFF, PAGE, true, EINVAL},
      {SETGROUPS, 0, UNMAPPED, false, 0},            // an empty list is never read
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.number << " size " << c.size << " list " << c.list);
    {
      // Each case runs twice: against the recorder to see what is passed, then against the real
      // host for its answer. The inner block ends the recorder before the child makes its call.
      HostCallRecorder recorder;
      bench.call(c.number, {c.size, c.list});
      ASSERT_EQ(recorder.count(), 1u);
      const HostCall call = recorder.calls()[0];
      // The size is sign-extended: 0xFFFFFFFF reaches the host as -1 and not as 4294967295, while
      // 0x7FFFFFFF stays positive.
      EXPECT_EQ(call.arguments[0], static_cast<long>(static_cast<std::int32_t>(c.size)));
      // The host call is made even when no list can be handed over, with a pointer that cannot be
      // read: -1 for a 16-bit list, the inaccessible counterpart of the subject's address for a
      // 32-bit one. This holds for PAGE too when the size is out of range. The host then picks
      // EINVAL for the size, EFAULT for the pointer, or success for size 0.
      const long unreadable =
          c.sixteen ? -1L : static_cast<long>(getInaccessibleTargetAddress(bench.context, c.list));
      EXPECT_EQ(call.arguments[1], unreadable);
    }
    EXPECT_EQ(statusOfChildChecks([&] {
                const Outcome outcome = bench.call(c.number, {c.size, c.list});
                if (c.hostErrno == 0)
                  EXPECT_FALSE(outcome.error);
                else
                  EXPECT_TRUE(outcome.failedWith(c.hostErrno)) << outcome.value;
              }),
              0);
  }
}

// -- Telling the daemon ------------------------------------------------------------------

TEST_F(CredentialCalls, EveryChangeButSetgidAndTheGroupListsTellsTheDaemonFirst) {
  ScopedLink<decltype(SyscallLinks::ignoreClientOnCredentialChange)> notify(
      SyscallLinks::ignoreClientOnCredentialChange, &noteNotify);
  struct Case {
    std::uint32_t number;
    bool notifies;
  };
  const Case cases[] = {
      {SETUID16, true},   {SETGID16, true},     {SETREUID16, true},  {SETREGID16, true},  {SETFSUID16, true},
      {SETFSGID16, true}, {SETRESUID16, true},  {SETRESGID16, true}, {SETREUID, true},    {SETREGID, true},
      {SETRESUID, true},  {SETRESGID, true},    {SETFSUID, true},    {SETFSGID, true},    {SETGID, false},
      {SETGROUPS, false}, {SETGROUPS16, false}, {SETUID, true},  // setuid by a translator that is not root
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.number);
    events().clear();
    // The host refuses: the daemon was told all the same.
    HostCallRecorder recorder(scripted(65534, EPERM, true));
    // The zero arguments give the group calls an empty list, so they too get as far as the host's
    // EPERM and do not fail over address 0.
    EXPECT_TRUE(bench.call(c.number, {0, 0, 0}).failedWith(EPERM));
    ASSERT_FALSE(events().empty());
    if (c.notifies) {
      // The geteuid query is not logged, so SETUID also leaves two entries: the daemon told, then
      // the host call.
      ASSERT_EQ(events().size(), 2u);
      EXPECT_EQ(events()[0], "notify");
    } else {
      EXPECT_EQ(events().size(), 1u);
      // Searching backwards from position 0 tests for a prefix, so the one event has to be a host
      // call.
      EXPECT_EQ(events()[0].rfind("host ", 0), 0u);
    }
  }
}

// -- setuid by root ----------------------------------------------------------------------

TEST_F(CredentialCalls, RootBecomingAnotherUserSavesDiscardsAndRestartsWhateverTheHostSays) {
  ScopedLink<decltype(SyscallLinks::ignoreClientOnCredentialChange)> notify(
      SyscallLinks::ignoreClientOnCredentialChange, &noteNotify);
  // The notify link is installed although the expected events below have no "notify": on this path
  // the daemon is not told through it.
  RecordingCodeManager codeManager(bench.context);
  theCodeManager = &codeManager;
  const std::string setuidCall = "host " + std::to_string(SYS_setuid);
  for (bool refused : {false, true}) {
    SCOPED_TRACE(refused ? "refused" : "accepted");
    events().clear();
    // The first round leaves the restart flags at 1 and the partition null, so each round sets
    // them afresh.
    restartRunLoopAfterSyscall = 0;
    // A made-up address that must not be followed. It only has to differ from null, so that step
    // can tell when the partition is dropped.
    Partition* somePartition = reinterpret_cast<Partition*>(0x1000);
    bench.context->currentPartition = somePartition;
    bench.context->restartRequested = 0;
    HostCallRecorder recorder(scripted(0, refused ? EPERM : 0, refused));
    const Outcome outcome = bench.call(SETUID, {1000});
    EXPECT_EQ(outcome.error, refused);
    // The caches are saved while the partition is still current, the host call follows, and the
    // flush comes once currentPartition is cleared. Both cache steps run under the lock. A refused
    // setuid leaves the same three events, because the flush does not wait for the host's consent.
    EXPECT_EQ(events(), (std::vector<std::string>{"save locked in-partition", setuidCall, "flush locked no-partition"}));
    // The recorder also answers geteuid, so the setuid call is taken from the end of its list.
    EXPECT_EQ(recorder.calls().back().arguments[0], 1000);
    EXPECT_EQ(bench.context->currentPartition, nullptr);
    EXPECT_EQ(bench.context->restartRequested, 1);
    EXPECT_EQ(restartRunLoopAfterSyscall, 1);
    // The lock has to be free again after both outcomes, although save and flush ran while it was
    // held.
    EXPECT_EQ(codeManagerLock, 0u);
  }
}

TEST_F(CredentialCalls, OtherSetuidsOnlyTellTheDaemonAndCallTheHost) {
  ScopedLink<decltype(SyscallLinks::ignoreClientOnCredentialChange)> notify(
      SyscallLinks::ignoreClientOnCredentialChange, &noteNotify);
  RecordingCodeManager codeManager(bench.context);
  theCodeManager = &codeManager;
  const std::string setuidCall = "host " + std::to_string(SYS_setuid);
  struct Case {
    long translatorUid;
    std::uint32_t uid;
  };
  // Root staying root, and a translator with uid 65534 asking for 1000, both take the short path.
  // The recording manager is installed so that a save or flush would show among the events.
  for (const Case& c : {Case{0, 0}, Case{65534, 1000}}) {
    SCOPED_TRACE(c.translatorUid);
    events().clear();
    HostCallRecorder recorder(scripted(c.translatorUid, 0, false));
    EXPECT_FALSE(bench.call(SETUID, {c.uid}).error);
    EXPECT_EQ(events(), (std::vector<std::string>{"notify", setuidCall}));
    EXPECT_EQ(restartRunLoopAfterSyscall, 0);
  }
}

TEST_F(CredentialCalls, IdsChangeForTheCallingThreadOnly) {
  EXPECT_EQ(statusOfChildChecks([&] {
              // 0 means that the second thread has not published its id yet; a real thread id is
              // above 0.
              std::atomic<long> otherThread{0};
              std::atomic<bool> done{false};
              std::thread other([&] {
                // Publishes the id for the wait loop below, then keeps the thread alive until done
                // is set, so its status can still be read after the change.
                otherThread = syscall(SYS_gettid);
                while (!done) usleep(1000);
              });
              while (otherThread == 0) usleep(1000);
              // From here to the join the checks are EXPECT only: an ASSERT would leave the lambda
              // while the thread is still joinable, and destroying it then ends the process.
              EXPECT_FALSE(bench.call(SETUID, {65534}).error);
              restartRunLoopAfterSyscall = 0;
              // The Uid line lists the real, effective, saved and file-system ids. A task without
              // such a line gives an empty string, which matches neither expectation.
              auto uidLine = [](long tid) {
                std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
                std::string line;
                while (std::getline(status, line))
                  if (line.rfind("Uid:", 0) == 0) return line;
                return std::string();
              };
              EXPECT_EQ(uidLine(syscall(SYS_gettid)), "Uid:\t65534\t65534\t65534\t65534");
              // The C library's setuid changes all threads of a process, while the raw host call
              // changes only its caller, so this thread has to keep its zeros.
              EXPECT_EQ(uidLine(otherThread), "Uid:\t0\t0\t0\t0");
              // Has to come before the join, since the thread's loop ends only on this flag.
              done = true;
              other.join();
            }),
            0);
}

}  // namespace
