"""The x87 builders that manage the unit: initialisation, the control and status words, the
environment and the whole state, the TOP steps, FFREE, FFREEP, FNOP and FWAIT."""

HEADER = "irConstructor/Sx86/X87ControlBuilders.h"

_BODIES = {
    "irFinit": "irx87::initialise(this, handler);",
    "irFclex": "irx87::clearExceptions(this, handler);",
    "irFldcw": "irx87::loadControlWord(this, handler);",
    "irFstcw": "irx87::storeControlWord(this, handler);",
    "irFstsw": "irx87::storeStatusWord(this, handler);",
    "irFldenv": "irx87::loadEnvironment(this, handler, false);",
    "irFrstor": "irx87::loadEnvironment(this, handler, true);",
    "irFsave": "irx87::storeEnvironment(this, handler, true);",
    "irFstenv": "irx87::storeEnvironment(this, handler, false);",
    "irFincstp": "irx87::stepTop(this, handler, 1);",
    "irFdecstp": "irx87::stepTop(this, handler, 7);",
    "irFfree": "irx87::freeRegister(this, handler, false);",
    "irFfreep": "irx87::freeRegister(this, handler, true);",
    "irFnop": "irx87::nothing(this, handler);",
    "irFwait": "irx87::nothing(this, handler);",
}


def body(method, operand_class):
    return _BODIES.get(method)
