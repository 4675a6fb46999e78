"""XCHG, XADD, CMPXCHG and CMPXCHG8B."""

import re

HEADER = "irConstructor/Sx86-autogen/ExchangeBuilders.h"

_PAIR = re.compile(r"^ir(Xchg|Xadd|Cmpxchg)_E([bwd])G[bwd]$")
_BITS = {"b": 8, "w": 16, "d": 32}
_TEMPLATE = {"Xchg": "exchange", "Xadd": "exchangeAdd", "Cmpxchg": "compareExchange"}
_FIXED = {
    "irXchg_r32EAX": "irexchange::exchangeWithAccumulator(this, handler);",
    "irXchg_r16AX": "irexchange::exchangeWithAccumulator(this, handler);",
    "irCmpxchg8b_Mq_o16": "irexchange::compareExchange8(this, handler);",
    "irCmpxchg8b_Mq_o32": "irexchange::compareExchange8(this, handler);",
}


def body(method, operand_class):
    m = _PAIR.match(method)
    if m:
        return "irexchange::%s<%d>(this, handler);" % (_TEMPLATE[m.group(1)], _BITS[m.group(2)])
    return _FIXED.get(method)
