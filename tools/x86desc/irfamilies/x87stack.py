"""The x87 builders on stack registers expanded inline on host doubles: FADD, FSUB, FSUBR,
FMUL, FDIV, FDIVR and their pop forms, FLD ST(i), FXCH, FST, FSTP, FCHS and FABS. One
function serves every operand class of a builder; the forms not built inline yet (memory
operands, the 80-bit model) are left to the interpreter there."""

HEADER = "irConstructor/Sx86/X87StackBuilders.h"

# builder: (operation, reversed)
_ARITHMETIC = {
    "Fadd": ("ADD", False),
    "Fsub": ("SUBTRACT", False),
    "Fsubr": ("SUBTRACT", True),
    "Fmul": ("MULTIPLY", False),
    "Fdiv": ("DIVIDE", False),
    "Fdivr": ("DIVIDE", True),
}
_FIXED = {
    "irFld_STi": "irx87::loadStackRegister(this, handler);",
    "irFxch": "irx87::exchange(this, handler);",
    "irFst": "irx87::storeStackRegister(this, handler, false);",
    "irFstp": "irx87::storeStackRegister(this, handler, true);",
    "irFchs": "irx87::changeSign(this, handler, true);",
    "irFabs": "irx87::changeSign(this, handler, false);",
}


def body(method, operand_class):
    base = method[len("ir"):]
    pop = base.endswith("p") and base[:-1] in _ARITHMETIC
    if pop:
        base = base[:-1]
    if base in _ARITHMETIC:
        operation, reversed_ = _ARITHMETIC[base]
        # The pop forms are named as the x87 names them: FSUBP ST(i),ST(0) (DE E8+i) writes
        # ST(i) - ST(0), FSUBRP (DE E0+i) ST(0) - ST(i); likewise the divides.
        if pop and operation in ("SUBTRACT", "DIVIDE"):
            reversed_ = not reversed_
        return "irx87::arithmetic(this, handler, irx87::%s, %s, %s);" % (
            operation, "true" if reversed_ else "false", "true" if pop else "false")
    return _FIXED.get(method)
