#include "subjectMachineStateManager/common/ArgvManager.h"

#include <cstdlib>

void ArgvManager::release() {
  for (LiteListNode<Argument*>* node = arguments.head; node != nullptr; node = node->next) {
    if (node->item->ownsText) std::free(node->item->text);
    delete node->item;
  }
  arguments.clear();
}

void ArgvManager::destroy() {
  if (nodePool == nullptr) return;
  release();
  delete nodePool;
  nodePool = nullptr;
}

ArgvManager::~ArgvManager() { destroy(); }
