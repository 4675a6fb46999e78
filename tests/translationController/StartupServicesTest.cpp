/*
 * Checks services that start-up relies on: the choice of repository, the generation controller,
 * the places of pinned registers, the debug manager, the crash report, the cache settings and
 * memory-consistency control. Cases that end the process run in a child, whose exit status and
 * standard error the parent compares. The others change global words and links in this process, so
 * what they leave behind reaches later tests unless they put it back. The ConsistencyControl
 * fixture does that around each of its tests and replaces the affinity calls with recorders.
 */
#include <sched.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <typeinfo>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "../errorManager/ReportTestSupport.h"
#include "../support/ChildProcess.h"
#include "codeGenerator/Tppc/BackEnd.h"
#include "errorManager/jx/common/ErrorManagerLinks.h"
#include "errorManager/jx/common/ErrorManagerSwitches.h"
#include "errorManager/jx/common/Report.h"
#include "generationController/common/GenController.h"
#include "interactiveTools/common/DebugManagerSwitches.h"
#include "interactiveTools/common/SubjectDebugManager.h"
#include "interactiveTools/crashCatch/CrashCatch.h"
#include "subjectMachineStateManager/Sx86/RegisterID.h"
#include "subjectMachineStateManager/common/CommonThreadManager.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/MemoryConsistencyControl.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorCacheSettings.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/sbc/SbcRepositoryServer.h"
#include "translationDataManager/subjectCodeManager/CodeManagerSwitches.h"
#include "utilities/common/BuildInfo.h"

