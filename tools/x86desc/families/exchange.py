"""XCHG, XADD, CMPXCHG and CMPXCHG8B: one template over operation, size and plain or
_unusual; the form comes with the operand class."""

HEADER = "interpreter/Sx86-autogen/ExchangeHandlers.h"

OPERATIONS = {"interXchg": "XCHG", "interXadd": "XADD", "interCmpxchg": "CMPXCHG"}
SIZES = {"EbGb": 8, "EwGw": 16, "EdGd": 32}
WITH_ACCUMULATOR = {"interXchg_r16AX": 16, "interXchg_r32EAX": 32}
EIGHT_BYTES = ("interCmpxchg8b_Mq_o16", "interCmpxchg8b_Mq_o32")
UNUSUAL = "_unusual"


def body(method, operand_class):
    unusual = method.endswith(UNUSUAL)
    base = method[:-len(UNUSUAL)] if unusual else method
    if base in WITH_ACCUMULATOR:
        operation, size = "XCHG_WITH_ACCUMULATOR", WITH_ACCUMULATOR[base]
    elif base in EIGHT_BYTES:
        operation, size = "CMPXCHG8B", 64
    else:
        mnemonic, _, form = base.partition("_")
        if mnemonic not in OPERATIONS or form not in SIZES:
            return None
        operation, size = OPERATIONS[mnemonic], SIZES[form]
    return "exchangeInstruction<ExchangeOperation::%s, %d, %s>(this, operands);" % (
        operation, size, "true" if unusual else "false")
