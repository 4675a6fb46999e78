"""The bit family: BT, BTS, BTR and BTC over the four bodies of BitHandlers.cpp, and BSF and
BSR bound to the scan template of BitHandlers.h."""

import re

HEADER = "interpreter/Sx86-autogen/BitHandlers.h"

OPERATIONS = {"Bt": "X86_BIT_TEST", "Btc": "X86_BIT_COMPLEMENT", "Btr": "X86_BIT_RESET", "Bts": "X86_BIT_SET"}
SIZES = {"w": 16, "d": 32}
TEST = re.compile(r"^inter(Bt|Bts|Btr|Btc)_(E[wd]G[wd]|E[wd]Ib)(_unusual)?$")
SCAN = re.compile(r"^inter(Bsf|Bsr)_G([wd])E[wd](_unusual)?$")


def body(method, operand_class):
    match = TEST.match(method)
    if match:
        operation, form, unusual = match.groups()
        return "bitTestOp_%s(%s, %s, operands); integerhandlers::advance(operands);" % (
            form, OPERATIONS[operation], "true" if unusual else "false")
    match = SCAN.match(method)
    if match:
        scan, size, unusual = match.groups()
        return "integerhandlers::bitScanInstruction<%s, %d, %s>(this, operands);" % (
            "true" if scan == "Bsr" else "false", SIZES[size], "true" if unusual else "false")
    return None
