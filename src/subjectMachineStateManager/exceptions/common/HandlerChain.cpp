/*
 * Keeps four linked lists of values for one signal and walks one list at a time until a handler
 * answers something other than PASS_ON. Three of the lists hold function addresses stored as
 * integers; the subject list holds a disposition, which is turned into a function only when the
 * signal is resolved. Each list has a first node from construction on, and the adding and reading
 * code dereferences it without a null check. A thread's table of chains is created when it is
 * first asked for and then stays with the context.
 */
#include "subjectMachineStateManager/exceptions/common/HandlerChain.h"

#include <cstdlib>
#include <initializer_list>

#include "errorManager/jx/common/Report.h"
#include "subjectMachineStateManager/common/BaseThreadContext.h"
#include "subjectMachineStateManager/common/MachineStateLinks.h"
#include "subjectMachineStateManager/exceptions/common/ExceptionMechanism.h"

namespace {

HandlerChain::Node* newNode(std::uint64_t value, HandlerChain::Node* next) {
  HandlerChain::Node* node = static_cast<HandlerChain::Node*>(std::malloc(sizeof(HandlerChain::Node)));
  if (node == nullptr) reportInternalError("Failed to allocate memory");
  node->value = value;
  node->next = next;
  return node;
}

// SUBJECT_SIGNAL is left out because its value is a disposition and must never be called as a
// function address.
bool isHandlerSlot(std::uint32_t slot) {
  return slot == PREFILTER_SIGNAL || slot == TARGET_SIGNAL || slot == ERROR_SIGNAL;
}

SignalHandlerFunction subjectStageHandler(std::uint64_t type, const siginfo_t* info) {
  switch (type) {
    case SUBJECT_DEFAULT:
      return MachineStateLinks::subjectDefaultAction;
    case SUBJECT_IGNORE:
      // An ignored fault of the instruction itself would only fault again: the default
      // action applies, as the kernel does for such a signal.
      return isInstructionFault(info) ? MachineStateLinks::subjectDefaultAction : MachineStateLinks::subjectIgnoreAction;
    case SUBJECT_HANDLER:
      return &runSubjectHandlerThunk;
    default:
      reportInternalError("Illegal subject type requested");
      return nullptr;
  }
}

}  // namespace

HandlerChain::HandlerChain() {
  // Zero suits every slot: it is an empty entry in a handler slot and SUBJECT_DEFAULT in the
  // subject slot.
  for (Node*& head : slots) head = newNode(0, nullptr);
}

HandlerChain::~HandlerChain() {
  for (Node*& head : slots) {
    freeNodes(head);
    head = nullptr;
  }
}

void HandlerChain::freeNodes(Node* first) {
  while (first != nullptr) {
    Node* next = first->next;
    std::free(first);
    first = next;
  }
}

HandlerChain& HandlerChain::operator=(const HandlerChain& other) {
  // Without this check a self-assignment would free the nodes it is about to copy.
  if (this == &other) return *this;
  for (unsigned slot = 0; slot < SLOT_COUNT; ++slot) {
    freeNodes(slots[slot]);
    // link is the place where the next copy is hooked in, first the slot head and then each new
    // node's next field, which keeps the order.
    Node** link = &slots[slot];
    for (const Node* from = other.slots[slot]; from != nullptr; from = from->next) {
      *link = newNode(from->value, nullptr);
      link = &(*link)->next;
    }
  }
  return *this;
}

void HandlerChain::addToSlot(std::uint32_t slot, std::uint64_t handler, bool front) {
  if (slot == SUBJECT_SIGNAL) {
    slots[SUBJECT_SIGNAL]->value = handler;
    return;
  }
  if (!isHandlerSlot(slot)) reportInternalError("Illegal slot type requested");
  Node* first = slots[slot];
  // Only a lone empty node is refilled. With entries 0, B, appending C must give 0, B, C; reusing
  // the empty first node would run C ahead of B.
  if (first->value == 0 && first->next == nullptr) {
    first->value = handler;
  } else if (front) {
    // The head node stays and its old value moves into a new second node: A, B with C added in
    // front becomes C, A, B.
    first->next = newNode(first->value, first->next);
    first->value = handler;
  } else {
    Node* last = first;
    while (last->next != nullptr) last = last->next;
    last->next = newNode(handler, nullptr);
  }
}

void HandlerChain::removeFromSlot(std::uint32_t slot, std::uint64_t handler) {
  if (slot == SUBJECT_SIGNAL) {
    slots[SUBJECT_SIGNAL]->value = SUBJECT_DEFAULT;
    return;
  }
  if (!isHandlerSlot(slot)) reportInternalError("Illegal slot type requested");
  for (Node* node = slots[slot]; node != nullptr; node = node->next) {
    if (node->value == handler) {
      // The node is emptied but not unlinked, so the first node continues to exist. A handler that
      // was added twice still has its second entry.
      node->value = 0;
      return;
    }
  }
}

HandleResponse HandlerChain::resolvingSignalChain(std::uint32_t slot, siginfo_t* info, ExceptionState* state,
                                                  ThreadContext* context) {
  // An empty slot, or one whose handlers all pass, answers PASS_ON.
  HandleResponse answer = PASS_ON;
  if (slot == SUBJECT_SIGNAL) {
    // A value of 0 is not skipped here, since in this slot it means SUBJECT_DEFAULT and has an
    // action.
    for (Node* node = slots[SUBJECT_SIGNAL]; node != nullptr; node = node->next) {
      answer = subjectStageHandler(node->value, info)(info, state, context);
      if (answer != PASS_ON) break;
    }
    return answer;
  }
  if (!isHandlerSlot(slot)) reportInternalError("Illegal slot type requested");
  for (Node* node = slots[slot]; node != nullptr; node = node->next) {
    // Entries emptied by removeFromSlot remain in the list, and calling one would jump to address
    // 0.
    if (node->value == 0) continue;
    answer = reinterpret_cast<SignalHandlerFunction>(static_cast<std::uintptr_t>(node->value))(info, state, context);
    if (answer != PASS_ON) break;
  }
  return answer;
}

bool HandlerChain::hasHandlers() const {
  // Every entry counts: after the first handler is removed, a later one still acts.
  for (std::uint32_t slot : {PREFILTER_SIGNAL, TARGET_SIGNAL}) {
    for (const Node* node = slots[slot]; node != nullptr; node = node->next) {
      if (node->value != 0) return true;
    }
  }
  return false;
}

HandlerChainTable* handlerChainTableOf(BaseThreadContext* context) {
  if (context->handlerChains == nullptr) context->handlerChains = new HandlerChainTable();
  return static_cast<HandlerChainTable*>(context->handlerChains);
}

HandleResponse runSubjectHandlerThunk(siginfo_t* info, ExceptionState* state, ThreadContext* context) {
  return theExceptionMechanism->runSubjectHandler(info, state, context);
}
