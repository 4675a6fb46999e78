#include "jxDaemon/server/services/PersistentHints.h"

#include "jxDaemon/server/DaemonReport.h"
#include "jxDaemon/server/DaemonUtils.h"

#include <cstring>
#include <sys/socket.h>
#include <vector>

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
    std::size_t present = message.payloadSize() / sizeof(HintPair);
    if (count > 0 && static_cast<std::size_t>(count) > present) {
      daemonReport(REPORT_LOG_RECORD, "setHints - refused %d hints from %d: the message holds %zu\n", count,
                   message.credentials.pid, present);
      return;
    }
    std::vector<HintPair> pairs(count > 0 ? static_cast<std::size_t>(count) : 0);
    if (!pairs.empty()) std::memcpy(pairs.data(), message.payload(), pairs.size() * sizeof(HintPair));
    setHints(inode, pairs.data(), count);
  }
}

void PersistentHints::getHintsAndRespond(const JxCommHeader* request, const sockaddr_un* address,
                                         std::uint64_t inode) {
  std::vector<HintPair> pairs;
  for (const auto& entry : hints) {
    if (entry.first.second == inode) {
      pairs.push_back(HintPair{entry.first.first, static_cast<std::uint32_t>(entry.second)});
    }
  }
  JxCommHeader reply;
  DaemonUtils::initialiseReply(&reply, request);
  reply.putU32(JX_ARGUMENT_WORD1, static_cast<std::uint32_t>(pairs.size()));
  iovec payload{pairs.data(), pairs.size() * sizeof(HintPair)};
  // A client that does not read its socket must not hold up the service.
  DaemonUtils::sendWhileFull([&] { return DaemonUtils::sendParts(address, &reply, &payload, 1, MSG_DONTWAIT); });
}

void PersistentHints::setHints(std::uint64_t inode, const HintPair* pairs, int count) {
  for (int i = 0; i < count; ++i) hints[{pairs[i].type, inode}] = static_cast<std::int32_t>(pairs[i].value);
}
