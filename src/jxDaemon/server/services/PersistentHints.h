#pragma once

#include <cstddef>
#include <cstdint>
#include <map>

#include "jxDaemon/server/services/DaemonService.h"

// Service 5: small facts a translator learned about a program, kept per program inode
// for as long as the daemon runs, so that the next run can start with them. Any user may
// store hints, so what is kept is bounded: at most MAX_HINT_TYPES_PER_PROGRAM types for
// one program and MAX_PROGRAMS programs; a request that would go beyond either changes
// nothing and is refused with the error reply -2.
class PersistentHints : public DaemonService {
 public:
  static constexpr std::size_t MAX_HINT_TYPES_PER_PROGRAM = 16;
  static constexpr std::size_t MAX_PROGRAMS = 16384;

  PersistentHints() : DaemonService(true) {}
  const char* getName() override;
  void handleWork(WorkQueueNode* node) override;

  // One {hint type, value} pair as it travels in the payload.
  struct HintPair {
    std::uint32_t type;
    std::uint32_t value;
  };

  // Answers QSMSG_GET_HINTS_A with every pair of the inode, in ascending type order.
  void getHintsAndRespond(const JxCommHeader* request, const sockaddr_un* address, std::uint64_t inode);
  // Sets each pair's entry; a count of 0 or less changes nothing. False, with nothing
  // changed, when the pairs would take the program past MAX_HINT_TYPES_PER_PROGRAM types
  // or a new program past MAX_PROGRAMS.
  bool setHints(std::uint64_t inode, const HintPair* pairs, int count);

  // Programs with hints, and hint types kept in all.
  std::size_t programCount() const { return hints.size(); }
  std::size_t hintCount() const;

 private:
  // Program inode -> {hint type -> value}, each in ascending order.
  std::map<std::uint64_t, std::map<std::uint32_t, std::int32_t>> hints;
};
