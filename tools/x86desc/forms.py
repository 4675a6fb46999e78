"""The form catalogue: what an instruction's operand codes mean, for every client.

Rows name their operands in opcode-map codes ("Ev,Gv", "AL,Ib", "Zv"). The catalogue parses
them once and answers, per operand size, what a decoder of any client needs: which
operand is the ModRM register-or-memory one and which the ModRM reg field, how many
immediate bytes follow and whether they are sign-extended, which registers are fixed,
how many bytes a port access moves and how wide every operand is.

Every answer depends on its arguments alone, and the generator asks the same ones again for
every row and binding, so each is worked out once and kept: the answers are shared, and no
caller changes them.
"""

from functools import lru_cache

from prefixes import SEGMENT_NUMBER

# Operand kinds.
RM = "RM"            # E: ModRM register or memory
MEM = "Mem"          # M: ModRM memory only
RMREG = "RmReg"      # R: ModRM rm field, register only
REG = "Reg"          # G: ModRM reg field, general register
SREG = "Sreg"        # S: ModRM reg field, segment register
CREG = "Creg"        # C: ModRM reg field, control register
DREG = "Dreg"        # D: ModRM reg field, debug register
IMM = "Imm"          # I: immediate
REL = "Rel"          # J: relative displacement
MOFFS = "Moffs"      # O: memory offset, as wide as the address size
FARPTR = "FarPtr"    # A: far pointer immediate
STRSRC = "StrSrc"    # X: DS:(E)SI
STRDST = "StrDst"    # Y: ES:(E)DI
OPREG = "OpReg"      # Z: general register from opcode bits 0-2
FIXREG = "FixReg"    # a named general register
FIXSEG = "FixSeg"    # a named segment register
ONE = "One"          # the constant 1 (shift count)
MMXREG = "MmxReg"    # P: ModRM reg field, MMX register
MMXRMREG = "MmxRmReg"  # N: ModRM rm field, MMX register only
MMXRM = "MmxRM"      # Q: ModRM MMX register or memory
XMMREG = "XmmReg"    # V: ModRM reg field, XMM register
XMMRMREG = "XmmRmReg"  # U: ModRM rm field, XMM register only
XMMRM = "XmmRM"      # W: ModRM XMM register or memory
X87REG = "X87Reg"    # STi: ModRM rm field, x87 stack register ST(i) only
X87TOP = "X87Top"    # ST0: the top of the x87 stack

KINDS = [RM, MEM, RMREG, REG, SREG, CREG, DREG, IMM, REL, MOFFS, FARPTR, STRSRC, STRDST, OPREG,
         FIXREG, FIXSEG, ONE, MMXREG, MMXRMREG, MMXRM, XMMREG, XMMRMREG, XMMRM, X87REG, X87TOP]
# The kinds of the ModRM rm field and of its reg field.
RM_FIELD_KINDS = {RM, MEM, RMREG, MMXRMREG, MMXRM, XMMRMREG, XMMRM, X87REG}
REG_FIELD_KINDS = {REG, SREG, CREG, DREG, MMXREG, XMMREG}
MODRM_KINDS = RM_FIELD_KINDS | REG_FIELD_KINDS
IMMEDIATE_KINDS = {IMM, REL, FARPTR}

ADDRESSING = {"E": RM, "M": MEM, "R": RMREG, "G": REG, "S": SREG, "C": CREG, "D": DREG, "I": IMM,
              "J": REL, "O": MOFFS, "A": FARPTR, "X": STRSRC, "Y": STRDST, "Z": OPREG,
              "N": MMXRMREG, "P": MMXREG, "Q": MMXRM, "U": XMMRMREG, "V": XMMREG, "W": XMMRM}

# The x87 operands: the stack registers by the escape's codes, and the memory sizes of the
# x87 rows (M32fp, M16int, M80bcd: float, integer and packed-decimal data of that many bits).
X87_REGISTERS = {"ST0": X87TOP, "STi": X87REG}
X87_MEMORY_SIZES = {"32fp": 32, "64fp": 64, "80fp": 80, "16int": 16, "32int": 32, "64int": 64, "80bcd": 80}

