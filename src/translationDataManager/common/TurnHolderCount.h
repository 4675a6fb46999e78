#pragma once

#include <atomic>
#include <cstdint>

// A count the test builds keep of the exclusive mode's turn: how many subject threads hold
// it now, and the most that ever held it at once. The turn's owner (memory-consistency
// control) counts a thread when it takes the turn and uncounts it before it gives the turn
// up; the process's information file shows the most at once while countTurnHolders is set.
// The shipped translator leaves it clear, and its information file as it is.
extern bool countTurnHolders;
extern std::atomic<std::int32_t> turnHoldersNow;
extern std::atomic<std::int32_t> mostTurnHoldersAtOnce;

inline void noteTurnTaken() {
  const std::int32_t now = turnHoldersNow.fetch_add(1) + 1;
  std::int32_t most = mostTurnHoldersAtOnce.load();
  while (now > most && !mostTurnHoldersAtOnce.compare_exchange_weak(most, now)) {
  }
}

inline void noteTurnGiven() { turnHoldersNow.fetch_sub(1); }
