"""The x87 arithmetic (FADD ... FDIVR, their integer and popping forms), FCMOVcc and FXCH."""

HEADER = "interpreter/Sx86-autogen/X87ArithmeticHandlers.h"

# Method -> (operation, order, pops). The plain methods keep ST(0) as the left operand
# (FSUBR and FDIVR reverse it); the popping ones are named by their published mnemonics.
ARITHMETIC = {
    "interFadd": ("ADD", "DIRECT", False), "interFmul": ("MULTIPLY", "DIRECT", False),
    "interFsub": ("SUBTRACT", "DIRECT", False), "interFsubr": ("SUBTRACT", "REVERSED", False),
    "interFdiv": ("DIVIDE", "DIRECT", False), "interFdivr": ("DIVIDE", "REVERSED", False),
    "interFaddp": ("ADD", "REVERSED", True), "interFmulp": ("MULTIPLY", "REVERSED", True),
    "interFsubrp": ("SUBTRACT", "DIRECT", True), "interFsubp": ("SUBTRACT", "REVERSED", True),
    "interFdivrp": ("DIVIDE", "DIRECT", True), "interFdivp": ("DIVIDE", "REVERSED", True),
}
# FCMOVcc by its number in the condition table.
CONDITIONAL_MOVES = {"interFcmovb": 2, "interFcmovnb": 3, "interFcmove": 4, "interFcmovne": 5,
                     "interFcmovbe": 6, "interFcmovnbe": 7, "interFcmovu": 10, "interFcmovnu": 11}


def body(method, operand_class):
    if method in ARITHMETIC:
        operation, order, pops = ARITHMETIC[method]
        return "x87arithmetic::arithmetic<x87arithmetic::%s, x87arithmetic::%s, %s>(this, operands);" % (
            operation, order, "true" if pops else "false")
    if method in CONDITIONAL_MOVES:
        return "x87arithmetic::conditionalMove<%d>(this, operands);" % CONDITIONAL_MOVES[method]
    if method == "interFxch":
        return "x87arithmetic::exchange(this, operands);"
    return None
