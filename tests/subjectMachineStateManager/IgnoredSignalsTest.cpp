/*
 * Checks that ignored signals pass correctly between the host process and a thread's subject
 * handlers. In one direction inheritIgnoredSignals turns host dispositions into SUBJECT_SIG_IGN
 * entries of the ThreadContext. In the other installIgnoredSignals makes the host ignore what the
 * subject ignores and saves the former actions, which restoreIgnoredSignalActions later puts back
 * from the same array. Dispositions belong to the whole process, so the fixture resets four of
 * them before a case and restores them afterwards.
 */
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstring>

#include <gtest/gtest.h>

#include "fuse/common/Fuse.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"
#include "subjectMachineStateManager/common/SubjectSignalActions.h"
#include "subjectMachineStateManager/common/ThreadContext.h"

namespace {

constexpr int LAST_SIGNAL = 64;

class IgnoredSignalsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The cases judge what the subject inherits from a parent that ignores nothing but what
    // they set: a shell starts a background job with SIGINT and SIGQUIT ignored.
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) {
      struct sigaction standard;
      std::memset(&standard, 0, sizeof standard);
      standard.sa_handler = SIG_DFL;
      sigaction(signal, &standard, &inherited[signal]);
    }
    savedFuse = theFuse;
    theFuse = &fuse;
    context = new ThreadContext();
    context->initialise();
    context->threadId = static_cast<std::uint32_t>(syscall(SYS_gettid));
  }
  void TearDown() override {
    delete context;
    theFuse = savedFuse;
    for (int signal : {SIGINT, SIGQUIT, SIGHUP, SIGTERM}) sigaction(signal, &inherited[signal], nullptr);
  }

  // Indexed by signal number; only the four signals that SetUp resets have an entry worth
  // restoring.
  struct sigaction inherited[NSIG] = {};

  Fuse fuse;
  BaseFuse* savedFuse = nullptr;
  ThreadContext* context = nullptr;
};

// Goes through Fuse because glibc's own sigaction refuses signals 32 and 33, which it keeps for
// its threads.
void ignoreRaw(int signal) {
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  Fuse().setTargetSigaction(signal, &ignore, nullptr);
}

// The body runs in a child process, so the ignored signals do not leak into later cases. Exit code
// 7 means that SIGHUP was taken over while 32 and 33, though ignored by the host, stayed at 0.
TEST_F(IgnoredSignalsTest, SubjectInheritsWhatItsParentIgnored) {
  // A process started with SIGHUP (and the reserved 32 and 33) ignored.
  EXPECT_EXIT(
      {
        ignoreRaw(SIGHUP);
        ignoreRaw(32);
        ignoreRaw(33);
        SignalManagerAboveOS::inheritIgnoredSignals(context, LAST_SIGNAL);
        bool ok = context->getSubjectHandler(SIGHUP) == SUBJECT_SIG_IGN && context->getSubjectHandler(32) == 0 &&
                  context->getSubjectHandler(33) == 0 && context->getSubjectHandler(SIGINT) == 0 &&
                  context->getSubjectHandler(SIGTERM) == 0;
        _exit(ok ? 7 : 8);
      },
      ::testing::ExitedWithCode(7), "");
}

TEST_F(IgnoredSignalsTest, IgnoredSignalsAreCarriedAcrossAnExecveAndPutBack) {
  struct sigaction original;
  std::memset(&original, 0, sizeof original);
  ASSERT_EQ(0, fuse.setTargetSigaction(SIGINT, nullptr, &original));
  // If SIGINT were already ignored, the check after installing would prove nothing.
  ASSERT_NE(original.sa_handler, SIG_IGN);

  context->setSubjectHandler(SIGINT, SUBJECT_SIG_IGN);
  // The kernel lets nobody change the action of SIGKILL or SIGSTOP, so these two entries must be
  // passed over.
  context->setSubjectHandler(SIGKILL, SUBJECT_SIG_IGN);
  context->setSubjectHandler(SIGSTOP, SUBJECT_SIG_IGN);
  // Indexed directly by signal number, hence one element more than the highest signal; element 0
  // stands for no signal.
  struct sigaction saved[LAST_SIGNAL + 1];
  // The 0x5a pattern shows which elements were written: an element that still equals untouched was
  // never saved.
  std::memset(saved, 0x5a, sizeof saved);
  struct sigaction untouched;
  std::memset(&untouched, 0x5a, sizeof untouched);

  SignalManagerAboveOS::installIgnoredSignals(context, saved, LAST_SIGNAL);
  struct sigaction now;
  ASSERT_EQ(0, fuse.setTargetSigaction(SIGINT, nullptr, &now));
  EXPECT_EQ(now.sa_handler, SIG_IGN);
  EXPECT_EQ(saved[SIGINT].sa_handler, original.sa_handler);
  EXPECT_EQ(0, std::memcmp(&saved[SIGKILL], &untouched, sizeof untouched));
  EXPECT_EQ(0, std::memcmp(&saved[SIGSTOP], &untouched, sizeof untouched));
  // SIGTERM has no ignore entry in the context, so its host action is neither changed nor saved.
  EXPECT_EQ(0, std::memcmp(&saved[SIGTERM], &untouched, sizeof untouched));

  SignalManagerAboveOS::restoreIgnoredSignalActions(context, saved, LAST_SIGNAL);
  ASSERT_EQ(0, fuse.setTargetSigaction(SIGINT, nullptr, &now));
  EXPECT_EQ(now.sa_handler, original.sa_handler);
  EXPECT_EQ(now.sa_flags, original.sa_flags);
}

}  // namespace
