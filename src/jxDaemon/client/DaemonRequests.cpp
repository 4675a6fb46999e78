// The requests of a translator process to the daemon and the pokes to other translator
// processes, on the process's channel.
#include <unistd.h>

#include <cerrno>
#include <new>
#include <vector>

#include "errorManager/jx/common/Report.h"
#include "jxDaemon/client/DaemonClientLinks.h"
#include "jxDaemon/client/QuenlarkServerChannel.h"
#include "jxDaemon/common/DaemonMessages.h"
#include "subjectMachineStateManager/common/SignalManagerAboveOS.h"

namespace {

// One request to the daemon that waits for its reply. Host signals stay blocked from the
// allocation of the holder to its release: a handler that made a request of its own
// while this one holds its holder's lock could deadlock with the listener.
class DaemonRequest {
 public:
  // Signals are blocked before the holder exists, because allocateAndNoteRequest returns it
  // already locked. The pid 0 files the holder under the daemon's requests and not under a peer's,
  // so processDeparted does not touch it.
  DaemonRequest(QuenlarkServerChannel* channel) : channel(channel) {
    SignalManagerAboveOS::blockAllSignals(&savedMask);
    holder = JxdRequestManager::allocateAndNoteRequest(0);
  }
  ~DaemonRequest() {
    // The holder goes before the mask is restored; a signal handler that runs after that finds
    // none of this request's locks held.
    JxdRequestManager::releaseAndDelete(holder);
    SignalManagerAboveOS::restoreAllSignals(&savedMask);
  }
  DaemonRequest(const DaemonRequest&) = delete;
  DaemonRequest& operator=(const DaemonRequest&) = delete;

  // The holder's ID travels in the header, and a reply that carries it back can be matched to this
  // holder by findRequest.
  MessageOrigin origin() const { return MessageOrigin{channel->myPid, channel->stamp, holder->requestID}; }

  // Sends and waits; true when the expected reply came.
  bool exchange(ThreadContext* context, OutboundMessage* message, int expectedType) {
    return channel->sendtoJXDReceiveAndVerify(context, message, holder, expectedType);
  }

  // The reply accessors may be used only after exchange has returned true, and what they return
  // dies with this object. The callers therefore decode into their own variables before the
  // request leaves its scope.
  const unsigned char* reply() const { return holder->reply->buffer; }
  std::size_t replySize() const { return holder->reply->size; }
  ReceivedMessage* replyMessage() const { return holder->reply; }

 private:
  QuenlarkServerChannel* channel;
  sigset_t savedMask;
  JxdRequestHolder* holder;
};

// Request ID 0 belongs to no holder, so messages with this origin are sent and not waited for.
MessageOrigin noReplyOrigin(const QuenlarkServerChannel* channel) {
  return MessageOrigin{channel->myPid, channel->stamp, 0};
}

}  // namespace

void QuenlarkServerChannel::setHints(ino_t inode, HintMap* hints) {
  std::vector<HintPair> pairs;
  // A null map is sent like an empty one, as a message with zero pairs.
  if (hints != nullptr) {
    for (auto* entry = hints->first(); entry != nullptr; entry = hints->next()) {
      pairs.push_back(HintPair{entry->key, entry->item});
    }
  }
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeSetHintsRequest(&message, noReplyOrigin(this), inode, pairs.data(), static_cast<std::uint32_t>(pairs.size()));
  // The hints are not sent again: a failed send leaves a log record and the caller is not told.
  if (sendToServer(&message) != SEND_SENT)
    reportLogRecord("VXC::%s: Couldn't send packet (errno %d)", "setHints", errno);
}

HintMap* QuenlarkServerChannel::getHints(ThreadContext* context, ino_t inode) {
  // The map is made first and is returned in every case. A failed exchange or a reply that cannot
  // be decoded leaves it empty, just as a reply without pairs does. The caller owns it.
  HintMap* hints = new (std::nothrow) HintMap(73);
  if (hints == nullptr) reportInternalError("Failed to allocate memory");
  DaemonRequest request(this);
  JxCommHeader header;
  encodeGetHintsRequest(&header, request.origin(), inode);
  OutboundMessage message(&header);
  if (request.exchange(context, &message, QSMSG_GET_HINTS_A)) {
    std::vector<HintPair> pairs;
    if (decodeHintPairs(request.reply(), request.replySize(), &pairs)) {
      for (const HintPair& pair : pairs) hints->add(pair.type, pair.value);
    }
  }
  return hints;
}

void QuenlarkServerChannel::sbcUpdateHeader(ThreadContext*, ino_t inode, const CacheablePartitionInfo* partition,
                                            const CacheHeader* cacheHeader) {
  // The partition and the inode together form the key; sbcGetHeader builds its identifier from the
  // same two, so both must match for a later lookup.
  CacheIdentifier identifier(*partition, inode);
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeUpdateHeaderRequest(&message, noReplyOrigin(this), &identifier, cacheHeader);
  if (sendToServer(&message) != SEND_SENT) reportLogRecord("VXC::sbc: Couldn't send packet (errno %d)", errno);
}

