/*
 * Checks how the request manager numbers, finds and drops outstanding requests, and how it ends
 * them when the process they were sent to goes away. The manager's state is static, so the fixture
 * resets it before and after each test. A holder comes out of its allocation with its lock held: a
 * test either gives the lock up at once or waits on the holder's condition under it, and in both
 * cases releases it before deleting the holder.
 */
#include <atomic>
#include <thread>

#include "ClientTestSupport.h"

namespace clienttest {
namespace {

class JxdRequestManagerTest : public testing::Test {
 protected:
  void SetUp() override { JxdRequestManager::reset(); }
  void TearDown() override { JxdRequestManager::reset(); }
  static JxdRequestHolder* allocateFree(pid_t pid) {
    JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(pid);
    releaseStaticLockNoContext(&holder->lock);
    return holder;
  }
};

TEST_F(JxdRequestManagerTest, Table) {
  // IDs count from 1.
  JxdRequestHolder* first = allocateFree(0);
  JxdRequestHolder* second = allocateFree(0);
  EXPECT_EQ(first->requestID, 1u);
  EXPECT_EQ(second->requestID, 2u);
  EXPECT_FALSE(JxdRequestManager::wrapped);

  // After all ones comes 1 (outstanding: skipped), then 3.
  JxdRequestManager::releaseAndDelete(second);
  // The counter keeps the ID given last and is raised before use, so all ones minus 1 makes the
  // next ID all ones.
  JxdRequestManager::nextRequestID = ~JxdRequestID{0} - 1;
  JxdRequestHolder* top = allocateFree(0);
  EXPECT_EQ(top->requestID, ~JxdRequestID{0});
  JxdRequestHolder* wrapped = allocateFree(0);
  EXPECT_TRUE(JxdRequestManager::wrapped);
  // 2 is free again because second was deleted above.
  EXPECT_EQ(wrapped->requestID, 2u);  // 1 is still outstanding
  EXPECT_EQ(JxdRequestManager::findRequest(nullptr, 1), first);
  // findRequest handed the holder back locked, so the lock is given up before the deletion.
  releaseStaticLockNoContext(&first->lock);
  for (JxdRequestHolder* holder : {first, top, wrapped}) JxdRequestManager::releaseAndDelete(holder);

  // The spare list keeps its watched flag for the same process.
  JxdRequestHolder* toPeer = allocateFree(4711);
  JxdRequestManager::processListOf(4711)->watched = true;
  JxdRequestManager::ProcessRequestList* list = JxdRequestManager::processListOf(toPeer);
  JxdRequestManager::releaseAndDelete(toPeer);
  EXPECT_EQ(JxdRequestManager::processListOf(4711), nullptr);
  EXPECT_EQ(JxdRequestManager::spare, list);
  EXPECT_EQ(JxdRequestManager::sparePid, 4711);
  JxdRequestHolder* again = allocateFree(4711);
  EXPECT_EQ(JxdRequestManager::processListOf(4711), list);
  EXPECT_TRUE(list->watched);
  EXPECT_EQ(JxdRequestManager::spare, nullptr);
  JxdRequestManager::releaseAndDelete(again);

  // A departure of a process whose only list is the spare clears the flag, wakes nobody.
  JxdRequestManager::spare->watched = true;
  JxdRequestManager::processDeparted(nullptr, 4711);
  EXPECT_FALSE(JxdRequestManager::spare->watched);
}

TEST_F(JxdRequestManagerTest, DepartureWakesEveryWaiterWithoutAReply) {
  std::atomic<int> woken{0};
  std::atomic<int> waiting{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 2; ++i) {
    waiters.emplace_back([&] {
      JxdRequestHolder* holder = JxdRequestManager::allocateAndNoteRequest(4711);
      // Raised after the request is noted, so a count of 2 means the departure finds both.
      ++waiting;
      timespec longTime{60, 0};
      while (!holder->replied) {
        if (holder->condition.timedWait(nullptr, &holder->lock, &longTime, false, false) != 0) break;
      }
      // A departure shows as replied with a null reply; a timeout leaves replied false.
      if (holder->replied && holder->reply == nullptr) ++woken;
      releaseStaticLockNoContext(&holder->lock);
      JxdRequestManager::releaseAndDelete(holder);
    });
  }
  while (waiting < 2) sched_yield();
  JxdRequestManager::processDeparted(nullptr, 4711);
  for (std::thread& waiter : waiters) waiter.join();
  EXPECT_EQ(woken, 2);
}

}  // namespace
}  // namespace clienttest
