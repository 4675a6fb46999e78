/*
 * Spaces out the attempts of a waiting thread: pause yields on each call and, whenever yieldsLeft
 * runs out, also sleeps for a time that grows with the number of sleeps.
 */
#include "utilities/common/LockBackoff.h"

#include <sched.h>

#include <ctime>

// Owned by the translation controller's switch table, which registers this variable.
std::int32_t NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING = 10000;

namespace {
void hostYield() { sched_yield(); }

void hostSleep(long nanoseconds) {
  // The seconds are 0, so the whole wait must stay below 1000000000 ns; the cap in pause keeps it
  // there.
  struct timespec time = {0, nanoseconds};
  nanosleep(&time, nullptr);
}
}  // namespace

const LockBackoff::Primitives LockBackoff::hostPrimitives = {&hostYield, &hostSleep};
LockBackoff::Primitives LockBackoff::primitives = {&hostYield, &hostSleep};

LockBackoff::LockBackoff()
    : yieldsLeft(static_cast<std::uint32_t>(NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING)),
      sleepsLeft(10),
      sleepNanoseconds(firstSleepNanoseconds) {}

void LockBackoff::pause() {
  primitives.yield();
  if (--yieldsLeft != 0) return;
  yieldsLeft = 10;
  primitives.sleep(sleepNanoseconds);
  if (--sleepsLeft != 0) return;
  sleepsLeft = 10;
  if (sleepNanoseconds > longestSleepNanoseconds - 1) return;  // stays at its cap
  sleepNanoseconds *= 2;
  // Doubling from 2 reaches 536870912; the next step, 1073741824, is cut to 999999998.
  if (sleepNanoseconds > longestSleepNanoseconds) sleepNanoseconds = longestSleepNanoseconds;
}
