/*
 * Stores waiting signals in one linked list in order of arrival, with counts and signal sets that
 * summarise it. Entries sent with SI_QUEUE are kept separately up to a limit, while others merge
 * into one per signal number. Queueing and dequeueing must change list, counts and sets together,
 * because the test for a deliverable signal reads only the counts and sets.
 */
#include "subjectMachineStateManager/exceptions/common/PendingSignalQueue.h"

#include <cstring>

#include "subjectMachineStateManager/exceptions/common/HostSignalSet.h"

namespace {

bool isQueuedSignal(const siginfo_t& info) { return info.si_code == SI_QUEUE; }

bool validSignal(int signal) { return signal >= 1 && signal <= PendingSignalQueue::LAST_SIGNAL; }

}  // namespace

PendingSignalQueue::PendingSignalQueue()
    : standardCount(0), queuedCount(0), nodePool(new NodePool()), head(nullptr), tail(nullptr), cursor(nullptr) {
  HostSignalSet::clear(standardSet);
  HostSignalSet::clear(queuedSet);
  std::memset(queuedPerSignal, 0, sizeof queuedPerSignal);
}

PendingSignalQueue::~PendingSignalQueue() { releaseNodePool(); }

PendingSignalQueue::Node* PendingSignalQueue::takeNode() { return nodePool->allocate(); }

void PendingSignalQueue::giveBackNode(Node* node) { nodePool->free(node); }

void PendingSignalQueue::releaseNodePool() {
  delete nodePool;
  nodePool = nullptr;
  head = tail = cursor = nullptr;
}

void PendingSignalQueue::append(const siginfo_t* info) {
  Node* node = takeNode();
  std::memcpy(&node->item, info, sizeof node->item);
  node->next = nullptr;
  if (tail != nullptr) {
    tail->next = node;
  } else {
    head = node;
  }
  tail = node;
}

void PendingSignalQueue::queueSignal(const siginfo_t* info) {
  int signal = info->si_signo;
  if (!validSignal(signal)) return;
  if (isQueuedSignal(*info)) {
    if (queuedCount >= MAX_QUEUED) return;
    ++queuedCount;
    // The set bit follows the count for this signal: three queued instances set it once, and it is
    // cleared only when the third one leaves.
    if (queuedPerSignal[signal]++ == 0) HostSignalSet::add(queuedSet, signal);
  } else {
    // A repeat is dropped whole, so the first arrival's siginfo is the one delivered.
    if (HostSignalSet::contains(standardSet, signal)) return;
    ++standardCount;
    HostSignalSet::add(standardSet, signal);
  }
  append(info);
}

bool PendingSignalQueue::dequeueSignal(const sigset_t* blocked, siginfo_t* info) {
  Node* previous = nullptr;
  Node* node = head;
  // The earliest unblocked arrival wins, whatever its number: with 10, 12, 12 waiting and 10
  // blocked, the first 12 is taken and 10 keeps its place.
  while (node != nullptr && HostSignalSet::contains(*blocked, node->item.si_signo)) {
    previous = node;
    node = node->next;
  }
  if (node == nullptr) return false;

  std::memcpy(info, &node->item, sizeof *info);
  if (previous == nullptr) {
    head = node->next;
  } else {
    previous->next = node->next;
  }
  // Removing the only node makes tail null, which tells append to set head again.
  if (tail == node) tail = previous;
  // The cursor must move on before the node goes back to the pool.
  if (cursor == node) cursor = node->next;

  int signal = node->item.si_signo;
  if (isQueuedSignal(node->item)) {
    --queuedCount;
    if (--queuedPerSignal[signal] == 0) HostSignalSet::remove(queuedSet, signal);
  } else {
    --standardCount;
    HostSignalSet::remove(standardSet, signal);
  }
  giveBackNode(node);
  return true;
}

bool PendingSignalQueue::hasDeliverableSignal(const sigset_t* blocked) const {
  if (standardCount < 1 && queuedCount < 1) return false;
  for (unsigned i = 0; i < sizeof(sigset_t) / sizeof(unsigned long); ++i) {
    // One bit set in either set and clear in the mask is enough; signal 10 waiting with 10 blocked
    // leaves zero.
    if ((standardSet.__val[i] | queuedSet.__val[i]) & ~blocked->__val[i]) return true;
  }
  return false;
}
