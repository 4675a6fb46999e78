"""Building blocks for the probe's case tables: the probe's fixed addresses, the flag
bits, boundary values, and encoders for the operand forms the tables cover."""

import random

DATA = 0x25000000          # the data page; the page after it is never mapped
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

BOUNDARY = (0, 1, 0x7F, 0x80, 0xFF, 0x7FFF, 0x8000, 0xFFFF, 0x7FFFFFFF, 0x80000000, 0xFFFFFFFF)


def seeded(name, count, bits=32):
    """`count` fixed-seed values of `bits` bits, the same on every run for this name."""
    rng = random.Random(name)
    return [rng.getrandbits(bits) for _ in range(count)]


def case(name, code, regs=None, flags=0, mem=(), window=MEMORY, mask=FLAGS, siginfo=""):
    """One case: `code` the instruction bytes; `regs` the registers it sets (the others get
    fixed filler values, ESP the default stack); `flags` the EFLAGS image (CF PF AF ZF SF OF
    DF); `mem` (address, size, value) stores made before; `window` the 32 bytes compared;
    `mask` the EFLAGS bits compared; `siginfo` "code", "addr" or "code addr": the siginfo
    fields compared when the case raises a signal."""
    return {"name": name, "code": list(code), "regs": dict(regs or {}), "flags": flags, "mem": list(mem),
            "window": window, "mask": mask, "siginfo": siginfo}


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
