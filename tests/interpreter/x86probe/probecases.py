"""Building blocks for the probe's case tables: the probe's fixed addresses, the flag
bits, boundary values, and encoders for the operand forms the tables cover."""

import random

DATA = 0x25000000          # the data page, mapped by the probe; no page beside it is mapped
PAGE = 0x1000
MEMORY = DATA + 0x100      # the default memory operand and window
STACK = DATA + 0x800       # the default ESP of a case
WINDOW_BYTES = 32

REGISTERS = ("eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi")
REG16 = ("ax", "cx", "dx", "bx", "sp", "bp", "si", "di")
REG8 = ("al", "cl", "dl", "bl", "ah", "ch", "dh", "bh")

CF, PF, AF, ZF, SF, DF, OF = 0x1, 0x4, 0x10, 0x40, 0x80, 0x400, 0x800
ARITH = CF | PF | AF | ZF | SF | OF   # the six arithmetic flags
FLAGS = ARITH | DF                    # every flag a case sets

# The settings an x87 case is compared under (the metadata's x87 field).
X87_80BIT = "80"             # 80-bit precision only
X87_DOUBLE_TOO = "80,64"     # also 64-bit-plus, the control, status and tag words only
X87_DOUBLE_VALUES = "80,64r"  # also 64-bit-plus, the registers too (their values are doubles)

BOUNDARY = (0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF)


def seeded(name, count, bits=32):
    """`count` fixed-seed values of `bits` bits, the same on every run for this name."""
    rng = random.Random(name)
    return [rng.getrandbits(bits) for _ in range(count)]


def case(name, code, regs=None, flags=0, mem=(), window=MEMORY, mask=FLAGS, siginfo="", ignore=(), setup=(),
         x87=None, x87_settings=X87_80BIT, mmx=None, xmm=None, mxcsr=0x1F80):
    """One case: `code` the instruction bytes; `regs` the registers it sets (the others get
    fixed filler values, ESP the default stack); `flags` the EFLAGS image (CF PF AF ZF SF OF
    DF); `mem` (address, size, value) stores made before; `window` the 32 bytes compared;
    `mask` the EFLAGS bits compared; `siginfo` "code", "addr" or "code addr": the siginfo
    fields compared when the case raises a signal; `ignore` (address, bits) pairs: bits of
    window dwords left out of the comparison; `setup` instructions (byte lists) run first,
    before the case touches memory, to put back state a case may leave behind; `x87` the
    108-byte x87 state image (x87_state) loaded by FRSTOR before the instruction, whose
    FNSAVE image after it is compared in the settings `x87_settings` (X87_80BIT,
    X87_DOUBLE_TOO: also under 64-bit-plus precision without the registers, X87_DOUBLE_VALUES:
    there with the registers, whose values are doubles); `mmx` eight 64-bit values loaded into
    MM0-MM7 by MOVQ before the instruction, stored by MOVQ after it (and compared), then EMMS;
    `xmm` eight 128-bit values loaded into XMM0-XMM7 by MOVUPS and `mxcsr` by LDMXCSR before
    the instruction, both stored by MOVUPS and STMXCSR after it (and compared)."""
    return {"name": name, "code": list(code), "regs": dict(regs or {}), "flags": flags, "mem": list(mem),
            "window": window, "mask": mask, "siginfo": siginfo, "ignore": list(ignore),
            "setup": [list(s) for s in setup], "x87": None if x87 is None else list(x87),
            "x87_settings": x87_settings, "mmx": None if mmx is None else list(mmx),
            "xmm": None if xmm is None else list(xmm), "mxcsr": mxcsr}


# ---- MMX state ----

MMX_REGISTERS = 8
MMX_STATE_BYTES = 8 * MMX_REGISTERS


def mem64(address, value):
    """The memory stores of a 64-bit value at `address`, as two doublewords."""
    return [(address, 4, value & 0xFFFFFFFF), (address + 4, 4, value >> 32)]


# ---- XMM state ----

XMM_REGISTERS = 8
XMM_STATE_BYTES = 16 * XMM_REGISTERS + 16  # the registers, then MXCSR in a slot of 16 bytes


# ---- x87 state ----

X87_STATE_BYTES = 108


def extended(value):
    """A Python float (or an (sign-and-exponent, significand) pair) as the 10 bytes of an
    80-bit register: the float is exact in 80 bits."""
    if isinstance(value, tuple):
        high, low = value
        return le(low, 8) + le(high, 2)
    import struct
    bits = struct.unpack("<Q", struct.pack("<d", value))[0]
    sign, exponent, fraction = bits >> 63, (bits >> 52) & 0x7FF, bits & ((1 << 52) - 1)
    if exponent == 0x7FF:
        high, low = (sign << 15) | 0x7FFF, (1 << 63) | (fraction << 11)
    elif exponent == 0 and fraction == 0:
        high, low = sign << 15, 0
    elif exponent == 0:
        length = fraction.bit_length()  # value = fraction * 2^-1074, normalised
        high, low = (sign << 15) | (15308 + length), fraction << (64 - length)
    else:
        high, low = (sign << 15) | (exponent - 1023 + 16383), (1 << 63) | (fraction << 11)
    return le(low, 8) + le(high, 2)