# Named registers: code -> (register number, bits; 0 bits = the operand size).
FIXED_REGISTERS = {"AL": (0, 8), "CL": (1, 8), "DL": (2, 8), "AH": (4, 8), "AX": (0, 16), "DX": (2, 16),
                   "eAX": (0, 0), "EAX": (0, 32), "SP": (4, 16), "ESP": (4, 32), "eSP": (4, 0)}
ACCUMULATOR = 0


class FormError(Exception):
    pass


def size_bits(letter, operand_size):
    """Width in bits of a size letter at operand size 16 or 32."""
    if letter == "b":
        return 8
    if letter == "w":
        return 16
    if letter == "d":
        return 32
    if letter == "q":
        return 64
    if letter in ("v", "z"):
        return operand_size
    if letter == "p":           # far pointer: offset then 16-bit selector
        return operand_size + 16
    if letter == "a":           # BOUND pair
        return operand_size * 2
    if letter in ("dq", "ps", "pd"):  # a whole XMM register: packed integers, singles, doubles
        return 128
    if letter == "ss":          # scalar single
        return 32
    if letter == "sd":          # scalar double
        return 64
    if letter == "s":           # descriptor-table image: 16-bit limit, 32-bit base
        return 48
    if letter in X87_MEMORY_SIZES:
        return X87_MEMORY_SIZES[letter]
    if letter == "":
        return 0
    raise FormError("size letter %r" % letter)


def parse_operand(code, operand_size):
    """One operand code -> dict(kind, bits, register, code)."""
    if code in FIXED_REGISTERS:
        number, bits = FIXED_REGISTERS[code]
        return {"code": code, "kind": FIXREG, "bits": bits or operand_size, "register": number}
    if code in SEGMENT_NUMBER:
        return {"code": code, "kind": FIXSEG, "bits": 16, "register": SEGMENT_NUMBER[code]}
    if code == "1":
        return {"code": code, "kind": ONE, "bits": 8, "register": -1}
    if code in X87_REGISTERS:
        return {"code": code, "kind": X87_REGISTERS[code], "bits": 80, "register": -1}
    letter, size = code[0], code[1:]
    if letter not in ADDRESSING:
        raise FormError("operand code %r" % code)
    kind = ADDRESSING[letter]
    bits = size_bits(size, operand_size)
    if kind in (CREG, DREG):
        bits = 32
    return {"code": code, "kind": kind, "bits": bits, "register": -1}


@lru_cache(maxsize=None)
def codes(forms):
    return tuple(c for c in forms.split(",") if c) if forms else ()


@lru_cache(maxsize=None)
def sized(forms):
    """True when the form's width follows the operand size (v, z, eAX or a far pointer)."""
    return any(c in ("eAX", "eSP") or (c[0] in ADDRESSING and c[1:] in ("v", "z", "p", "a")) for c in codes(forms))


