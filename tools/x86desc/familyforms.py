"""The forms of the integer families, for every client: per family, mnemonic by mnemonic,
which operand a form writes (its destination kind) and how wide its operands are.

Forms are the row forms of forms.row_form (v and z resolved). Destination kinds:

  EG           the ModRM register-or-memory operand, the reg field the source
  GE           the reg field, the register-or-memory operand the source
  EI           the register-or-memory operand, an immediate the source
  ACCUMULATOR  AL, AX or EAX, an immediate the source
  REGISTER     the register in the opcode
  E            the register-or-memory operand alone
  STRING       the string operands (E)SI and (E)DI

The interpreter's handler families (families/) and the IR builders read the same tables.
"""

import re

EG, GE, EI, ACCUMULATOR, REGISTER, E, STRING = "EG", "GE", "EI", "ACCUMULATOR", "REGISTER", "E", "STRING"

# ADD, ADC, SUB, SBB and CMP; AND, OR and XOR take the same forms, TEST those without GE.
BINARY = {
    "EbGb": (EG, 8), "EwGw": (EG, 16), "EdGd": (EG, 32),
    "GbEb": (GE, 8), "GwEw": (GE, 16), "GdEd": (GE, 32),
    "EbIb": (EI, 8), "EwIw": (EI, 16), "EdId": (EI, 32),
    "EwIb": (EI, 16), "EdIb": (EI, 32),
    "ALIb": (ACCUMULATOR, 8), "AXIw": (ACCUMULATOR, 16), "EAXId": (ACCUMULATOR, 32),
}
# INC and DEC; SP and ESP are the register forms of register 4.
REGISTER_FORMS = {"r16": (REGISTER, 16), "r32": (REGISTER, 32), "SP": (REGISTER, 16), "ESP": (REGISTER, 32)}
UNARY = {"Eb": (E, 8), "Ew": (E, 16), "Ed": (E, 32)}


def strings(byte, word, doubleword):
    return {byte: (STRING, 8), word: (STRING, 16), doubleword: (STRING, 32)}


FAMILIES = {
    "additive": {mnemonic: BINARY for mnemonic in ("Add", "Adc", "Sub", "Sbb", "Cmp")},
    "logic": dict({mnemonic: BINARY for mnemonic in ("And", "Or", "Xor")},
                  Test={form: shape for form, shape in BINARY.items() if shape[0] != GE}, Not=UNARY),
    "increment": {"Inc": dict(REGISTER_FORMS, **UNARY), "Dec": dict(REGISTER_FORMS, **UNARY), "Neg": UNARY},
    "strings": {"Movs": strings("YbXb", "YwXw", "YdXd"), "Cmps": strings("XbYb", "XwYw", "XdYd"),
                "Stos": strings("YbAL", "YwAX", "YdEAX"), "Lods": strings("ALXb", "AXXw", "EAXXd"),
                "Scas": strings("ALYb", "AXYw", "EAXYd")},
}


# MUL, IMUL, DIV and IDIV, named without the client's prefix and twin suffix.
_MULTIPLY_SIZES = {"b": 8, "w": 16, "d": 32}
_MULTIPLY_NAMES = [
    (re.compile(r"^(Mul|Imul)_E([bwd])$"), ACCUMULATOR),
    (re.compile(r"^Imul_G([wd])E[wd]$"), GE),
    (re.compile(r"^Imul_G([wd])E[wd]I([bwd])$"), EI),
    (re.compile(r"^(Div|Idiv)$"), E),
]


def multiply_shape(name):
    """(destination kind, signed, operand bits, immediate bits) of a multiply or divide name:
    ACCUMULATOR for MUL and IMUL r/m, GE for IMUL r,r/m, EI for IMUL r,r/m,imm, E for DIV and
    IDIV (whose operand bits, 0 here, come with the operand); or None."""
    for pattern, kind in _MULTIPLY_NAMES:
        match = pattern.match(name)
        if not match:
            continue
        groups = match.groups()
        if kind == ACCUMULATOR:
            return kind, groups[0] == "Imul", _MULTIPLY_SIZES[groups[1]], 0
        if kind == E:
            return kind, groups[0] == "Idiv", 0, 0
        return kind, True, _MULTIPLY_SIZES[groups[0]], _MULTIPLY_SIZES[groups[1]] if kind == EI else 0
    return None


# The multiply shapes as both clients' templates name them.
MULTIPLY_FORMS = {ACCUMULATOR: "MULTIPLY_ACCUMULATOR", GE: "MULTIPLY_REGISTER", EI: "MULTIPLY_IMMEDIATE"}


def cpp_bool(value):
    return "true" if value else "false"


def shape(family, mnemonic, form):
    """(destination kind, operand bits) of a form of a family's mnemonic, or None."""
    return FAMILIES[family].get(mnemonic, {}).get(form)


def family_of(mnemonic):
    for name, mnemonics in FAMILIES.items():
        if mnemonic in mnemonics:
            return name
    return None
