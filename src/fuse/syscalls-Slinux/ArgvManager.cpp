/*
 * Frees the list node by node, reading each next pointer before its node is deleted.
 */
#include "fuse/syscalls-Slinux/ArgvManager.h"

#include <cstdlib>

void ArgvManager::release() {
  for (Argument* argument = head; argument != nullptr;) {
    Argument* next = argument->next;
    if (argument->ownsText) std::free(argument->text);
    delete argument;
    argument = next;
  }
  head = tail = nullptr;
  count = 0;
}
