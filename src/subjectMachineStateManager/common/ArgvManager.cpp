/*
 * Keeps an argument vector as a linked list with a running byte total and flattens it into a
 * null-terminated array on demand. Each entry records whether its text is freed with it, so copied
 * and borrowed strings can stand side by side. The methods keep the total in step with the list,
 * but a built array goes stale until it is built again.
 */
#include "subjectMachineStateManager/common/ArgvManager.h"

#include <cstdlib>
#include <cstring>

#include "subjectMachineStateManager/common/MachineStateLinks.h"

namespace {

void freeArgument(ArgvManager::Argument* argument) {
  if (argument->ownsText) std::free(argument->text);
  delete argument;
}

}  // namespace

void ArgvManager::append(char* text, bool owned) {
  arguments.append(new Argument{text, owned});
  totalBytes += std::strlen(text) + 1;
}

void ArgvManager::prepend(char* text, bool owned) {
  arguments.prepend(new Argument{text, owned});
  totalBytes += std::strlen(text) + 1;
}

ArgvManager::Argument* ArgvManager::takeFirst() {
  LiteListNode<Argument*>* head = arguments.head;
  if (head == nullptr) return nullptr;
  Argument* first = head->item;
  totalBytes -= std::strlen(first->text) + 1;
  arguments.remove(head);
  return first;
}

void ArgvManager::keepOnlyFirst() {
  LiteListNode<Argument*>* head = arguments.head;
  if (head == nullptr) return;
  while (head->next != nullptr) {
    LiteListNode<Argument*>* next = head->next;
    freeArgument(next->item);
    arguments.remove(next);
  }
  totalBytes = std::strlen(head->item->text) + 1;
}

char** ArgvManager::buildArgumentArray() {
  // A rebuild frees the former array, so a pointer from an earlier call must not be used after it.
  delete[] argumentArray;
  argumentArray = new char*[count() + 1];
  std::size_t i = 0;
  for (LiteListNode<Argument*>* node = arguments.head; node != nullptr; node = node->next)
    argumentArray[i++] = node->item->text;
  argumentArray[i] = nullptr;
  return argumentArray;
}

void ArgvManager::setProgramPath(const char* path, const char* first, const char* second) {
  if (Argument* old = takeFirst()) freeArgument(old);
  prepend(const_cast<char*>(MachineStateLinks::pathBelowChrootRoot(path)), false);
  // Prepending in reverse order puts first at the head: without a chroot, path /a.sh with first
  // /bin/sh and no second turns a.sh, x into /bin/sh, /a.sh, x.
  if (second != nullptr) prepend(strdup(second), true);
  if (first != nullptr) prepend(strdup(first), true);
}

std::size_t ArgvManager::count() const {
  std::size_t n = 0;
  for (const LiteListNode<Argument*>* node = arguments.head; node != nullptr; node = node->next) ++n;
  return n;
}

void ArgvManager::clear() {
  for (LiteListNode<Argument*>* node = arguments.head; node != nullptr; node = node->next) freeArgument(node->item);
  arguments.clear();
  totalBytes = 0;
  delete[] characterBuffer;
  characterBuffer = nullptr;
  delete[] argumentArray;
  argumentArray = nullptr;
  if (stringArray != nullptr) {
    for (char** string = stringArray; *string != nullptr; ++string) delete[] *string;
    delete[] stringArray;
    stringArray = nullptr;
  }
}

void ArgvManager::destroy() {
  // A null pool marks a manager already destroyed, so the destructor may follow an explicit
  // destroy. The list is cleared before its node pool is deleted.
  if (nodePool == nullptr) return;
  clear();
  delete nodePool;
  nodePool = nullptr;
}

ArgvManager::~ArgvManager() { destroy(); }
