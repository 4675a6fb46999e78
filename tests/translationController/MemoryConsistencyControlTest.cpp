// Memory-consistency control with its host, daemon and code-manager calls recorded: the
// affinity seams, a recording daemon channel and a thread manager holding fake threads.
#include <linux/futex.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "fuse/common/Fuse.h"
#include "jxDaemon/common/CacheIdentity.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/InterpOnlySignal.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/common/TurnHolderCount.h"
#include "utilities/common/ScopedLink.h"
#include "utilities/common/ThreadSignals.h"
#include "utilities/memoryManager/common/RangeMemoryManager.h"

namespace {

using Control = MemoryConsistencyControl;

// What the control did, in order: "bind 101 cpu 3", "restore 101", "daemon cpu",
// "end watch", "drop code", "refresh", "manager mode 63", "raise 63", "signal 101 62".
std::vector<std::string> calls;
std::vector<std::string> logs;
std::int32_t daemonCpu = 3;
pid_t refusing = -1;
int signalResult = 0;
int signalErrno = 0;
std::vector<int> goneThreads;
int currentCpuOfTest = 0;
// The process's host threads as the kernel lists them (none unless a test says), and one
// of them that ends before its affinity is set.
std::vector<std::uint32_t> processTasks;
pid_t endedTask = -1;

void note(const std::string& call) { calls.push_back(call); }

// A thread's own affinity: CPUs 5 and 7.
int readFive(pid_t, std::size_t size, cpu_set_t* mask) {
  std::memset(mask, 0, size);
  CPU_SET(5, mask);
  CPU_SET(7, mask);
  return 0;
}

int recordWrite(pid_t thread, std::size_t, const cpu_set_t* mask) {
  if (CPU_COUNT(mask) == 2 && CPU_ISSET(5, mask) && CPU_ISSET(7, mask))
    note("restore " + std::to_string(thread));
  else
    for (int cpu = 0; cpu < 1024; ++cpu)
      if (CPU_ISSET(cpu, mask)) note("bind " + std::to_string(thread) + " cpu " + std::to_string(cpu));
  if (thread == endedTask) {
    errno = ESRCH;
    return -1;
  }
  if (thread != refusing) return 0;
  errno = EPERM;
  return -1;
}

std::int32_t recordCpuRequest(ThreadContext*) {
  note("daemon cpu");
  return daemonCpu;
}

void recordSignal(int thread, int signal, int* result) {
  note("signal " + std::to_string(thread) + " " + std::to_string(signal));
  *result = signalResult;
  for (int gone : goneThreads)
    if (gone == thread) {
      *result = -1;
      errno = ESRCH;
      return;
    }
  if (signalResult != 0) errno = signalErrno;
}

void recordReport(ReportFlag flag, const char*, const char*, unsigned int, const char* format, va_list args) {
  char text[256];
  std::vsnprintf(text, sizeof text, format, args);
  if (flag == REPORT_INTERNAL_ERROR) {
    std::fprintf(stderr, "%s\n", text);
    _exit(1);
  }
  logs.push_back(text);
  std::fprintf(stderr, "log: %s\n", text);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

class MemoryConsistency : public ::testing::Test {
 protected:
  void SetUp() override {
    calls.clear();
    logs.clear();
    daemonCpu = 3;
    refusing = -1;
    signalResult = 0;
    goneThreads.clear();
    processTasks.clear();
    endedTask = -1;
    INTERP_ONLY_SIGNAL = 62;
    preciseMechanismActive = true;
    self.threadId = static_cast<std::uint32_t>(getThreadId());
    theThreadManager = &manager;
    // The calling thread and two fake ones; the fake ones wait in no native call.
    addThread(self.threadId, &self);
    for (std::uint32_t tid : {101u, 102u}) {
      others.emplace_back(new ThreadContext());
      others.back()->threadId = tid;
      others.back()->inNativeSyscall = 0;
      addThread(tid, others.back().get());
    }
    self.inNativeSyscall = 0;
    mainThreadTid = static_cast<int>(self.threadId);
    Control::allRunnableSamples = 0;
    Control::sampleIndex = 0;
    std::memset(Control::runnableSamples, 0, sizeof Control::runnableSamples);
    THREADS_ALLOWED_IN_AFFINITY_MODE = 3;
    DYNAMIC_MEMORY_CONSISTENCY = true;
    ALLOW_EXCLUSIVE_MODE = true;
    begin(0);
  }
  void TearDown() override {
    manager.contexts.clear();
    theThreadManager = nullptr;
  }
  void addThread(std::uint32_t tid, ThreadContext* context) { manager.contexts.add(tid, context); }
  // Start-up with the mode, with nothing recorded of it.
  void begin(std::int32_t mode) {
    DYNAMIC_MEMORY_CONSISTENCY = true;
    readFive(0, sizeof Control::originalAffinityMask, &Control::originalAffinityMask);
    Control::exclusiveModePermitted = true;
    Control::affinityModePermitted = true;
    Control::highLoadAlertPending = false;
    Control::disableAffinityRequestPending = false;
    Control::start(&self, mode);
    calls.clear();
    logs.clear();
  }
  // The next samples count as a load too high for modes 1 and 2 (or not).
  static void loadIsHigh(bool high) { Control::allRunnableSamples = high ? 6 : 0; }
  void oneThreadInNativeCall() { others[0]->inNativeSyscall = 1; }
  // The fake threads bound to the daemon's CPU, in walk order.
  std::vector<std::string> bindings(int cpu) {
    std::vector<std::string> lines;
    std::uint32_t count = 0;
    std::uint32_t* ids = manager.getTidList(&count);
    for (std::uint32_t i = 0; i < count; ++i)
      lines.push_back("bind " + std::to_string(ids[i]) + " cpu " + std::to_string(cpu));
    delete[] ids;
    return lines;
  }
  std::vector<std::string> restores() {
    std::vector<std::string> lines;
    std::uint32_t count = 0;
    std::uint32_t* ids = manager.getTidList(&count);
    for (std::uint32_t i = 0; i < count; ++i) lines.push_back("restore " + std::to_string(ids[i]));
    delete[] ids;
    return lines;
  }
  static std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  }

  ThreadContext self;
  std::vector<std::unique_ptr<ThreadContext>> others;
  TranslatorThreadManager manager;
  ScopedLink<decltype(Control::readAffinity)> read{Control::readAffinity, &readFive};
  ScopedLink<decltype(Control::writeAffinity)> write{Control::writeAffinity, &recordWrite};
  ScopedLink<decltype(Control::processThreadIds)> tasks{Control::processThreadIds, [](std::uint32_t* count) {
                                                          *count = static_cast<std::uint32_t>(processTasks.size());
                                                          std::uint32_t* ids = new std::uint32_t[processTasks.size() + 1];
                                                          std::copy(processTasks.begin(), processTasks.end(), ids);
                                                          return ids;
                                                        }};
  ScopedLink<decltype(Control::cpuFromDaemon)> daemon{Control::cpuFromDaemon, &recordCpuRequest};
  ScopedLink<decltype(Control::endDaemonLoadWatch)> endWatch{Control::endDaemonLoadWatch,
                                                              [](ThreadContext*) { note("end watch"); }};
  ScopedLink<decltype(Control::signalThread)> signal{Control::signalThread, [](int thread, int number) {
                                                       int result = 0;
                                                       recordSignal(thread, number, &result);
                                                       return result;
                                                     }};
  ScopedLink<decltype(Control::dropUnorderedCode)> drop{Control::dropUnorderedCode,
                                                         [](ThreadContext*) { note("drop code"); }};
  ScopedLink<decltype(Control::refreshRecordedModes)> refresh{
      Control::refreshRecordedModes, [] { note("refresh " + std::to_string(memoryConsistencyMode)); }};
  ScopedLink<decltype(Control::setPartitionManagerMode)> managerMode{
      Control::setPartitionManagerMode,
      [](ThreadContext*, std::uint32_t mode) { note("manager mode " + std::to_string(mode)); }};
  ScopedLink<decltype(Control::raisePartitionManagerMode)> raise{
      Control::raisePartitionManagerMode,
      [](ThreadContext*, std::uint32_t bits) { note("raise " + std::to_string(bits)); }};
  ScopedLink<decltype(ErrorManagerLinks::reportSink)> sink{ErrorManagerLinks::reportSink, &recordReport};
};

TEST_F(MemoryConsistency, StartRaisesThePartitionManagerModeAndBindsInModesOneAndTwo) {
  struct Case {
    std::int32_t mode;
    bool allowExclusive;
    bool binds;
  };
  const Case cases[] = {{0, true, false}, {1, true, true}, {2, false, true}, {4, true, false}};
  for (const Case& c : cases) {
    ALLOW_EXCLUSIVE_MODE = c.allowExclusive;
    Control::exclusiveModePermitted = true;
    Control::affinityModePermitted = true;
    calls.clear();
    addressSpaceIDsInUse = false;
    Control::start(&self, c.mode);
    std::vector<std::string> expected{"refresh " + std::to_string(c.mode)};
    if (c.mode != 0) expected.push_back("manager mode 63");
    if (c.binds) {
      expected.push_back("daemon cpu");
      expected = concat(expected, bindings(3));
    }
    EXPECT_EQ(calls, expected) << c.mode;
    EXPECT_EQ(memoryConsistencyMode, c.mode);
    EXPECT_TRUE(addressSpaceIDsInUse);
    EXPECT_EQ(Control::exclusiveModePermitted.load(), c.allowExclusive);
    EXPECT_EQ(Control::affinityModePermitted.load(), !c.allowExclusive);
  }
  // At start in mode 1 a thread that cannot be bound is passed over.
  refusing = 101;
  calls.clear();
  Control::start(&self, 1);
  EXPECT_EQ(concat({"refresh 1", "manager mode 63", "daemon cpu"}, bindings(3)), calls);
  // A daemon without samples yet gives no CPU: the threads are bound to the one the caller
  // runs on when the recorded affinity holds it, else to the first that affinity holds.
  refusing = -1;
  daemonCpu = -1;
  struct Running {
    int cpu;
    int bound;
  };
  for (const Running& running : {Running{7, 7}, Running{2, 5}, Running{-1, 5}}) {
    currentCpuOfTest = running.cpu;
    ScopedLink<decltype(Control::currentCpu)> cpu(Control::currentCpu, [] { return currentCpuOfTest; });
    calls.clear();
    Control::start(&self, 2);
    EXPECT_EQ(concat({"refresh 2", "manager mode 63", "daemon cpu"}, bindings(running.bound)), calls) << running.cpu;
    EXPECT_EQ(memoryConsistencyMode, 2);
  }
}

TEST_F(MemoryConsistency, ReevaluationRaisesTheModeOnlyAsThePermissionsAndTheLoadSay) {
  struct Case {
    const char* name;
    bool dynamic;
    bool allowExclusive;
    std::int32_t mode;
    bool loadHigh;
    std::int32_t after;
  };
  const Case cases[] = {
      {"static 0", false, true, 0, true, 0},
      {"static 1", false, true, 1, true, 1},
      {"0 to 1", true, true, 0, false, 1},
      {"1 stays", true, true, 1, false, 1},
      {"1 to 4", true, true, 1, true, 4},
      {"0 to 2", true, false, 0, false, 2},
      {"2 stays", true, false, 2, false, 2},
      {"2 to 4", true, false, 2, true, 4},
      {"4 stays", true, true, 4, true, 4},
  };
  for (const Case& c : cases) {
    ALLOW_EXCLUSIVE_MODE = c.allowExclusive;
    begin(0);
    memoryConsistencyMode = c.mode;
    DYNAMIC_MEMORY_CONSISTENCY = c.dynamic;
    oneThreadInNativeCall();
    loadIsHigh(c.loadHigh);
    Control::reevaluateMode(&self);
    EXPECT_EQ(memoryConsistencyMode, c.after) << c.name;
    std::vector<std::string> expected;
    if (c.after != c.mode && c.after != 4)
      expected = concat(concat({"daemon cpu"}, bindings(3)), {"refresh " + std::to_string(c.after), "raise 63"});
    if (c.after == 4 && c.mode != 4)
      expected = concat(concat({"drop code"}, restores()), {"end watch", "refresh 4", "raise 63"});
    EXPECT_EQ(calls, expected) << c.name;
    // Reaching mode 4 ends every further change.
    EXPECT_EQ(DYNAMIC_MEMORY_CONSISTENCY, c.dynamic && !(c.after == 4 && c.mode != 4)) << c.name;
  }
  // Under the classic exception mechanism no kick reaches a turn's owner in subject code:
  // a second thread brings memory-ordered code, not the exclusive mode.
  preciseMechanismActive = false;
  begin(0);
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
}

TEST_F(MemoryConsistency, ASwitchToAModeAtOrBelowThePresentOneChangesNothing) {
  for (std::int32_t mode : {1, 2, 4}) {
    for (std::int32_t lower : {0, 1, 2, 4}) {
      if (lower > mode) continue;
      memoryConsistencyMode = mode;
      calls.clear();
      EXPECT_TRUE(Control::switchToMemoryConsistentMode(&self, lower)) << mode << lower;
      EXPECT_EQ(memoryConsistencyMode, mode);
      EXPECT_TRUE(calls.empty()) << joined(calls);
    }
  }
  // A mode that does not exist fails and is logged.
  memoryConsistencyMode = 0;
  EXPECT_FALSE(Control::switchToMemoryConsistentMode(&self, 3));
  EXPECT_EQ(logs, std::vector<std::string>{std::to_string(self.threadId) + ": Failed to switch to mode 3"});
}

TEST_F(MemoryConsistency, SixAllRunnableSamplesRaiseTheModeFromThenOn) {
  // No thread in a native call: each sample in mode 1 counts, and the sixth is too many.
  begin(1);
  for (int sample = 1; sample <= 5; ++sample) {
    Control::reevaluateMode(&self);
    EXPECT_EQ(memoryConsistencyMode, 1) << sample;
  }
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
  EXPECT_EQ(Control::allRunnableSamples, 6u);
  // The count is never reset: a later process state in mode 2 is raised at once.
  ALLOW_EXCLUSIVE_MODE = false;
  const std::uint32_t kept = Control::allRunnableSamples;
  begin(2);
  Control::allRunnableSamples = kept;
  DYNAMIC_MEMORY_CONSISTENCY = true;
  oneThreadInNativeCall();
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
  // The average of the five samples above THREADS_ALLOWED_IN_AFFINITY_MODE is too high:
  // two runnable threads a sample against 0 allowed rise on the third sample (6 / 5).
  Control::allRunnableSamples = 0;
  Control::sampleIndex = 0;
  std::memset(Control::runnableSamples, 0, sizeof Control::runnableSamples);
  THREADS_ALLOWED_IN_AFFINITY_MODE = 0;
  EXPECT_FALSE(Control::sampleLoad());
  EXPECT_FALSE(Control::sampleLoad());
  EXPECT_TRUE(Control::sampleLoad());
  EXPECT_EQ(Control::runnableSamples[2], 2u);
}

TEST_F(MemoryConsistency, AFailedBindingIsLoggedAndTheNextModeTried) {
  const std::string self_ = std::to_string(self.threadId);
  // The daemon gives no CPU.
  daemonCpu = -1;
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
  EXPECT_EQ(logs, std::vector<std::string>{self_ + ": Failed to switch to mode 1"});
  // In mode 2 a thread that refuses fails the binding.
  ALLOW_EXCLUSIVE_MODE = false;
  begin(0);
  DYNAMIC_MEMORY_CONSISTENCY = true;
  daemonCpu = 3;
  refusing = 101;
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
  EXPECT_EQ(logs, std::vector<std::string>{self_ + ": Failed to switch to mode 2"});
}

TEST_F(MemoryConsistency, TheTranslatorsOwnThreadsAreBoundAndRestoredWithTheSubjectThreads) {
  // The kernel lists the subject threads and two of the translator's own: 900, and 901,
  // which ends before its affinity is set.
  processTasks = {self.threadId, 900, 101, 901, 102};
  endedTask = 901;
  ALLOW_EXCLUSIVE_MODE = false;
  begin(0);
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 2);
  EXPECT_EQ(concat(concat({"daemon cpu"}, bindings(3)), {"bind 900 cpu 3", "bind 901 cpu 3", "refresh 2", "raise 63"}),
            calls);
  EXPECT_TRUE(logs.empty()) << joined(logs);
  // Leaving mode 2 gives them the recorded affinity back as well.
  calls.clear();
  EXPECT_TRUE(Control::switchToMemoryConsistentMode(&self, 4));
  EXPECT_EQ(concat(concat({"drop code"}, restores()), {"restore 900", "restore 901", "end watch", "refresh 4", "raise 63"}),
            calls);
  // A translator thread that refuses fails the binding in mode 2 as a subject thread does;
  // at start in mode 1 it is passed over.
  begin(0);
  refusing = 900;
  Control::reevaluateMode(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
  EXPECT_EQ(logs, std::vector<std::string>{std::to_string(self.threadId) + ": Failed to switch to mode 2"});
  ALLOW_EXCLUSIVE_MODE = true;
  calls.clear();
  Control::start(&self, 1);
  EXPECT_EQ(memoryConsistencyMode, 1);
  EXPECT_EQ(concat(concat({"refresh 1", "manager mode 63", "daemon cpu"}, bindings(3)), {"bind 900 cpu 3", "bind 901 cpu 3"}),
            calls);
}

TEST_F(MemoryConsistency, TheDaemonsRequestsActOnlyInTheBindingModes) {
  struct Case {
    const char* name;
    bool disableRequest;
    bool allowExclusive;
    std::int32_t mode;
    std::int32_t after;
    int endWatches;
  };
  const Case cases[] = {
      {"leave affinity in 2", true, false, 2, 4, 2},  // leaving mode 2, then the answer
      {"leave affinity in 0", true, true, 0, 0, 1},
      {"leave affinity in 1", true, true, 1, 1, 1},
      {"alert in 1", false, true, 1, 4, 1},
      {"alert in 2", false, false, 2, 4, 1},
      {"alert in 0", false, true, 0, 0, 0},
      {"alert in 4", false, true, 4, 4, 0},
  };
  for (const Case& c : cases) {
    ALLOW_EXCLUSIVE_MODE = c.allowExclusive;
    begin(0);
    memoryConsistencyMode = c.mode;
    if (c.mode == 4) DYNAMIC_MEMORY_CONSISTENCY = false;
    // The alert comes while the load is too high, the request while it is not.
    loadIsHigh(!c.disableRequest);
    if (c.disableRequest)
      Control::notifyOfDisableAffinityModeRequest();
    else
      Control::notifyOfHighLoadAlert();
    const std::string sent = "signal " + std::to_string(self.threadId) + " 62";
    if (c.mode == 4 && !c.disableRequest) {
      // With the mode final no alert is taken.
      EXPECT_EQ(calls, std::vector<std::string>{}) << c.name;
    } else {
      EXPECT_EQ(calls, std::vector<std::string>{sent}) << c.name;
    }
    const std::int32_t samplesBefore = Control::sampleIndex;
    Control::handleDisableAffinityModeRequest(&self);
    Control::handleHighLoadAlert(&self);
    EXPECT_EQ(memoryConsistencyMode, c.after) << c.name;
    int endWatches = 0;
    for (const std::string& call : calls) endWatches += call == "end watch";
    EXPECT_EQ(endWatches, c.endWatches) << c.name << "\n" << joined(calls);
    if (c.mode == 0 || c.mode == 4) EXPECT_EQ(Control::sampleIndex, samplesBefore) << c.name;
    if (c.disableRequest) EXPECT_FALSE(Control::affinityModePermitted.load()) << c.name;
    EXPECT_FALSE(Control::highLoadAlertPending.load());
    EXPECT_FALSE(Control::disableAffinityRequestPending.load());
  }
}

TEST_F(MemoryConsistency, NoticesGoToAnotherLiveThreadOnceTheFirstIsGone) {
  const std::string first = std::to_string(self.threadId);
  // The first thread ended: the kernel answers ESRCH.
  goneThreads = {static_cast<int>(self.threadId)};
  Control::notifyOfHighLoadAlert();
  ASSERT_EQ(calls.size(), 2u) << joined(calls);
  EXPECT_EQ(calls[0], "signal " + first + " 62");
  EXPECT_NE(calls[1], calls[0]);
  // The first thread left the thread manager (its id may still take a signal, which then
  // goes nowhere): it is not asked.
  goneThreads.clear();
  calls.clear();
  manager.contexts.doDeleteFirst(self.threadId);
  Control::notifyOfDisableAffinityModeRequest();
  ASSERT_EQ(calls.size(), 1u) << joined(calls);
  EXPECT_NE(calls[0], "signal " + first + " 62");
  EXPECT_TRUE(Control::disableAffinityRequestPending.load());
}

TEST_F(MemoryConsistency, ANoticeThatCannotBeSentIsAnInternalError) {
  signalResult = -1;
  signalErrno = EPERM;
  EXPECT_EXIT(Control::notifyOfHighLoadAlert(), ::testing::ExitedWithCode(1),
              "Failed to send signal to " + std::to_string(self.threadId) + ", errno was " + std::to_string(EPERM) +
                  "\n$");
}

TEST_F(MemoryConsistency, ARecordStoresTheModeAndACacheHeaderTheModesOfUnorderedCodeAsZero) {
  struct Case {
    std::int32_t mode;
    std::int32_t header;
  };
  const Case cases[] = {{0, 0}, {1, 0}, {2, 0}, {4, 4}};
  for (const Case& c : cases) {
    memoryConsistencyMode = c.mode;
    CacheHeader header{};
    CacheablePartitionInfo record;
    Control::recordCacheConsistencyMode(&header);
    Control::recordModeInRecord(&record);
    EXPECT_EQ(header.memoryConsistentCode, c.header) << c.mode;
    EXPECT_EQ(record.memoryConsistentCode, c.mode) << c.mode;
  }
}

TEST_F(MemoryConsistency, AnAffinityChangedFromOutsideInModeTwoLeavesForModeFour) {
  ALLOW_EXCLUSIVE_MODE = false;
  begin(2);
  // The mode's own mask: nothing happens.
  ScopedLink<decltype(Control::readAffinity)> bound(Control::readAffinity, [](pid_t, std::size_t size, cpu_set_t* mask) {
    std::memset(mask, 0, size);
    CPU_SET(3, mask);
    return 0;
  });
  Control::ensureMemoryConsistent(&self);
  EXPECT_EQ(memoryConsistencyMode, 2);
  EXPECT_TRUE(calls.empty()) << joined(calls);
  // Another process set it: logged, and the process leaves mode 2 for 4.
  ScopedLink<decltype(Control::readAffinity)> moved(Control::readAffinity, [](pid_t, std::size_t size, cpu_set_t* mask) {
    std::memset(mask, 0, size);
    CPU_SET(1, mask);
    CPU_SET(3, mask);
    return 0;
  });
  Control::ensureMemoryConsistent(&self);
  EXPECT_EQ(memoryConsistencyMode, 4);
  EXPECT_EQ(logs, std::vector<std::string>{"Affinity mask changed unexpectedly."});
  EXPECT_EQ(calls, concat(concat({"drop code"}, restores()), {"end watch", "refresh 4", "raise 63"}));
  // Outside mode 2 the mask is not read.
  ScopedLink<decltype(Control::readAffinity)> unread(Control::readAffinity, [](pid_t, std::size_t, cpu_set_t*) {
    ADD_FAILURE() << "read";
    return -1;
  });
  for (std::int32_t mode : {0, 1, 4}) {
    memoryConsistencyMode = mode;
    Control::ensureMemoryConsistent(&self);
  }
}

TEST_F(MemoryConsistency, AnAffinityThatCannotBeReadInModeTwoIsAnInternalError) {
  ALLOW_EXCLUSIVE_MODE = false;
  begin(2);
  ScopedLink<decltype(Control::readAffinity)> failing(Control::readAffinity,
                                                      [](pid_t, std::size_t, cpu_set_t*) { return -1; });
  EXPECT_EXIT(Control::ensureMemoryConsistent(&self), ::testing::ExitedWithCode(1),
              "Failed to read current affinity mask: No cpus allocated\\.\n$");
}

TEST_F(MemoryConsistency, ATracedProcessLeavesTheBindingModes) {
  // What a ptrace attach does: modes 1 and 2 forbidden, then the re-evaluation.
  struct Case {
    bool allowExclusive;
    std::int32_t mode;
  };
  for (const Case& c : {Case{true, 1}, Case{false, 2}, Case{true, 0}}) {
    ALLOW_EXCLUSIVE_MODE = c.allowExclusive;
    begin(c.mode);
    DYNAMIC_MEMORY_CONSISTENCY = true;
    oneThreadInNativeCall();
    Control::disableExclusiveModeReevaluation();
    Control::disableAffinityModeReevaluation();
    Control::reevaluateMode(&self);
    EXPECT_EQ(memoryConsistencyMode, 4) << c.mode;
  }
}

// --- The turn, with real threads: the test's thread owns the turn, others wait for it.

struct Waiter {
  explicit Waiter(std::uint32_t* tidOut = nullptr) {
    thread = std::thread([this, tidOut] {
      ThreadContext context;
      context.threadId = static_cast<std::uint32_t>(getThreadId());
      tid = context.threadId;
      if (tidOut != nullptr) *tidOut = context.threadId;
      started = true;
      Control::waitForTurn(&context);
      gotTurn = Control::turnOwner == context.threadId;
      if (gotTurn) Control::releaseTurn(&context, false);
      done = true;
    });
    while (!started) sched_yield();
  }
  std::thread thread;
  std::atomic<std::uint32_t> tid{0};
  std::atomic<bool> started{false};
  std::atomic<bool> gotTurn{false};
  std::atomic<bool> done{false};
};

std::atomic<int> kicks{0};

TEST_F(MemoryConsistency, AWaiterThatTimesOutKicksTheOwnerWhoseSafePointPassesTheTurn) {
  begin(1);
  DYNAMIC_MEMORY_CONSISTENCY = false;
  const SubjectExecutionState state{};
  Control::waitForTurnAtSafePoint(&self, state);
  ASSERT_EQ(Control::turnOwner.load(), self.threadId);
  kicks = 0;
  ScopedLink<decltype(Control::signalThread)> kick(Control::signalThread, [](int thread, int signal) {
    if (thread == static_cast<int>(Control::turnOwner.load()) && signal == 62) kicks += 1;
    return 0;
  });
  Waiter waiter;
  // The owner runs until the kick brings it to a safe point.
  for (int slice = 0; slice < 100000 && kicks == 0; ++slice) usleep(100);
  ASSERT_GE(kicks.load(), 1);
  EXPECT_FALSE(waiter.done.load());
  Control::releaseTurn(&self, false);
  waiter.thread.join();
  EXPECT_TRUE(waiter.gotTurn.load());
  EXPECT_EQ(Control::timedOutWaiters.load(), 0u);
  EXPECT_FALSE(Control::kickSent.load());
}

TEST_F(MemoryConsistency, TenFailedKicksAreLoggedAndTheEleventhIsAnInternalError) {
  begin(1);
  DYNAMIC_MEMORY_CONSISTENCY = false;
  // A turn owner that cannot be signalled.
  Control::turnLock = 4242;
  Control::turnOwner = 4242;
  signalResult = -1;
  signalErrno = EPERM;
  std::string expected;
  for (int timeouts = 2; timeouts <= 11; ++timeouts)
    expected += "log: Unexpected failure in tkill; errno: 1, pid 4242, timeouts: " + std::to_string(timeouts) + "\n";
  expected += "Repeated failure in tkill; errno: 1, pid 4242, timeouts: 12\n$";
  EXPECT_EXIT(Control::waitForTurn(&self), ::testing::ExitedWithCode(1), expected);
}

TEST_F(MemoryConsistency, AForkWaitsForTheTurnAsAWaiterDoes) {
  begin(1);
  DYNAMIC_MEMORY_CONSISTENCY = false;
  Control::waitForTurnAtSafePoint(&self, SubjectExecutionState{});
  ASSERT_EQ(Control::turnOwner.load(), self.threadId);
  kicks = 0;
  ScopedLink<decltype(Control::signalThread)> kick(Control::signalThread, [](int thread, int signal) {
    if (thread == static_cast<int>(Control::turnOwner.load()) && signal == 62) kicks += 1;
    return 0;
  });
  std::atomic<bool> locked{false};
  std::thread forking([&locked] {
    ThreadContext context;
    context.threadId = static_cast<std::uint32_t>(getThreadId());
    Control::acquireLocksBeforeFork(&context);
    locked = Control::turnLock == context.threadId && Control::turnWaitLock == context.threadId;
    Control::releaseLocksAfterFork(&context);
  });
  for (int slice = 0; slice < 100000 && kicks == 0; ++slice) usleep(100);
  ASSERT_GE(kicks.load(), 1);
  Control::releaseTurn(&self, false);
  forking.join();
  EXPECT_TRUE(locked.load());
  EXPECT_EQ(Control::turnLock, 0u);
  EXPECT_EQ(Control::turnOwner.load(), 0u);
}

TEST_F(MemoryConsistency, TheTestCountOfTurnHoldersFollowsTheTurn) {
  countTurnHolders = true;
  mostTurnHoldersAtOnce = 0;
  begin(1);
  DYNAMIC_MEMORY_CONSISTENCY = false;
  // Four threads take and give up the turn many times over: never two hold it at once.
  std::vector<std::thread> threads;
  std::atomic<int> turnsTaken{0};
  for (int i = 0; i < 4; ++i) {
    threads.emplace_back([&turnsTaken] {
      ThreadContext context;
      context.threadId = static_cast<std::uint32_t>(getThreadId());
      for (int turn = 0; turn < 200; ++turn) {
        Control::waitForTurn(&context);
        if (Control::turnOwner != context.threadId) continue;
        turnsTaken += 1;
        Control::releaseTurn(&context, false);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(turnsTaken.load(), 800);
  EXPECT_EQ(turnHoldersNow.load(), 0);
  EXPECT_EQ(mostTurnHoldersAtOnce.load(), 1);
  // A fork outside mode 1 takes the turn's lock and counts as holding it until after.
  begin(0);
  Control::acquireLocksBeforeFork(&self);
  EXPECT_EQ(turnHoldersNow.load(), 1);
  Control::releaseLocksAfterFork(&self);
  EXPECT_EQ(turnHoldersNow.load(), 0);
  // A count of two, as a turn that let a second thread in would leave it.
  Control::acquireLocksBeforeFork(&self);
  noteTurnTaken();
  EXPECT_EQ(mostTurnHoldersAtOnce.load(), 2);
  noteTurnGiven();
  Control::releaseLocksAfterFork(&self);
  countTurnHolders = false;
  mostTurnHoldersAtOnce = 0;
}

std::atomic<int> broadcasts{0};
long (*realFutex)(std::uint32_t*, int, std::uint32_t, const struct timespec*) = nullptr;

TEST_F(MemoryConsistency, LeavingModeOneWakesEveryWaiter) {
  begin(1);
  DYNAMIC_MEMORY_CONSISTENCY = false;
  const SubjectExecutionState state{};
  Control::waitForTurnAtSafePoint(&self, state);
  ASSERT_EQ(Control::turnOwner.load(), self.threadId);
  // Kicks reach an owner that does not answer them.
  ScopedLink<decltype(Control::signalThread)> kick(Control::signalThread, [](int, int) { return 0; });
  realFutex = LinuxCondVar::futexCall;
  broadcasts = 0;
  // The waiters' slices never end: they wake only when woken.
  ScopedLink<decltype(LinuxCondVar::futexCall)> futex(
      LinuxCondVar::futexCall, [](std::uint32_t* word, int operation, std::uint32_t value, const struct timespec*) {
        if ((operation & FUTEX_CMD_MASK) == FUTEX_WAKE && value == static_cast<std::uint32_t>(INT_MAX)) broadcasts += 1;
        return realFutex(word, operation, value, nullptr);
      });
  Waiter first;
  Waiter second;
  while (Control::turnWaiters < 2) usleep(100);
  DYNAMIC_MEMORY_CONSISTENCY = true;
  EXPECT_TRUE(Control::switchToMemoryConsistentMode(&self, 4));
  Control::releaseTurn(&self, false);
  first.thread.join();
  second.thread.join();
  EXPECT_EQ(broadcasts.load(), 1);
  EXPECT_FALSE(first.gotTurn.load());
  EXPECT_FALSE(second.gotTurn.load());
  EXPECT_TRUE(Control::reevaluationWanted.load());
}

}  // namespace
