/*
 * Keeps hints in a map in memory and serves two requests on it, one that reads a program's pairs
 * and one that stores them. handleWork takes the inode from the header and picks the path by
 * message type; a stored request is checked against its payload, copied out and given to setHints,
 * which tests both limits before it writes. The map has no lock of its own, so requests must stay
 * on the one service thread.
 */
#include "jxDaemon/server/services/PersistentHints.h"

#include <sys/socket.h>

#include <cstring>
#include <vector>

#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonUtils.h"

// Pairs are copied to and from the payload as raw bytes, so padding would change the message
// layout.
static_assert(sizeof(PersistentHints::HintPair) == 8, "a hint pair is two 32-bit words");

const char* PersistentHints::getName() { return "Persistent Hints"; }

void PersistentHints::handleWork(WorkQueueNode* node) {
  const Message& message = node->message;
  const JxCommHeader* header = message.header();
  std::uint64_t inode = header->getU64(JX_ARGUMENT_WORD0);
  if (header->type == QSMSG_GET_HINTS_R) {
    getHintsAndRespond(header, &message.address, inode);
  } else if (header->type == QSMSG_SET_HINTS_R) {
    int count = header->getI32(JX_ARGUMENT_WORD1);
    // Division rounds down, so 20 payload bytes hold 2 pairs and a count of 3 is refused before
    // the copy could read past the message.
    std::size_t present = message.payloadSize() / sizeof(HintPair);
    if (count > 0 && static_cast<std::size_t>(count) > present) {
      daemonReport(REPORT_LOG_RECORD, "setHints - refused %d hints from %d: the message holds %zu\n", count,
                   message.credentials.pid, present);
      return;
    }
    std::vector<HintPair> pairs(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (!pairs.empty()) std::memcpy(pairs.data(), message.payload(), pairs.size() * sizeof(HintPair));
    // A stored request gets no reply when it succeeds; only a refusal by the limits is answered.
    if (!setHints(inode, pairs.data(), count)) {
      daemonReport(REPORT_LOG_RECORD,
                   "setHints - refused the hints of %d for program %llu: at most %zu types per "
                   "program and %zu programs are kept\n",
                   message.credentials.pid, static_cast<unsigned long long>(inode), MAX_HINT_TYPES_PER_PROGRAM,
                   MAX_PROGRAMS);
      DaemonUtils::sendErrorReply(&message.address, header, JX_ERROR_SERVICE_UNAVAILABLE);
    }
  }
}

// An unknown inode is no error: the reply then carries a count of 0 and an empty payload.
void PersistentHints::getHintsAndRespond(const JxCommHeader* request, const sockaddr_un* address, std::uint64_t inode) {
  std::vector<HintPair> pairs;
  auto program = hints.find(inode);
  if (program != hints.end()) {
    for (const auto& entry : program->second)
      pairs.push_back(HintPair{entry.first, static_cast<std::uint32_t>(entry.second)});
  }
  JxCommHeader reply;
  DaemonUtils::initialiseReply(&reply, request);
  reply.putU32(JX_ARGUMENT_WORD1, static_cast<std::uint32_t>(pairs.size()));
  iovec payload{pairs.data(), pairs.size() * sizeof(HintPair)};
  // A client that does not read its socket must not hold up the service: when its
  // socket is full the answer is lost.
  DaemonUtils::sendParts(address, &reply, &payload, 1, MSG_DONTWAIT);
}

bool PersistentHints::setHints(std::uint64_t inode, const HintPair* pairs, int count) {
  if (count <= 0) return true;
  auto program = hints.find(inode);
  // At the program limit, programs already known can still be updated.
  if (program == hints.end() && hints.size() >= MAX_PROGRAMS) return false;
  // The types the program would hold afterwards, counted before anything changes.
  std::size_t types = program != hints.end() ? program->second.size() : 0;
  // New types named in this request, so that a repeated one counts once. With 15 types kept, new
  // types 7, 7, 9 count 16 for the first 7, skip the second, and reach 17 at 9, which refuses the
  // whole request. The list never passes 16 entries, so a linear search will do.
  std::vector<std::uint32_t> added;
  for (int i = 0; i < count; ++i) {
    const std::uint32_t type = pairs[i].type;
    if (program != hints.end() && program->second.count(type) != 0) continue;
    bool seen = false;
    for (std::uint32_t other : added) seen = seen || other == type;
    if (seen) continue;
    if (++types > MAX_HINT_TYPES_PER_PROGRAM) return false;
    added.push_back(type);
  }
  // The lookup creates a missing program, so it waits until the checks have passed; a refusal
  // leaves no empty entry behind. When a type is repeated, its last value wins.
  std::map<std::uint32_t, std::int32_t>& values = hints[inode];
  for (int i = 0; i < count; ++i) values[pairs[i].type] = static_cast<std::int32_t>(pairs[i].value);
  return true;
}

std::size_t PersistentHints::hintCount() const {
  std::size_t count = 0;
  for (const auto& program : hints) count += program.second.size();
  return count;
}
