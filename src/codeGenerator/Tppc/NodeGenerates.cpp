#include "codeGenerator/Tppc/NodeGenerates.h"

void registerNodeGenerates() {
  registerExitGenerates();
  registerRegisterNodeGenerates();
}
