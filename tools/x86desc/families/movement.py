"""Data movement: MOV between general registers, memory and immediates, MOVZX, MOVSX, LEA,
BSWAP, the SETcc conditions, BOUND and ARPL, bound to the template of MovementHandlers.h."""

import rows

HEADER = "interpreter/Sx86-autogen/MovementHandlers.h"

UNUSUAL_SUFFIX = "_unusual"

# Base method -> (operation, size). MOV Sw and Ew, and the control and debug register
# moves, belong to other families.
OPERATIONS = {
    "interMov": ("MOVE", 0),
    "interMov_EwGw": ("MOVE", 16), "interMov_EdGd": ("MOVE", 32),
    "interMov_GwEw": ("MOVE", 16), "interMov_GdEd": ("MOVE", 32),
    "interMovzx_GwEb": ("ZERO_EXTEND", 8), "interMovzx_GdEb": ("ZERO_EXTEND", 8),
    "interMovzx_GvEw": ("ZERO_EXTEND", 16),
    "interMovsx_GwEb": ("SIGN_EXTEND", 8), "interMovsx_GdEb": ("SIGN_EXTEND", 8),
    "interMovsx_GvEw": ("SIGN_EXTEND", 16),
    "interLea_GwM": ("LOAD_ADDRESS", 16), "interLea_GdM": ("LOAD_ADDRESS", 32),
    "interBswap_r32": ("BYTE_SWAP", 32), "interBswap_ESP": ("BYTE_SWAP", 32),
    "interBound_GwMa": ("CHECK_BOUNDS", 16), "interBound_GdMa": ("CHECK_BOUNDS", 32),
    "interArpl": ("ADJUST_RPL", 16),
}
for number, condition in enumerate(rows.CONDITIONS):
    OPERATIONS["interSet" + condition.lower()] = ("SET_ON_CONDITION", 8, number)


def body(method, operand_class):
    unusual = method.endswith(UNUSUAL_SUFFIX)
    base = method[:-len(UNUSUAL_SUFFIX)] if unusual else method
    if base not in OPERATIONS:
        return None
    operation = OPERATIONS[base]
    condition = operation[2] if len(operation) > 2 else 0
    return "movement::handle<movement::%s, %d, %s, %d>(this, operands);" % (
        operation[0], operation[1], "true" if unusual else "false", condition)