namespace {

TEST(SbcRepositoryMake, TheMethodChoosesTheRepositoryOrEndsTheProcess) {
  struct Case {
    std::uint32_t method;
    bool made;
    bool server;
  };
  // Of the values tried, 0 and 3 yield a repository. The rest, the largest 32-bit value included,
  // must print the message and exit with 1.
  const Case cases[] = {{0, true, false}, {3, true, true},   {1, false, false},
                        {2, false, false}, {4, false, false}, {0xFFFFFFFF, false, false}};
  for (const Case& c : cases) {
    std::string errors;
    const int status = testsupport::statusOfChild(
        [&] {
          SBC_CACHE_METHOD = c.method;
          SbcRepository* repository = SbcRepository::make();
          // typeid compares the exact dynamic type, which a cast to the base class would not: the
          // server repository is itself an SbcRepository and would pass for method 0. A mismatch
          // exits with 2, so it cannot be confused with the refusal's status 1.
          const std::type_info& made = c.server ? typeid(SbcRepositoryServer) : typeid(SbcRepository);
          _exit(repository != nullptr && typeid(*repository) == made ? 0 : 2);
        },
        &errors);
    if (c.made) {
      EXPECT_EQ(status, 0) << c.method;
    } else {
      EXPECT_EQ(status, 1) << c.method;
      EXPECT_NE(errors.find("Unsupported SBC Method specified"), std::string::npos) << c.method << errors;
    }
  }
}

TEST(GenControllerStart, InitialisingFreesTheLockAndTheController) {
  GenController::controllerLock = 1;  // as a lock left taken
  GenController::initialiseGenController();
  EXPECT_EQ(GenController::controllerLock, 0u);
  GenController* controller = GenController::obtainGenController(nullptr);
  EXPECT_EQ(controller->available, 0);
  // The controller is still taken here. Initialising alone must make it available again, and the
  // next obtain must return the same object instead of a new one.
  GenController::initialiseGenController();
  EXPECT_EQ(controller->available, 1);
  EXPECT_EQ(GenController::obtainGenController(nullptr), controller);
  GenController::releaseGenController(controller, nullptr);
  EXPECT_EQ(controller->available, 1);
}

TEST(BackEndRegisters, PinnedRegistersLieWhereTheGlueKeepsThem) {
  // The register file's words in the context; vectors in the XMM area.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Winvalid-offsetof"
  const int file = static_cast<int>(offsetof(ThreadContext, registers));
#pragma GCC diagnostic pop
  struct Case {
    int host;
    int offset;
  };
  // Host numbers run in banks of 32: general, floating point, vector. Host 32 + 31 is seven
  // registers after the one holding REG_FP0, at two words each, hence word REG_FP0 + 14. The
  // floating-point registers 16 to 23 step by four words, hence + 28 for the last. Vector offsets
  // do not include the start of the register file. Host registers that are not pinned, and 96,
  // which lies past the last bank, give -1.
  const Case cases[] = {
      {24, file + 4 * REG_EAX},        {31, file + 4 * REG_EDI},          {32 + 24, file + 4 * REG_FP0},
      {32 + 31, file + 4 * (REG_FP0 + 14)}, {32 + 16, file + 4 * REG_XMM0_FP_L}, {32 + 23, file + 4 * (REG_XMM0_FP_L + 28)},
      {64 + 24, 4 * REG_XMM0},         {64 + 31, 4 * (REG_XMM0 + 28)},    {23, -1},
      {32 + 15, -1},                   {64 + 23, -1},                     {96, -1},
  };
  for (const Case& c : cases) EXPECT_EQ(getContextOffsetForTargetRegister(c.host), c.offset) << c.host;
}

TEST(DebugManager, PublishedForTheReportsAndRefusedWithAStub) {
  {
    // A local object, so that the end of the block runs its destructor. Both pointers have to be
    // cleared by it, or a later report would reach a destroyed manager.
    SubjectDebugManager manager;
    publishSubjectDebugManager(&manager);
    EXPECT_EQ(theSubjectDebugManager, &manager);
    EXPECT_EQ(ErrorManagerLinks::subjectDebugManager, static_cast<void*>(&manager));
    manager.lock();
    manager.unlock();
  }
  EXPECT_EQ(theSubjectDebugManager, nullptr);  // deleting it withdraws it
  EXPECT_EQ(ErrorManagerLinks::subjectDebugManager, nullptr);

  std::string errors;
  const int status = testsupport::statusOfChild(
      [] {
        // With this switch on, construction itself must end the process with status 1, so the
        // child never gets past the new expression.
        ENABLE_GDB_STUB = true;
        new SubjectDebugManager;
      },
      &errors);
  EXPECT_EQ(status, 1);
  EXPECT_NE(errors.find("GDB Stub not enabled, but switched on, recompile with GDB_STUB=1"), std::string::npos)
      << errors;
}

// A configuration front that made two settings.
class SettingsFront : public ErrorManagerLinks::ConfigurationFront {
 public:
  virtual ~SettingsFront() = default;
  int subjectArgc() const override { return 0; }
  char* const* subjectArgv() const override { return arguments; }
  void forEachRecordedSetting(void (*visit)(const char*, void*), void* data) const override {
    visit("JXD_HINTS=N", data);
    visit("FU_PROC_MS_TIMEOUT=50", data);
  }
  // One null entry makes an empty argument list that is still terminated as argv is, in agreement
  // with the count of 0.
  char* arguments[1] = {nullptr};
};

TEST(CrashReport, AnInternalErrorAfterStartUpWritesTheRecordedSettings) {
  // The link is expected to be in place already; nothing in this test installs it.
  EXPECT_EQ(ErrorManagerLinks::writeCrashReport, &CrashCatch::writeCrashReport);
  reporttest::ChildOutcome outcome = reporttest::runInChild([] {
    static SettingsFront front;
    ErrorManagerLinks::configurationFront = &front;
    LOGFILE_STREAM = 2;
    publishSubjectDebugManager(new SubjectDebugManager);
    reportInternalError("broken");
  });
  EXPECT_EQ(outcome.status, 1);
  // The report's heading must follow the message directly. Comparing the offsets of the pieces
  // then fixes their order without fixing the text between them.
  const std::size_t report = outcome.err.find("broken\n\n--- CRASH REPORT ---\n\tCrash time: ");
  EXPECT_NE(report, std::string::npos) << outcome.err;
  const std::size_t settings = outcome.err.find(
      "--- Start of custom settings ---\nJXD_HINTS=N\nFU_PROC_MS_TIMEOUT=50\n--- End of custom settings ---\n\n");
  EXPECT_NE(settings, std::string::npos) << outcome.err;
  EXPECT_GT(settings, report);
  EXPECT_GT(outcome.err.find("--- END CRASH REPORT ---\n"), settings);
}

TEST(TranslatorCacheSettingsTest, ReadTheLiveWords) {
  // The words are globals of the whole test process, so the mode is kept here and restored below,
  // and the consistency mode is returned to 0.
  const std::uint32_t savedMode = partitionManagerMode;
  partitionManagerMode = 64;
  memoryConsistencyMode = 2;
  installCacheSettings(&translatorCacheSettings);
  EXPECT_EQ(&cacheSettings(), &translatorCacheSettings);
  EXPECT_EQ(cacheSettings().partitionManagerMode(), 64u);
  EXPECT_EQ(cacheSettings().memoryConsistencyMode(), 2);
  EXPECT_STREQ(cacheSettings().buildStamp(), BuildInfo::buildStamp());
  memoryConsistencyMode = 0;
  partitionManagerMode = savedMode;
  installCacheSettings(nullptr);
}

// Memory-consistency control's start and its reset in a forked child, with the affinity
// calls recorded.
class ConsistencyControl : public ::testing::Test {
 protected:
  void SetUp() override {
    savedRead = MemoryConsistencyControl::readAffinity;
    savedWrite = MemoryConsistencyControl::writeAffinity;
    // The double answers with CPU 5 alone, whatever the host's real mask is, so the tests can
    // recognise this answer in the recorded mask and in the later writes.
    MemoryConsistencyControl::readAffinity = [](pid_t thread, std::size_t size, cpu_set_t* mask) {
      reads.push_back(thread);
      std::memset(mask, 0, size);
      CPU_SET(5, mask);
      return 0;
    };
    MemoryConsistencyControl::writeAffinity = [](pid_t thread, std::size_t, const cpu_set_t* mask) {
      writes.push_back(thread);
      EXPECT_TRUE(CPU_ISSET(5, mask));
      // A refusal is the -1 that the system call would return. While refusing is -1 no thread id
      // matches it, and each write succeeds.
      return thread == refusing ? -1 : 0;
    };
    reads.clear();
    writes.clear();
    refusing = -1;
    MemoryConsistencyControl::exclusiveModePermitted = true;
    MemoryConsistencyControl::affinityModePermitted = true;
    preciseMechanismActive = true;  // the exclusive mode needs it
    theThreadManager = &manager;
    // Ids without a context behind them are enough, because the reset is checked by the thread ids
    // it writes to.
    for (std::uint32_t tid : {101u, 102u, 103u}) manager.contexts.add(tid, nullptr);
  }
  void TearDown() override {
    MemoryConsistencyControl::readAffinity = savedRead;
    MemoryConsistencyControl::writeAffinity = savedWrite;
    // The manager is a member of the fixture and dies with it, so the global must not go on
    // pointing to it.
    theThreadManager = nullptr;
    manager.contexts.clear();
    memoryConsistencyMode = 0;
  }
  // The tests make no claim about the order in which the threads are walked, so the ids are sorted
  // before they are compared.
  static std::vector<pid_t> sortedWrites() {
    std::vector<pid_t> sorted = writes;
    std::sort(sorted.begin(), sorted.end());
    return sorted;
  }

