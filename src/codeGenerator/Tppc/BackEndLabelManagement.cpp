#include "codeGenerator/Tppc/BackEnd.h"

void BackEnd::resetLabelState() {
  labelCounter = 0;
  labels.clear();
  for (LiteListNode<BaseLinkTableEntry*>* node = relocations.head; node != nullptr; node = node->next) {
    delete node->item;
  }
  relocations.clear();
}
