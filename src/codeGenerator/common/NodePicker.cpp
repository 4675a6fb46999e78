#include "codeGenerator/common/NodePicker.h"

void PickerState::construct() {
  group.integerCapacity = group.floatCapacity = group.memoryCapacity = 2;
  group.integerLeft = group.floatLeft = group.memoryLeft = 2;
  group.codeOffset = 0;
  group.maxMembers = 4;
  group.memberCount = 0;
  cycle = 0;
  groupCount = 0;
  gprBudget = 30;
  fprBudget = 32;
  scratchSlotMask = 0;
}

void PickerState::startBlock(std::uint64_t codePosition) {
  cycle = 0;
  group.codeOffset = static_cast<std::uint32_t>(codePosition % 32);
  group.integerLeft = group.integerCapacity;
  group.floatLeft = group.floatCapacity;
  group.memoryLeft = group.memoryCapacity;
  group.memberCount = 0;
  gprBudget = 30;
  fprBudget = 32;
  scratchSlotMask = 0;
}
