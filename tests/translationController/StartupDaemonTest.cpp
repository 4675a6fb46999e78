// The persistent hints of start-up and exit against the real daemon. Each test runs as
// process 1 of its own pid and mount namespaces.
#include <sys/syscall.h>

#include "../jxDaemon/client/ClientTestSupport.h"
#include "../support/DaemonEndToEnd.h"
#include "codeGenerator/Tppc/BackEndSwitches.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/JxdRequestManager.h"
#include "jxDaemon/client/Listener.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "subjectMachineStateManager/common/ThreadContext.h"
#include "subjectMachineStateManager/exceptions/common/ClassicExceptionMechanism.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "translationController/common/StartupLinks.h"
#include "translationController/common/TranslationControllerSwitches.h"
#include "translationController/common/TranslatorCacheSettings.h"
#include "translationController/common/TranslatorExit.h"
#include "translationController/common/TranslatorStart.h"
#include "translationDataManager/blockManagement/BlockStore.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/sbc/SbcRepository.h"
#include "translationDataManager/subjectCodeManager/SubjectCodeManager.h"
#include "utilities/common/ScopedLink.h"

namespace {

using namespace daemontest;

std::uint64_t programInodeOfTest = 0;
ino_t testInode() { return static_cast<ino_t>(programInodeOfTest); }

// Steps 11 to 13 of the start.
class HintSteps : public TranslatorStart {
 public:
  void run(ThreadContext* context) {
    prepareCaches(context);
    applyHints(context);
    startMemoryConsistencyControl(context);
  }
};

class StartupDaemonTest : public DaemonEndToEndTest {
 protected:
  static void SetUpTestSuite() { clienttest::installWakeUpAction(); }
  void SetUp() override {
    DaemonEndToEndTest::SetUp();
    JxdRequestManager::reset();
  }
  void TearDown() override {
    JxdRequestManager::reset();
    DaemonEndToEndTest::TearDown();
  }
  // This process's channel with its listener running, on the first thread's context.
  void connect() { channel = clienttest::connectFirstThread(&context); }
  static pid_t rawPid() { return static_cast<pid_t>(syscall(SYS_getpid)); }

  ScopedDaemonClientLinks links;
  ScopedLink<decltype(StartupLinks::programInode)> inode{StartupLinks::programInode, &testInode};
  QuenlarkServerChannel* channel = nullptr;
  ThreadContext* context = nullptr;
};

TEST_F(StartupDaemonTest, TheRunsHintsAreKeptAndTheGoodbyeRemovesTheClient) {
  ASSERT_EQ(start().status, 0);
  connect();
  theExceptionMechanism = new ClassicExceptionMechanism();
  theCodeManager = new SubjectCodeManager();
  partitionSyncMode = true;
  programInodeOfTest = 77;
  const std::string ownDirectory = clientPrefix + std::to_string(rawPid());
  ASSERT_TRUE(exists(ownDirectory));

  finishSubjectProcess(context, 0, true);

  EXPECT_TRUE(eventually([&] { return !exists(ownDirectory); }, 10000));

  // Another client (a process of its own, bound where the daemon replies) reads them back.
  pid_t reader = clienttest::forkFromNewThread([] {
    RawClient raw;
    JxCommHeader get = raw.header(SERVICE_PERSISTENT_HINTS, QSMSG_GET_HINTS_R, 9);
    get.putU64(JX_ARGUMENT_WORD0, 77);
    for (int attempt = 0; attempt < 20; ++attempt) {
      raw.send(get);
      Reply reply = raw.receive(2000);
      if (!reply.received || reply.header.getU32(JX_ARGUMENT_WORD1) != 3) continue;
      const std::uint32_t expected[] = {0, 64, 1, 0, 2, 1};
      if (reply.payload.size() != sizeof expected) return 2;
      return std::memcmp(reply.payload.data(), expected, sizeof expected) == 0 ? 0 : 3;
    }
    return 4;
  });
  int status = -1;
  ASSERT_EQ(waitpid(reader, &status, 0), reader);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);

}

TEST_F(StartupDaemonTest, AStoredSyncHintIsTakenAtStart) {
  ASSERT_EQ(start().status, 0);
  connect();
  theSbcRepository = new SbcRepository();
  JXD_HINTS = true;
  programInodeOfTest = 4242;
  RawClient raw(false);
  std::uint32_t pairs[] = {2, 1};
  JxCommHeader set = raw.header(SERVICE_PERSISTENT_HINTS, QSMSG_SET_HINTS_R);
  set.putU64(JX_ARGUMENT_WORD0, 4242);
  set.putU32(JX_ARGUMENT_WORD1, 1);
  raw.send(set, pairs, sizeof pairs);
  // The raw request and the channel's are separate clients: ask until the hint is there.
  EXPECT_TRUE(eventually([&] {
    partitionSyncMode = false;
    HintSteps().run(context);
    return partitionSyncMode;
  }));
}

// A program whose first run reached partition-manager mode 63 (a SIGSEGV handler raised it)
// starts its next run there: the word is saved as the hint of type 0 at exit and set again
// from it at start.
TEST_F(StartupDaemonTest, TheNextRunStartsAtTheModeTheFirstRunReached) {
  ASSERT_EQ(start().status, 0);
  connect();
  theSbcRepository = new SbcRepository();
  theCodeManager = new SubjectCodeManager();
  // Start-up installs the settings before memory-consistency control refreshes the records.
  installCacheSettings(&translatorCacheSettings);
  JXD_HINTS = true;
  DYNAMIC_PRECISE_EXCEPTIONS = true;
  programInodeOfTest = 6363;
  preciseMechanismActive = true;
  partitionManagerMode = 0;
  raisePartitionManagerMode(context, 2);
  ASSERT_EQ(partitionManagerMode, 63u);
  finishSubjectProcess(context, 0, false);

  EXPECT_TRUE(eventually([&] {
    partitionManagerMode = 0;
    HintSteps().run(context);
    return partitionManagerMode == 63;
  }));
}

}  // namespace