bool QuenlarkServerChannel::sbcGetHeader(ThreadContext* context, ino_t inode, const CacheablePartitionInfo* partition,
                                         CacheHeader* out) {
  CacheIdentifier identifier(*partition, inode);
  DaemonRequest request(this);
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeGetHeaderRequest(&message, request.origin(), &identifier);
  // False covers both a failed exchange and a reply that does not decode; the exchange fails
  // before `out` is touched.
  if (!request.exchange(context, &message, QSMSG_SBC_GET_HEADER_A)) return false;
  return decodeGetHeaderReply(request.reply(), request.replySize(), out);
}

bool QuenlarkServerChannel::sbcGetNewVersion(ThreadContext* context, ino_t inode,
                                             const CacheablePartitionInfo* partition, std::uint32_t* version) {
  CacheIdentifier identifier(*partition, inode);
  DaemonRequest request(this);
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeGetNewVersionRequest(&message, request.origin(), &identifier);
  // As in sbcGetHeader, the reply is decoded while the request still owns its buffer, and
  // `version` counts only when the result is true.
  if (!request.exchange(context, &message, QSMSG_SBC_GET_NEW_VERSION_A)) return false;
  return decodeGetNewVersionReply(request.reply(), request.replySize(), version);
}

std::uint64_t QuenlarkServerChannel::sbcGetNextFreeAddress(ThreadContext* context, std::uint64_t) {
  DaemonRequest request(this);
  JxCommHeader header;
  // The daemon keeps one next free address; the translator always names key 0.
  encodeGetNextFreeAddressRequest(&header, request.origin(), 0);
  OutboundMessage message(&header);
  std::uint64_t address = 0;
  if (request.exchange(context, &message, QSMSG_SBC_GET_NEXT_FREE_ADDRESS_A)) {
    // Whatever the decoder left in `address`, a bad reply yields 0, the same answer as a failed
    // exchange.
    if (!decodeGetNextFreeAddressReply(request.reply(), request.replySize(), &address)) address = 0;
  }
  return address;
}

// Every false return leaves *fd at -1. On true the caller owns the descriptor and has to close it.
bool QuenlarkServerChannel::sbcGetCacheFD(ThreadContext* context, int* fd, const CacheablePartitionInfo* partition,
                                          ino_t inode, bool create, std::uint64_t size) {
  *fd = -1;
  CacheIdentifier identifier(*partition, inode);
  DaemonRequest request(this);
  JxCommHeader header;
  OutboundMessage message(&header);
  encodeGetCacheFdRequest(&message, request.origin(), &identifier, create, size);
  if (!request.exchange(context, &message, QSMSG_SBC_GET_CACHE_FD_A)) return false;
  // Until the header's slot is cleared below, the descriptor belongs to the reply. The early
  // returns leave it there, and releaseAndDelete calls closeDescriptor on the reply.
  int descriptor = -1;
  if (!decodeGetCacheFdReply(request.reply(), request.replySize(), &descriptor)) return false;
  // The descriptor is now the caller's.
  request.replyMessage()->header->descriptor = -1;
  *fd = descriptor;
  // The request's destructor runs on this return, so the slot had to be -1 before it; otherwise
  // the descriptor just handed out would be closed.
  return true;
}

bool QuenlarkServerChannel::sbcIgnoreThisClient(ThreadContext* context) {
  // Once the daemon has agreed, later calls answer from this flag without another message.
  if (sbcIgnored) return true;
  // With another cache method the daemon is not asked, and the process's shared-cache flags stay
  // as they are.
  if (daemonClientLinks.sbcCacheMethod() != 3) return false;
  bool succeeded = false;
  {
    // The inner block ends the request, which frees the holder and restores the signal mask,
    // before the shared-cache repository is called.
    DaemonRequest request(this);
    JxCommHeader header;
    encodeIgnoreThisClient(&header, request.origin());
    OutboundMessage message(&header);
    if (request.exchange(context, &message, QSMSG_SBC_IGNORE_THIS_CLIENT_A)) {
      if (!decodeIgnoreThisClientReply(request.reply(), request.replySize(), &succeeded)) succeeded = false;
    }
  }
  // Only an agreement is remembered. After a refusal or a failed exchange the next call asks
  // again, although the shared caches are disallowed in either case.
  if (succeeded) sbcIgnored = true;
  // From now on this process neither maps nor saves shared caches.
  daemonClientLinks.disallowSharedCaches();
  return succeeded;
}

