/*
 * Starts real host threads through threadStartFunc and checks the state they find when their run
 * loop begins. FuseLinks::enterRunLoop is pointed at a recording function, which notes its
 * findings in a namespace-scope variable, takes its context off the thread list and returns, so
 * the thread ends at once. The tests build a child context, take the thread list lock in its name
 * and hand a ThreadStartRecord to pthread_create. They read the findings after pthread_join, which
 * is what orders the two threads' accesses to the plain variables.
 */
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <utility>

#include <gtest/gtest.h>

#include "CreationFixture.h"
#include "fuse/syscalls-Slinux/ThreadStart.h"
#include "fuse/vocabulary/FuseLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"
#include "utilities/common/ScopedLink.h"

namespace {

// What the new thread found as its run loop began.
struct RunLoopView {
  std::uint32_t threadId;
  bool registered;
  bool threadListFree;
  bool usr1Blocked;
  bool usr2Blocked;
  std::uint32_t clearChildTid;
};
RunLoopView seen;

// The run loop: notes what it sees, and ends the thread as exit does (status 7).
int recordingRunLoop(ThreadContext* context, RestartRecord*) {
  seen.threadId = context->threadId;
  // The lookup uses the id the host gives this thread, so it finds the context only if that was
  // listed under the real id before the run loop began.
  seen.registered = theThreadManager->findContext(static_cast<std::uint32_t>(syscall(SYS_gettid))) == context;
  // The test took this lock in the child's name, so zero here means the start path has let it go.
  seen.threadListFree = theThreadManager->threadListLock == 0;
  sigset_t mask;
  // With a null set the mask is read and not changed.
  pthread_sigmask(SIG_SETMASK, nullptr, &mask);
  seen.usr1Blocked = sigismember(&mask, SIGUSR1) == 1;
  seen.usr2Blocked = sigismember(&mask, SIGUSR2) == 1;
  seen.clearChildTid = context->clearChildTid;
  theThreadManager->removeContext(context);
  // The test expects this 7 as the result of threadStartFunc, not the 1 returned below.
  context->exitStatus = 7;
  return 1;
}

class ThreadStartTest : public CreationFixture {};

}  // namespace

TEST_F(ThreadStartTest, ANewThreadRegistersStoresItsIdAndRunsWithTheMaskSavedForIt) {
  struct Case {
    std::uint32_t parentTid;
    std::uint32_t childTid;
    std::uint32_t clearChildTid;
  };
  // The second case passes zero for all three addresses: the thread must still start, and the
  // three words must keep their fillers.
  const Case cases[] = {{BASE + 0x10, BASE + 0x20, BASE + 0x30}, {0, 0, 0}};
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &recordingRunLoop};
  for (const Case& c : cases) {
    // Three different fillers, so an id stored at the wrong address shows up.
    setWord(BASE + 0x10, 0xaaaa);
    setWord(BASE + 0x20, 0xbbbb);
    setWord(BASE + 0x30, 0xcccc);
    seen = RunLoopView{};
    ThreadContext* child = CommonThreadManager::createMainContext();
    child->inheritFrom(context);
    // A placeholder; by the time the run loop runs, the host's thread id must have replaced it.
    child->threadId = DESTROYED_THREAD_ID;
    sigemptyset(&child->savedHostSignalMask);
    // With SIGUSR1 alone in the saved mask, finding it blocked and SIGUSR2 open shows that the
    // thread took its mask from the context.
    sigaddset(&child->savedHostSignalMask, SIGUSR1);
    threads.lockThreadList(child);
    ThreadStartRecord record{child, c.parentTid, c.childTid, c.clearChildTid, -1, -1};
    int result = -1;
    std::pair<ThreadStartRecord*, int*> start(&record, &result);
    pthread_t thread;
    ASSERT_EQ(pthread_create(
                  &thread, nullptr,
                  [](void* argument) -> void* {
                    auto* pair = static_cast<std::pair<ThreadStartRecord*, int*>*>(argument);
                    *pair->second = threadStartFunc(pair->first);
                    return nullptr;
                  },
                  &start),
              0);
    pthread_join(thread, nullptr);
    EXPECT_EQ(result, 7);
    EXPECT_NE(record.hostTid, -1);
    EXPECT_EQ(seen.threadId, static_cast<std::uint32_t>(record.hostTid));
    EXPECT_TRUE(seen.registered);
    EXPECT_TRUE(seen.threadListFree);
    EXPECT_TRUE(seen.usr1Blocked);
    EXPECT_FALSE(seen.usr2Blocked);
    EXPECT_EQ(seen.clearChildTid, c.clearChildTid);
    const std::uint32_t id = static_cast<std::uint32_t>(record.hostTid);
    EXPECT_EQ(word(BASE + 0x10), c.parentTid != 0 ? id : 0xaaaau);
    EXPECT_EQ(word(BASE + 0x20), c.childTid != 0 ? id : 0xbbbbu);
    // The third address is remembered in the context, but starting the thread must not write to
    // it.
    EXPECT_EQ(word(BASE + 0x30), 0xccccu);
    EXPECT_EQ(threads.getNumberOfThreads(), 1u);
  }
}

namespace {

// The run loop of a thread under the fully precise mechanism: notes whether the thread
// runs with an alternate host signal stack of its own, then ends as exit does.
bool sawOwnAlternateStack = false;
int alternateStackRunLoop(ThreadContext* context, RestartRecord*) {
  stack_t current;
  sigaltstack(nullptr, &current);
  // The context must name a stack and the host must report that same one as enabled; either alone
  // would not show that it is in force.
  sawOwnAlternateStack = context->alternateTargetStack.ss_sp != nullptr &&
                         current.ss_sp == context->alternateTargetStack.ss_sp && (current.ss_flags & SS_DISABLE) == 0;
  theThreadManager->removeContext(context);
  context->exitStatus = 0;
  return 1;
}

}  // namespace

TEST_F(ThreadStartTest, UnderThePreciseMechanismANewThreadHasItsOwnAlternateStack) {
  ScopedLink<decltype(FuseLinks::enterRunLoop)> runLoop{FuseLinks::enterRunLoop, &alternateStackRunLoop};
  const bool savedPrecise = preciseMechanismActive;
  // Set before the thread exists and put back after the join, so the setting holds for the
  // thread's whole life.
  preciseMechanismActive = true;
  sawOwnAlternateStack = false;
  ThreadContext* child = CommonThreadManager::createMainContext();
  child->inheritFrom(context);
  child->threadId = DESTROYED_THREAD_ID;
  sigemptyset(&child->savedHostSignalMask);
  threads.lockThreadList(child);
  ThreadStartRecord record{child, 0, 0, 0, -1, -1};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, nullptr,
                [](void* argument) -> void* {
                  threadStartFunc(static_cast<ThreadStartRecord*>(argument));
                  return nullptr;
                },
                &record),
            0);
  pthread_join(thread, nullptr);
  preciseMechanismActive = savedPrecise;
  EXPECT_TRUE(sawOwnAlternateStack);
}
