/*
 * Expands the register table into one name assignment per id; validation fills the shared map
 * before checking it.
 */
#include "subjectMachineStateManager/Sx86/RegisterNames.h"

RegisterNameMap registerNameMap;

void validateRegisterNameMap() {
  fillRegisterNames(registerNameMap);
  registerNameMap.validate();
}

void fillRegisterNames(RegisterNameMap& map) {
#define X86_REGISTER(id, name, readable, writable) map[REG_##id] = name;
#include "subjectMachineStateManager/Sx86/RegisterTable.h"
#undef X86_REGISTER
}
