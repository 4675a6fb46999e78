"""INT, INT3, INT1, INTO, IRET, SYSENTER and SYSEXIT, the port instructions, the table-register
and machine-status stores, LSL and the instructions user code may not run."""

import re

HEADER = "irConstructor/Sx86-autogen/X86VoskIRDelegateSystem.h"

_PRIVILEGED = re.compile(r"^ir(Cli|Sti|Hlt|Clts|Invd|Wbinvd|Invlpg|Rdmsr|Wrmsr|Rdpmc|Rsm|Mov_RdCRn|Mov_CRnRd|"
                         r"Mov_RdDRn|Mov_DRnRd|Lgdt_Ms_o16|Lgdt_Ms_o32|Lidt_Ms_o16|Lidt_Ms_o32|Lldt|Ltr|Lmsw|"
                         r"Ins_Y[bwd]DX|Outs_DXX[bwd])$")
_PORTS = re.compile(r"^ir(In_(AL|AX|EAX)(Ib|DX)|Out_(Ib|DX)(AL|AX|EAX))$")
_FIXED = {
    "irInt": "irsystem::interrupt(this, handler);",
    "irInt3": "irsystem::trap(this, handler, 3);",
    "irInt1": "irsystem::trap(this, handler, 1);",
    "irInto": "irsystem::overflowTrap(this, handler);",
    "irIret": "irsystem::interruptReturn(this, handler);",
    "irSysenter": "irIllegal(handler->instruction);",
    "irSysexit": "irIllegal(handler->instruction);",
    "irLsl_GwEw": "irsystem::loadSegmentLimit(this, handler, 2);",
    "irLsl_GdEw": "irsystem::loadSegmentLimit(this, handler, 1);",
}
_TABLES = re.compile(r"^ir(Sgdt|Sidt)_Ms_o(16|32)$")
_ZERO = re.compile(r"^ir(Sldt_E[wd]|Str_E[wd]|Smsw_Ew_o(16|32))$")


def body(method, operand_class):
    if _PRIVILEGED.match(method):
        return "irsystem::cplViolation(this, handler);"
    if _PORTS.match(method):
        # The port instructions do nothing for a user process.
        return "(void)handler;"
    if _TABLES.match(method):
        return "irsystem::storeEmptyTable(this, handler);"
    if _ZERO.match(method):
        return "irsystem::storeZero(this, handler);"
    return _FIXED.get(method)
