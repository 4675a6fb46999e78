#pragma once

#include "jxDaemon/server/services/DaemonService.h"

#include <cstdint>
#include <map>
#include <utility>

// Service 5: small facts a translator learned about a program, kept per program inode
// for as long as the daemon runs, so that the next run can start with them.
class PersistentHints : public DaemonService {
 public:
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
  // Sets each pair's entry; a count of 0 or less changes nothing.
  void setHints(std::uint64_t inode, const HintPair* pairs, int count);

 private:
  // {hint type, program inode} -> value, ordered by type, then inode.
  std::map<std::pair<std::uint32_t, std::uint64_t>, std::int32_t> hints;
};
