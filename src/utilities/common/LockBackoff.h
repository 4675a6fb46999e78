#pragma once

#include <cstdint>

// Int switch: yields of a waiter before it starts to sleep between attempts.
extern std::int32_t NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING;

// The back-off of a thread that waits for a static lock (and of thread-directed signals
// that the kernel refused for want of resources): sched_yield after every failed attempt;
// after NUMBER_OF_SPINLOCK_YIELDS_BEFORE_SLEEPING yields, a nanosleep after every further
// 10 yields, starting at 2 ns and doubling after every 10 sleeps up to 999999998 ns.
class LockBackoff {
 public:
  static constexpr long firstSleepNanoseconds = 2;
  static constexpr long longestSleepNanoseconds = 999999998;

  LockBackoff();

  // The wait after one failed attempt.
  void pause();

  // The two waiting primitives; tests replace them to observe the schedule.
  struct Primitives {
    void (*yield)();
    void (*sleep)(long nanoseconds);
  };
  static Primitives primitives;
  static const Primitives hostPrimitives;

 private:
  std::uint32_t yieldsLeft;
  std::uint32_t sleepsLeft;
  long sleepNanoseconds;
};
