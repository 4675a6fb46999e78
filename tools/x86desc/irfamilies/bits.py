"""BSF and BSR, and the bit tests BT, BTC, BTR and BTS with a register or immediate offset."""

import re

HEADER = "irConstructor/Sx86-autogen/BitBuilders.h"

_SCAN = re.compile(r"^irBs([fr])_G([wd])E[wd]$")
_TEST = re.compile(r"^irBt([csr]?)_E([wd])(G[wd]|Ib)$")
_BITS = {"w": 16, "d": 32}
_OPERATION = {"": "BT", "c": "BTC", "r": "BTR", "s": "BTS"}


def body(method, operand_class):
    m = _SCAN.match(method)
    if m:
        return "irbits::bitScan<%s, %d>(this, handler);" % (
            "true" if m.group(1) == "f" else "false", _BITS[m.group(2)])
    m = _TEST.match(method)
    if m:
        return "irbits::bitTest<irbits::%s, %d, %s>(this, handler);" % (
            _OPERATION[m.group(1)], _BITS[m.group(2)], "true" if m.group(3) == "Ib" else "false")
    return None
