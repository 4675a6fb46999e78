"""The far-pointer loads LES, LDS, LSS, LFS and LGS, BOUND, LAR, VERR, VERW and ARPL."""

import re

HEADER = "irConstructor/Sx86-autogen/X86VoskIRDelegateProtection.h"

SEGMENTS = ["Les", "Lcs", "Lss", "Lds", "Lfs", "Lgs"]
_FAR = re.compile(r"^ir(L[esdfg]s)_G([wd])Mp$")
_FIXED = {
    "irBound_GwMa": "irprotection::checkBounds(this, handler, 16);",
    "irBound_GdMa": "irprotection::checkBounds(this, handler, 32);",
    "irLar_GwEw": "irprotection::loadAccessRights(this, handler, 2);",
    "irLar_GdEw": "irprotection::loadAccessRights(this, handler, 1);",
    "irVerr": "irprotection::verifySegment(this, handler, 0);",
    "irVerw": "irprotection::verifySegment(this, handler, 1);",
    "irArpl": "irprotection::adjustRequestedPrivilege(this, handler);",
}


def body(method, operand_class):
    m = _FAR.match(method)
    if m:
        return "irprotection::loadFarPointer(this, handler, %d, %d);" % (
            SEGMENTS.index(m.group(1)), 16 if m.group(2) == "w" else 32)
    return _FIXED.get(method)
