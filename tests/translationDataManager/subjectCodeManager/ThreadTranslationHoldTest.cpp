/*
 * Checks how a hold on translation for threads starts, repeats and ends. The fixture swaps a fake
 * code manager into the global theCodeManager, so the flush that a hold asks for lands in a
 * counter and two flags instead of real partitions. The test then follows translationSuspended and
 * translationHeldForThreads through a first hold, a second hold, the end of a suspension and the
 * release.
 */
#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "subjectMachineStateManager/common/ThreadContext.h"
#include "translationDataManager/blockManagement/Partition.h"
#include "translationDataManager/common/RunModeWords.h"
#include "translationDataManager/subjectCodeManager/CodeManager.h"
#include "translationDataManager/subjectCodeManager/CodeManagerLock.h"
#include "translationDataManager/subjectCodeManager/ThreadTranslationHold.h"

namespace {

// Counts the flushes and sees whether the code-manager lock was held for them.
class FlushCountingManager : public CodeManager {
 public:
  void addCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t, bool, bool, CacheablePartitionInfo*,
                    BlockStore*) override {}
  void removeCodeRange(BaseThreadContext*, std::uint32_t, std::uint32_t) override {}
  void forEachPartition(PartitionFunctor&) override {}
  void flushAllPartitions(ThreadContext* caller) override {
    ++flushes;
    lockHeld = isCodeManagerLockHeldBy(caller);
    // Sampled during the flush, so it is true only if the hold cleared the field before calling
    // here.
    callerLeftPartition = caller->currentPartition == nullptr;
  }
  int flushes = 0;
  bool lockHeld = false;
  bool callerLeftPartition = false;
};

class ThreadTranslationHoldTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
    manager = new FlushCountingManager();
    savedManager = theCodeManager;
    theCodeManager = manager;
    translationSuspended = false;
    translationHeldForThreads = false;
  }
  // The flags and theCodeManager are globals that outlive the fixture. The saved manager goes back
  // before the fake one is deleted, so the global never points at freed memory.
  void TearDown() override {
    releaseTranslationForThreads();
    translationSuspended = false;
    theCodeManager = savedManager;
    delete manager;
    delete context;
  }

  ThreadContext* context = nullptr;
  FlushCountingManager* manager = nullptr;
  CodeManager* savedManager = nullptr;
};

TEST_F(ThreadTranslationHoldTest, TheFirstHoldFlushesUnderTheLockAndSendsTheCreatorThroughTheRunLoop) {
  // A made-up address: the fake manager only compares it with null, which is enough to see that
  // the hold cleared it.
  context->currentPartition = reinterpret_cast<Partition*>(0x1000);
  context->restartRequested = 0;
  holdTranslationForThreads(context);
  EXPECT_TRUE(translationSuspended);
  EXPECT_TRUE(translationHeldForThreads);
  EXPECT_EQ(manager->flushes, 1);
  EXPECT_TRUE(manager->lockHeld);
  EXPECT_TRUE(manager->callerLeftPartition);
  EXPECT_EQ(context->restartRequested, 1);
  EXPECT_FALSE(isCodeManagerLockHeldBy(context));

  // A third thread finds nothing left to flush; the end of a flush's own suspension keeps
  // the hold.
  holdTranslationForThreads(context);
  EXPECT_EQ(manager->flushes, 1);
  endTranslationSuspension();
  EXPECT_TRUE(translationSuspended);

  releaseTranslationForThreads();
  EXPECT_FALSE(translationSuspended);
  EXPECT_FALSE(translationHeldForThreads);
  // With no hold left, the same call that kept the flag above now clears it.
  translationSuspended = true;
  endTranslationSuspension();
  EXPECT_FALSE(translationSuspended);
}

}  // namespace