void QuenlarkServerChannel::ignoreClientIfPrivileged(ThreadContext* context) {
  uid_t realUid, effectiveUid, savedUid;
  gid_t realGid, effectiveGid, savedGid;
  // If either call fails, `known` is false and the test below stops there, so the unset ids are
  // never read and the client counts as privileged.
  bool known = getresuid(&realUid, &effectiveUid, &savedUid) == 0 && getresgid(&realGid, &effectiveGid, &savedGid) == 0;
  // For example, real uid 1000 with effective uid 0 goes on to the request, while a process with
  // three equal uids and three equal gids returns here unless it was started securely.
  if (known && !daemonClientLinks.isSecureStart() && realUid == effectiveUid && effectiveUid == savedUid &&
      realGid == effectiveGid && effectiveGid == savedGid) {
    return;
  }
  sbcIgnoreThisClient(context);
}

CpuLoadList QuenlarkServerChannel::getCpuLoadList(ThreadContext* context) {
  // Each early return hands back this empty list, with count 0 and a null array.
  CpuLoadList list{0, nullptr};
  DaemonRequest request(this);
  JxCommHeader header;
  encodeMessage(&header, QSMSG_CPU_LOAD_LIST_R, request.origin(), nullptr);
  OutboundMessage message(&header);
  if (!request.exchange(context, &message, QSMSG_CPU_LOAD_LIST_A)) return list;
  std::vector<std::int32_t> loads;
  if (!decodeCpuLoadListReply(request.reply(), request.replySize(), &loads)) return list;
  // The extra element keeps the size above zero for an empty reply. Three loads give four elements
  // and a count of 3, and the last element stays unset.
  list.loads = new (std::nothrow) std::uint32_t[loads.size() + 1];
  if (list.loads == nullptr) reportInternalError("Failed to allocate memory");
  // The cast keeps the bits, so a load of -1 would arrive as 4294967295.
  for (std::size_t i = 0; i < loads.size(); ++i) list.loads[i] = static_cast<std::uint32_t>(loads[i]);
  list.count = static_cast<std::int32_t>(loads.size());
  return list;
}

std::int32_t QuenlarkServerChannel::getCpuAndWatch(ThreadContext* context) {
  DaemonRequest request(this);
  JxCommHeader header;
  encodeMessage(&header, QSMSG_CPU_AND_WATCH_R, request.origin(), nullptr);
  OutboundMessage message(&header);
  std::int32_t cpu = 0;
  if (request.exchange(context, &message, QSMSG_CPU_AND_WATCH_A)) {
    // A failed exchange and an undecodable reply both give 0, which the caller cannot tell from a
    // decoded 0.
    if (!decodeCpuAndWatchReply(request.reply(), request.replySize(), &cpu)) cpu = 0;
  }
  return cpu;
}

void QuenlarkServerChannel::endCpuLoadWatch() {
  JxCommHeader header;
  encodeMessage(&header, QSMSG_END_CPU_LOAD_WATCH, noReplyOrigin(this), nullptr);
  OutboundMessage message(&header);
  // Unlike a lost hint, a message that cannot be sent here is reported as an internal error.
  if (sendToServer(&message) != SEND_SENT) reportInternalError("Failed to send endCpuLoadWatch message to jxd");
}

bool QuenlarkServerChannel::requestDisableAffinityMode(ThreadContext* context, pid_t target) {
  DaemonRequest request(this);
  JxCommHeader header;
  // Going through the 32-bit unsigned type stops sign extension: a target of -1 becomes 4294967295
  // and not a value with all 64 bits set.
  const std::uint64_t values[] = {static_cast<std::uint32_t>(target)};
  encodeMessage(&header, QSMSG_DISABLE_AFFINITY_MODE_R, request.origin(), values);
  OutboundMessage message(&header);
  // True means that a reply of the expected type came; its content is not looked at.
  return request.exchange(context, &message, QSMSG_DISABLE_AFFINITY_MODE_A);
}

void QuenlarkServerChannel::watchProcess(pid_t pid, JxdRequestManager::ProcessRequestList* list) {
  if (pid == myPid) return;
  // The lookup may find nothing when no request to this pid is outstanding. The daemon is still
  // asked to watch, but no flag records it.
  if (list == nullptr) list = JxdRequestManager::processListOf(pid);
  // Set before the send, because processDeparted clears the flag: set afterwards, it could stay
  // true for a process whose end was already reported.
  if (list != nullptr) list->watched = true;
  JxCommHeader header;
  encodeWatchProcessRequest(&header, noReplyOrigin(this), static_cast<std::uint32_t>(pid));
  OutboundMessage message(&header);
  SendStatus status = sendToServer(&message);
  if (status != SEND_SENT) reportInternalError("Failed to send %d", static_cast<int>(status));
}

bool QuenlarkServerChannel::pokeTranslatorProcess(pid_t pid) {
  JxCommHeader header;
  const std::uint64_t values[] = {static_cast<std::uint32_t>(pid)};
  encodeMessage(&header, QSMSG_POKE, noReplyOrigin(this), values);
  OutboundMessage message(&header);
  // Only a missing receiver gives false. Any other status, SEND_NOT_SENT included, counts as true,
  // so true does not prove that the poke arrived.
  return sendPacketToPeer(&message, true, false, nullptr) != SEND_NO_RECEIVER;
}