def _x87_tag(register_bytes):
    low, high = sum(b << (8 * i) for i, b in enumerate(register_bytes[:8])), register_bytes[8] | (register_bytes[9] << 8)
    exponent = high & 0x7FFF
    if exponent == 0 and low == 0:
        return 1  # zero
    if exponent == 0x7FFF or exponent == 0 or not low >> 63:
        return 2  # special
    return 0


def x87_state(stack=(), control=0x37F, status=0, top=None, empty=()):
    """The 108-byte FRSTOR image of a stack given from ST(0) down (values as for `extended`):
    TOP so that the last value sits in physical register 7 unless given, the listed ST
    indexes empty (their bytes still loaded), every other register empty and zero. The
    status word's TOP field is set from TOP; its other bits come from `status`."""
    top = (8 - len(stack)) & 7 if top is None else top
    registers = [extended(v) for v in stack] + [[0] * 10] * (8 - len(stack))
    tags = 0
    for p in range(8):
        i = (p - top) & 7
        tag = 3 if i >= len(stack) or i in empty else _x87_tag(registers[i])
        tags |= tag << (2 * p)
    image = le(control, 4) + le((status & ~0x3800) | (top << 11), 4) + le(tags, 4) + [0] * 16
    for r in registers:
        image += r
    return image


# Stack values as tables may spell them: "inf", "-inf", "-0", and "nan" for the indefinite value.
X87_SPELLED = {"inf": float("inf"), "-inf": float("-inf"), "-0": -0.0, "nan": (0xFFFF, 0xC000000000000000)}


def x87_case(stack=(), control=0x37F, status=0, doubles=False):
    """The x87 fields of a case, `case(..., **x87_case(...))`: the state of `x87_state` (values
    spelled as in X87_SPELLED too), compared under 64-bit-plus precision as well, registers
    included, when `doubles` says every result is a double."""
    image = x87_state([X87_SPELLED.get(v, v) if isinstance(v, str) else v for v in stack], control=control,
                      status=status)
    return {"x87": image, "x87_settings": X87_DOUBLE_VALUES if doubles else X87_80BIT}


def modrm(mod, reg, rm):
    return (mod << 6) | (reg << 3) | rm


def le(value, size):
    return [(value >> (8 * i)) & 0xFF for i in range(size)]


def memory_forms(reg, address=MEMORY):
    """The three memory encodings of one operand at `address` with ModRM.reg `reg`:
    (label, ModRM and following bytes, registers they need)."""
    return [
        ("[disp32]", [modrm(0, reg, 5)] + le(address, 4), {}),
        ("[ebx+disp8]", [modrm(1, reg, 3), 0x10], {"ebx": address - 0x10}),
        ("[esi+edi*4+disp32]", [modrm(2, reg, 4), 0xBE] + le(0x40, 4),
         {"esi": address - 0x40 - 4 * 0x8, "edi": 0x8}),
    ]


def register_form(reg, rm):
    return [modrm(3, reg, rm)]


def mask_of(size):
    return (1 << size) - 1


# ---- Operands placed in registers ----

def fill(name, index):
    """A fixed filler word for a register a case leaves to chance but that must keep its
    unused bits: different per name and index."""
    return seeded("%s:%d" % (name, index), 1)[0]


def put(regs, number, size, value, seed):
    """Puts `value` into general register `number` (x86 numbering of that size: AL, CL, DL,
    BL, AH, CH, DH, BH for bytes) keeping filler in the other bits; returns regs."""
    if size == 8 and number >= 4:
        name, shift = REGISTERS[number - 4], 8
    else:
        name, shift = REGISTERS[number], 0
    base = regs.get(name, fill(seed, number))
    regs[name] = (base & ~(mask_of(size) << shift) & 0xFFFFFFFF) | ((value & mask_of(size)) << shift)
    return regs


def size_prefix(size):
    return [0x66] if size == 16 else []


def byte_values(values):
    return sorted({v for v in values if v <= 0xFF})


def word_values(values):
    return sorted({v for v in values if v <= 0xFFFF})


def values_of(size):
    """The boundary values that fit `size` bits."""
    return [v for v in BOUNDARY if v <= mask_of(size)]