  TranslatorThreadManager manager;
  int (*savedRead)(pid_t, std::size_t, cpu_set_t*) = nullptr;
  int (*savedWrite)(pid_t, std::size_t, const cpu_set_t*) = nullptr;
  // The recorders are stored in plain function pointers, so their lambdas can capture nothing.
  // What they write and read has to be static, and SetUp must reset it for each test.
  static inline std::vector<pid_t> reads;
  static inline std::vector<pid_t> writes;
  static inline pid_t refusing = -1;
};

TEST_F(ConsistencyControl, StartKeepsOneOfTheTwoBindingModesAndRecordsTheAffinity) {
  ALLOW_EXCLUSIVE_MODE = true;
  // SetUp permits both binding modes. The start leaves one of them permitted, chosen by
  // ALLOW_EXCLUSIVE_MODE, and in mode 1 reads the affinity once, for thread 0, which means the
  // calling thread.
  MemoryConsistencyControl::start(nullptr, 1);
  EXPECT_EQ(memoryConsistencyMode, 1);
  EXPECT_TRUE(MemoryConsistencyControl::exclusiveModePermitted);
  EXPECT_FALSE(MemoryConsistencyControl::affinityModePermitted);
  EXPECT_EQ(reads, std::vector<pid_t>{0});
  EXPECT_TRUE(CPU_ISSET(5, &MemoryConsistencyControl::originalAffinityMask));

  // The first start withdrew this permission. It is given back so that the second start again has
  // both modes to choose from.
  MemoryConsistencyControl::affinityModePermitted = true;
  ALLOW_EXCLUSIVE_MODE = false;
  reads.clear();
  MemoryConsistencyControl::start(nullptr, 0);
  EXPECT_EQ(memoryConsistencyMode, 0);
  EXPECT_FALSE(MemoryConsistencyControl::exclusiveModePermitted);
  EXPECT_TRUE(MemoryConsistencyControl::affinityModePermitted);
  EXPECT_TRUE(reads.empty());  // no binding mode, nothing recorded
}

TEST_F(ConsistencyControl, AForkedChildGetsTheRecordedAffinityBackAndModeZero) {
  struct Case {
    std::int32_t mode;
    bool dynamic;
    pid_t refusing;
    std::vector<pid_t> written;  // sorted
    std::int32_t modeAfter;
  };
  // With the dynamic switch on, modes 1 and 2 write the mask to all three threads and fall to 0,
  // while modes 0 and 4 write nothing and stay as they are. With the switch off, mode 1 stays too.
  const Case cases[] = {
      {1, true, -1, {101, 102, 103}, 0},
      {2, true, -1, {101, 102, 103}, 0},
      {1, true, 101, {101, 102, 103}, 0},  // mode 1 passes a refusing thread over
      {0, true, -1, {}, 0},
      {4, true, -1, {}, 4},
      {1, false, -1, {}, 1},
  };
  // No start has run in this test, so the recorded mask is set by hand. It must hold CPU 5, which
  // the write double checks on every call.
  CPU_ZERO(&MemoryConsistencyControl::originalAffinityMask);
  CPU_SET(5, &MemoryConsistencyControl::originalAffinityMask);
  for (const Case& c : cases) {
    writes.clear();
    refusing = c.refusing;
    memoryConsistencyMode = c.mode;
    DYNAMIC_MEMORY_CONSISTENCY = c.dynamic;
    MemoryConsistencyControl::resetAfterFork(nullptr);
    EXPECT_EQ(sortedWrites(), c.written) << c.mode << c.dynamic << c.refusing;
    EXPECT_EQ(memoryConsistencyMode, c.modeAfter) << c.mode << c.dynamic;
  }
  // In mode 2 a thread that refuses ends the walk: nothing after it is written.
  writes.clear();
  memoryConsistencyMode = 2;
  DYNAMIC_MEMORY_CONSISTENCY = true;
  std::uint32_t count = 0;
  // Asking the manager for its own order makes the refusing thread the first one reached. One
  // write is then expected, and the mode must still become 0. The list belongs to the caller, who
  // frees it with delete[].
  std::uint32_t* order = manager.getTidList(&count);
  refusing = static_cast<pid_t>(order[0]);
  MemoryConsistencyControl::resetAfterFork(nullptr);
  EXPECT_EQ(writes, std::vector<pid_t>{static_cast<pid_t>(order[0])});
  EXPECT_EQ(memoryConsistencyMode, 0);
  delete[] order;
}

}  // namespace
