"""SETcc, the prefetch hints and BSWAP."""

HEADER = "irConstructor/Sx86-autogen/ConditionalSetBuilders.h"

# The x86 condition numbers, the low nibble of 0F 90-9F.
_CONDITIONS = ["o", "no", "b", "ae", "e", "ne", "be", "a", "s", "ns", "p", "np", "l", "ge", "le", "g"]


def body(method, operand_class):
    for number, name in enumerate(_CONDITIONS):
        if method == "irSet" + name:
            return "irconditionalset::setOnCondition<%d>(this, handler);" % number
    if method in ("irPrefetcht0", "irPrefetcht1", "irPrefetcht2", "irPrefetchnta"):
        return "irconditionalset::prefetch(this, handler);"
    if method in ("irBswap_r32", "irBswap_ESP"):
        return "irconditionalset::byteSwap(this, handler);"
    return None