@lru_cache(maxsize=None)
def describe(forms, operand_size, port=False):
    """The facts of one form at one operand size (16 or 32)."""
    operands = [parse_operand(c, operand_size) for c in codes(forms)]
    rm = [i for i, o in enumerate(operands) if o["kind"] in RM_FIELD_KINDS]
    reg = [i for i, o in enumerate(operands) if o["kind"] in REG_FIELD_KINDS]
    if len(rm) > 1 or len(reg) > 1:
        raise FormError("form %r has two ModRM operands of one field" % forms)
    immediate_bytes = 0
    sign_extended = False
    widest = max([o["bits"] for o in operands if o["kind"] not in IMMEDIATE_KINDS] + [0])
    for o in operands:
        if o["kind"] == IMM:
            immediate_bytes += o["bits"] // 8
            # An 8-bit immediate with a wider operand beside it is sign-extended to it.
            if o["bits"] == 8 and widest > 8 and not port:
                sign_extended = True
        elif o["kind"] == REL:
            immediate_bytes += o["bits"] // 8
            sign_extended = True
        elif o["kind"] == FARPTR:
            immediate_bytes += o["bits"] // 8
    fixed = [(o["register"], o["bits"]) for o in operands if o["kind"] == FIXREG]
    segments = [o["register"] for o in operands if o["kind"] == FIXSEG]
    data = [o["bits"] for o in operands if o["kind"] == FIXREG and o["register"] == ACCUMULATOR]
    port_bytes = 0
    if port:
        # IN and OUT: the accumulator operand is the data; the immediate or DX the port.
        port_bytes = max(data) // 8 if data else 0
    return {
        "forms": forms,
        "operandSize": operand_size,
        "operands": operands,
        "modRM": bool(rm or reg),
        "rmOperand": rm[0] if rm else -1,
        "regOperand": reg[0] if reg else -1,
        "immediateBytes": immediate_bytes,
        "immediateSignExtended": sign_extended,
        "moffs": any(o["kind"] == MOFFS for o in operands),
        "fixedRegisters": fixed,
        "segments": segments,
        "portBytes": port_bytes,
    }


def max_trailing_bytes(form, address_size_bits, modrm_read):
    """Most bytes the form can still take after its opcode: ModRM, SIB, displacement,
    immediates and moffs. With the ModRM byte already read (group rows) it is not counted."""
    n = 0
    if form["modRM"]:
        n += 0 if modrm_read else 1
        n += 1 + 4 if address_size_bits == 32 else 2
    if form["moffs"]:
        n += address_size_bits // 8
    return n + form["immediateBytes"]


class Catalogue:
    """Every distinct (forms, operand size, port) a row uses, numbered in order of first use."""

    def __init__(self):
        self.entries = []
        self.index = {}

    def add(self, forms, operand_size, port=False):
        key = (forms, operand_size, port)
        if key not in self.index:
            self.index[key] = len(self.entries)
            self.entries.append(describe(forms, operand_size, port))
        return self.index[key]


def row_sizes(row):
    """Operand sizes a row is decoded at: (without 66, with 66) in the 16-bit-code block."""
    if sized(row["forms"]) or row.get("pair", False):
        return (16, 32)
    return (16,)


@lru_cache(maxsize=None)
def resolve_form(forms, size):
    """Opcode-map codes joined, v and z resolved to w (size 16) or d (size 32)."""
    parts = []
    for code in codes(forms):
        if code == "Zv":
            code = "r16" if size == 16 else "r32"
        elif code == "Zb":
            code = "r8"
        elif code == "Zd":
            code = "r32"
        elif code == "eAX":
            code = "AX" if size == 16 else "EAX"
        elif code == "eSP":
            code = "SP" if size == 16 else "ESP"
        elif code[-1:] in ("v", "z") and code[0] in ADDRESSING:
            code = code[:-1] + ("w" if size == 16 else "d")
        parts.append(code)
    return "".join(parts)


def by_size(value, size, default=None):
    """A row field given once or per operand size ({16: ..., 32: ...}, either may be left out)."""
    if isinstance(value, dict):
        return value.get(size, default)
    return value


def class_form(row, size):
    """The form key that names a row's operand class at one operand size: the row form, or
    the row's `classForm` where it departs from it."""
    return by_size(row.get("classForm", {}), size, row_form(row, size))


def row_form(row, size):
    """The form of a row at one operand size. A row decoded at both sizes whose codes read
    the same at both (a far pointer, CMPXCHG8B Mq, LEAVE) takes the size as a suffix:
    Ap_o16, Mq_o32, o16."""
    form = resolve_form(row["forms"], size)
    if len(row_sizes(row)) == 2 and resolve_form(row["forms"], 16) == resolve_form(row["forms"], 32):
        form = (form + "_" if form else "") + "o%d" % size
    return form
