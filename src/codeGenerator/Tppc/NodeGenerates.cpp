/*
 * Fills the links from node classes to generators, one family's registration after another.
 */
#include "codeGenerator/Tppc/NodeGenerates.h"

void registerNodeGenerates() {
  registerExitGenerates();
  registerRegisterNodeGenerates();
  registerFloatGenerates();
  registerSpillCopyGenerates();
  registerMemoryGenerates();
  registerReversedMemoryGenerates();
  registerSplitFloatLoadGenerates();
}