FLAG_IMAGES = (0, ARITH)  # every arithmetic flag clear, every one set


def alu_cases(mnemonic, ext, lock=True, flags_images=FLAG_IMAGES, sweep=True, mask=FLAGS):
    """Cases of a two-operand arithmetic or logic instruction with the classic encodings:
    opcodes 8*ext+0..5 and 80-83 /ext, at 8, 16 and 32 bits, register and memory forms,
    boundary value pairs, segment overrides, LOCK on memory forms and operands crossing
    into the unmapped page."""
    cases = []
    base = 8 * ext
    imm_size = {8: 1, 16: 2, 32: 4}

    def tag(*parts):
        return " ".join([mnemonic] + [str(p) for p in parts])

    # Boundary pairs, register to register (Ev,Gv form: ECX op= EDX).
    if sweep:
        for size in (8, 16, 32):
            opcode = base if size == 8 else base + 1
            values = values_of(size) + seeded(mnemonic + str(size), 3, size)
            for a in values:
                for b in values:
                    for flags in flags_images:
                        regs = put(put({}, 1, size, a, mnemonic), 2, size, b, mnemonic)
                        cases.append(case(tag("r%d" % size, "%x,%x" % (a, b), "f%x" % flags),
                                          size_prefix(size) + [opcode, register_form(2, 1)[0]], regs, flags,
                                          mask=mask))

    # Every encoding at every size, register and memory forms.
    for size in (8, 16, 32):
        wide = 0 if size == 8 else 1
        pairs = list(zip(seeded(tag("a", size), 2, size), seeded(tag("b", size), 2, size)))
        for number, (a, b) in enumerate(pairs):
            flags = flags_images[number % len(flags_images)]
            p = size_prefix(size)
            n = imm_size[size]
            # E,G and G,E with registers, high byte registers for 8 bits.
            dest, src = (5, 7) if size == 8 else (1, 2)  # CH, BH or ECX, EDX
            regs = put(put({}, dest, size, a, mnemonic), src, size, b, mnemonic)
            cases.append(case(tag("E,G", size, "reg"), p + [base + wide, modrm(3, src, dest)], regs, flags, mask=mask))
            cases.append(case(tag("G,E", size, "reg"), p + [base + 2 + wide, modrm(3, src, dest)], regs, flags,
                              mask=mask))
            # Accumulator with an immediate.
            regs = put({}, 0, size, a, mnemonic)
            cases.append(case(tag("acc,imm", size), p + [base + 4 + wide] + le(b, n), regs, flags, mask=mask))
            # Group forms with a register.
            regs = put({}, 1, size, a, mnemonic)
            group = [(0x80, b & 0xFF, 1)] if size == 8 else [(0x81, b, n), (0x83, b & 0xFF, 1)]
            if size == 8:
                group.append((0x82, b & 0xFF, 1))
            for opcode, imm, length in group:
                cases.append(case(tag("%02X" % opcode, size, "reg"), p + [opcode, modrm(3, ext, 1)] + le(imm, length),
                                  regs, flags, mask=mask))
            # Memory forms: E,G (the memory operand is the destination), G,E, group.
            src = 6 if size == 8 else 2  # DH or EDX, clear of the address registers
            for label, rm, need in memory_forms(src):
                regs = put(dict(need), src, size, b, mnemonic)
                mem = [(MEMORY, size // 8, a)]
                cases.append(case(tag("E,G", size, label), p + [base + wide] + rm, regs, flags, mem, mask=mask))
                cases.append(case(tag("G,E", size, label), p + [base + 2 + wide] + rm, regs, flags, mem, mask=mask))
            for label, rm, need in memory_forms(ext):
                mem = [(MEMORY, size // 8, a)]
                for opcode, imm, length in group:
                    cases.append(case(tag("%02X" % opcode, size, label), p + [opcode] + rm + le(imm, length),
                                      dict(need), flags, mem, mask=mask))

    # Segment overrides on a memory form, and the override after the size prefix.
    a, b = seeded(tag("segment"), 2)
    for prefix in (0x2E, 0x36, 0x3E, 0x26):
        for label, rm, need in memory_forms(2)[:2]:
            regs = put(dict(need), 2, 32, b, mnemonic)
            cases.append(case(tag("%02X" % prefix, label), [prefix, base + 1] + rm, regs, 0, [(MEMORY, 4, a)],
                              mask=mask))
            cases.append(case(tag("%02X 66" % prefix, label), [prefix, 0x66, base + 1] + rm, regs, ARITH,
                              [(MEMORY, 2, a & 0xFFFF)], mask=mask))

    # LOCK on the memory forms.
    if lock:
        for size in (8, 16, 32):
            wide = 0 if size == 8 else 1
            a, b = seeded(tag("lock", size), 2, size)
            p = size_prefix(size)
            for label, rm, need in memory_forms(2):
                regs = put(dict(need), 2, size, b, mnemonic)
                for flags in flags_images:
                    cases.append(case(tag("lock E,G", size, label, "f%x" % flags), [0xF0] + p + [base + wide] + rm,
                                      regs, flags, [(MEMORY, size // 8, a)], mask=mask))
            opcode = 0x80 if size == 8 else 0x81
            rm = [modrm(0, ext, 5)] + le(MEMORY, 4)
            cases.append(case(tag("lock group", size), p + [0xF0, opcode] + rm + le(b, imm_size[size]), {}, ARITH,
                              [(MEMORY, size // 8, a)], mask=mask))

    # Operands crossing into the unmapped page fault with nothing written.
    edge = DATA + PAGE - WINDOW_BYTES
    for size, offset in ((32, 2), (32, 3), (16, 1)):
        address = DATA + PAGE - offset
        wide = 0 if size == 8 else 1
        p = size_prefix(size)
        rm = [modrm(0, 2, 5)] + le(address, 4)
        regs = put({}, 2, size, 1, mnemonic)
        mem = [(address + i, 1, 0x81 + i) for i in range(offset)]
        for prefix in ([], [0xF0]) if lock else ([],):
            cases.append(case(tag("fault", size, "at -%d" % offset, "lock" if prefix else ""),
                              prefix + p + [base + wide] + rm, regs, ARITH, mem, window=edge,
                              mask=mask, siginfo="addr"))
        cases.append(case(tag("fault G,E", size, "at -%d" % offset), p + [base + 2 + wide] + rm, regs, 0,
                          mem, window=edge, mask=mask, siginfo="addr"))
    return cases


def unary_cases(mnemonic, ext, opcode8, opcode, short=None, lock=True, flags_images=FLAG_IMAGES, mask=FLAGS,
                values=None):
    """Cases of a one-operand instruction of a group (opcode8 /ext for bytes, opcode /ext
    for words and doublewords), with its one-byte register forms `short`+r when it has
    them: boundary values under each flag image, register and memory forms, segment
    overrides, LOCK on memory forms, operands crossing into the unmapped page."""
    cases = []

    def tag(*parts):
        return " ".join([mnemonic] + [str(p) for p in parts])

    for size in (8, 16, 32):
        p = size_prefix(size)
        op = opcode8 if size == 8 else opcode
        vals = (values or values_of(size)) + seeded(tag(size), 3, size)
        for value in vals:
            value &= mask_of(size)
            for flags in flags_images:
                for number in ((1, 7) if size == 8 else (1,)):  # CL and BH, or ECX
                    regs = put({}, number, size, value, mnemonic)
                    cases.append(case(tag("r%d" % size, number, "%x" % value, "f%x" % flags),
                                      p + [op, modrm(3, ext, number)], regs, flags, mask=mask))
                if short is not None and size != 8:
                    for number in range(8):
                        regs = put({}, number, size, value, mnemonic)
                        cases.append(case(tag("short r%d" % size, number, "%x" % value, "f%x" % flags),
                                          p + [short + number], regs, flags, mask=mask))
        for label, rm, need in memory_forms(ext):
            for value, flags in zip(vals[:4], flags_images * 2):
                cases.append(case(tag("m%d" % size, label, "%x" % value, "f%x" % flags), p + [op] + rm, dict(need),
                                  flags, [(MEMORY, size // 8, value & mask_of(size))], mask=mask))
                if lock:
                    cases.append(case(tag("lock m%d" % size, label, "%x" % value, "f%x" % flags),
                                      [0xF0] + p + [op] + rm, dict(need), flags,
                                      [(MEMORY, size // 8, value & mask_of(size))], mask=mask))
    for prefix in (0x2E, 0x36, 0x3E, 0x26):
        label, rm, need = memory_forms(ext)[1]
        cases.append(case(tag("%02X" % prefix, label), [prefix, opcode] + rm, dict(need), ARITH,
                          [(MEMORY, 4, 0x80000000)], mask=mask))
    edge = DATA + PAGE - WINDOW_BYTES
    for size, offset in ((32, 2), (32, 1), (16, 1)):
        address = DATA + PAGE - offset
        mem = [(address + i, 1, 0x81 + i) for i in range(offset)]
        rm = [modrm(0, ext, 5)] + le(address, 4)
        for prefix in ([], [0xF0]) if lock else ([],):
            cases.append(case(tag("fault", size, "at -%d" % offset, "lock" if prefix else ""),
                              prefix + size_prefix(size) + [opcode] + rm, {}, ARITH, mem, window=edge, mask=mask,
                              siginfo="addr"))
    return cases
