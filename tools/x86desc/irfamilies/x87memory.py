"""The x87 loads onto the stack and stores from it through memory: FLD, FILD, FBLD, the
constant loads, FIST, FISTP and FBSTP (FST and FSTP are x87stack's, for both operand kinds)."""

HEADER = "irConstructor/Sx86/X87MemoryBuilders.h"

# builder: (index in the x87 constant table, substitute row)
_CONSTANTS = {
    "irFld1": (0, 47),
    "irFldz": (1, 53),
    "irFldl2t": (2, 74),
    "irFldl2e": (3, 60),
    "irFldpi": (4, 73),
    "irFldln2": (5, 70),
    "irFldlg2": (6, 68),
}
_FIXED = {
    "irFld_mem": "irx87::loadMemory(this, handler);",
    "irFild": "irx87::loadInteger64(this, handler);",
    "irFbld": "irx87::loadDecimal(this, handler);",
    "irFist": "irx87::storeInteger(this, handler, false);",
    "irFistp": "irx87::storeInteger(this, handler, true);",
    "irFbstp": "irx87::storeDecimal(this, handler);",
}


def body(method, operand_class):
    if method in _CONSTANTS:
        return "irx87::loadConstant(this, handler, %d, %d);" % _CONSTANTS[method]
    return _FIXED.get(method)
