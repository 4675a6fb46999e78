"""Rows of the description: client-neutral facts about each per-opcode slot.

A row names its slot, mnemonic, operand forms in opcode-map codes, whether LOCK may
reach it and whether prefixes select an `_unusual` twin. Families are told once and
expanded by rules: the ALU block 00-3F by opcode bits, the sixteen conditions,
register-in-opcode runs and groups by ModRM.reg.

Besides these a row may carry:
- `register`: the register named by the opcode (register runs) or planted for the form;
- `registers`: the (source, destination) pair of a two-register form;
- `port`: an IN or OUT form, whose accumulator operand is the data moved;
- `irPortByte`: the IR handler takes the port byte after the builder returns (E4-E7);
- `pair`: the row is decoded at both operand sizes although its operand codes read the same
  at both (CMPXCHG8B, LEAVE); its forms then take the size as `_o16`/`_o32`;
- `bare`: the method is named by the mnemonic alone (`interMov`, `interInt`, `interSete`);
- `method`, `classForm`: the method or the class's form key where they depart from the
  rules, one value or one per operand size ({16: ..., 32: ...});
- `irMethod`: the IR builder where it departs from the interpreter's method for the IR alone.

The x87 escapes D8 to DF are told by one rule of their own (`x87_escape`): memory rows by
ModRM.reg, register rows by ModRM byte, each with the method it calls.
"""

import slotmap
from slotmap import group_first_slot

ALU_OPERATIONS = ["Add", "Or", "Adc", "Sbb", "And", "Sub", "Xor", "Cmp"]
# Opcode bits 0-2 of the ALU block: the operand forms and whether LOCK may reach them.
ALU_FORMS = [("Eb,Gb", True), ("Ev,Gv", True), ("Gb,Eb", False), ("Gv,Ev", False),
             ("AL,Ib", False), ("eAX,Iz", False)]
# Forms of the ALU block with a ModRM operand have _unusual twins; the accumulator forms not.
ALU_VARIANT_FORMS = 4
CONDITIONS = ["O", "NO", "B", "AE", "E", "NE", "BE", "A", "S", "NS", "P", "NP", "L", "GE", "LE", "G"]
# The registers of a register-in-opcode run other than the stack pointer, which has forms
# of its own.
NOT_STACK_POINTER = [0, 1, 2, 3, 5, 6, 7]
ALL_REGISTERS = list(range(8))
SHIFT_OPERATIONS = ["Rol", "Ror", "Rcl", "Rcr", "Shl", "Shr", None, "Sar"]


def row(slot, mnemonic, forms, lock=False, variant=False, **extra):
    r = {"slot": slot, "mnemonic": mnemonic, "forms": forms, "lock": lock, "variant": variant}
    r.update(extra)
    return r


def alu_family(operation, form_indexes):
    """ALU rows of one operation: slot = operation * 8 + form index."""
    op = ALU_OPERATIONS.index(operation)
    rows = []
    for index in form_indexes:
        forms, lockable = ALU_FORMS[index]
        rows.append(row(op * 8 + index, operation, forms,
                        lock=lockable and operation != "Cmp", variant=index < ALU_VARIANT_FORMS))
    return rows


def condition_family(first_slot, mnemonic, forms, conditions=CONDITIONS, **extra):
    """One row per condition code: slot = first slot + condition number."""
    return [row(first_slot + CONDITIONS.index(c), mnemonic + c.lower(), forms, **extra)
            for c in conditions]


def register_run(first_slot, mnemonic, forms, registers, lock=False, variant=False, **extra):
    """Register-in-opcode rows: slot = first slot + register number (opcode bits 0-2)."""
    return [row(first_slot + r, mnemonic, forms, lock, variant, register=r, **extra) for r in registers]


def group_rows(group, rows_by_reg):
    """Rows of a group reached by ModRM.reg: slot = first slot of the group + reg. Each value
    is (mnemonic, forms, lock, variant) with an optional dict of further fields."""
    first = group_first_slot(group)
    rows = []
    for reg, fields in rows_by_reg.items():
        mnemonic, forms, lock, variant = fields[:4]
        extra = fields[4] if len(fields) > 4 else {}
        rows.append(row(first + reg, mnemonic, forms, lock, variant, **extra))
    return rows


def operation_group(group, operations, forms, lockable_regs):
    """A group whose ModRM.reg picks the operation of one form (80-83, C0-D3); None marks a
    blank reg. Every row has an _unusual twin."""
    return group_rows(group, {reg: (op, forms, reg in lockable_regs, True)
                              for reg, op in enumerate(operations) if op is not None})


def one_byte_rows():
    rows = []
    for operation in ALU_OPERATIONS:
        rows += alu_family(operation, range(len(ALU_FORMS)))
    for slot, mnemonic, segment in [(0x06, "Push", "ES"), (0x07, "Pop", "ES"), (0x0E, "Push", "CS"),
                                    (0x16, "Push", "SS"), (0x17, "Pop", "SS"), (0x1E, "Push", "DS"),
                                    (0x1F, "Pop", "DS")]:
        rows.append(row(slot, mnemonic, segment))
    for slot, mnemonic in [(0x27, "Daa"), (0x2F, "Das"), (0x37, "Aaa"), (0x3F, "Aas")]:
        rows.append(row(slot, mnemonic, ""))
    for first, mnemonic, lockable in [(0x40, "Inc", True), (0x48, "Dec", True), (0x50, "Push", False),
                                      (0x58, "Pop", False)]:
        rows += register_run(first, mnemonic, "Zv", NOT_STACK_POINTER, lock=lockable, variant=lockable)
        rows.append(row(first + 4, mnemonic, "eSP", lock=lockable, variant=lockable))
    rows += [
        row(0x60, "Pusha", ""),
        row(0x61, "Popa", ""),
        row(0x62, "Bound", "Gv,Ma", variant=True),
        row(0x63, "Arpl", "Ew,Gw", variant=True, bare=True),
        row(0x68, "Push", "Iz"),
        row(0x69, "Imul", "Gv,Ev,Iz", variant=True),
        row(0x6A, "Push", "Ib"),
        row(0x6B, "Imul", "Gv,Ev,Ib", variant=True),
        row(0x6C, "Ins", "Yb,DX", variant=True),
        row(0x6D, "Ins", "Yz,DX", variant=True),
        row(0x6E, "Outs", "DX,Xb", variant=True),
        row(0x6F, "Outs", "DX,Xz", variant=True),
    ]
    rows += condition_family(0x70, "J", "Jb", variant=True)
    rows += [
        row(0x84, "Test", "Eb,Gb", variant=True),
        row(0x85, "Test", "Ev,Gv", variant=True),
        row(0x86, "Xchg", "Eb,Gb", lock=True, variant=True),
        row(0x87, "Xchg", "Ev,Gv", lock=True, variant=True),
        row(0x88, "Mov", "Eb,Gb", variant=True, bare=True),
        row(0x89, "Mov", "Ev,Gv", variant=True),
        row(0x8A, "Mov", "Gb,Eb", variant=True, bare=True),
        row(0x8B, "Mov", "Gv,Ev", variant=True),
        # One method for both operand sizes; the class writes a register destination whole.
        row(0x8C, "Mov", "Ev,Sw", variant=True, method="interMov_EvSw"),
        # LEA takes the classes of Gv,Ev.
        row(0x8D, "Lea", "Gv,M", variant=True, classForm={16: "GwEw", 32: "GdEd"}),
        row(0x8E, "Mov", "Sw,Ew", variant=True),
        # 8F does not look at ModRM.reg: every reg value is POP Ev.
        row(0x8F, "Pop", "Ev", variant=True),
        row(0x90, "Nop", "", variant=True),
    ]
    rows += register_run(0x90, "Xchg", "Zv,eAX", range(1, 8))  # 91-97
    rows += [
        row(0x98, "Cbw", "eAX", method={16: "interCbw", 32: "interCwde"}),
        row(0x99, "Cwd", "eAX", method={16: "interCwd", 32: "interCdq"}),
        row(0x9A, "Callf", "Ap"),
        row(0x9B, "Fwait", ""),
        row(0x9C, "Pushf", ""),
        row(0x9D, "Popf", ""),
        row(0x9E, "Sahf", "AH", bare=True),
        row(0x9F, "Lahf", "AH", bare=True),
        row(0xA0, "Mov", "AL,Ob", variant=True, bare=True),
        row(0xA1, "Mov", "eAX,Ov", variant=True, bare=True),
        row(0xA2, "Mov", "Ob,AL", variant=True, bare=True),
        row(0xA3, "Mov", "Ov,eAX", variant=True, bare=True),
        row(0xA4, "Movs", "Yb,Xb", variant=True),
        row(0xA5, "Movs", "Yv,Xv", variant=True),
        row(0xA6, "Cmps", "Xb,Yb", variant=True),
        row(0xA7, "Cmps", "Xv,Yv", variant=True),
        row(0xA8, "Test", "AL,Ib"),
        row(0xA9, "Test", "eAX,Iz"),
        row(0xAA, "Stos", "Yb,AL", variant=True),
        row(0xAB, "Stos", "Yv,eAX", variant=True),
        row(0xAC, "Lods", "AL,Xb", variant=True),
        row(0xAD, "Lods", "eAX,Xv", variant=True),
        row(0xAE, "Scas", "AL,Yb", variant=True),
        row(0xAF, "Scas", "eAX,Yv", variant=True),
    ]
    rows += register_run(0xB0, "Mov", "Zb,Ib", ALL_REGISTERS, bare=True)
    rows += register_run(0xB8, "Mov", "Zv,Iv", ALL_REGISTERS, bare=True)
    rows += [
        row(0xC2, "Ret", "Iw"),
        row(0xC3, "Ret", "", variant=True),
        row(0xC4, "Les", "Gv,Mp", variant=True),
        row(0xC5, "Lds", "Gv,Mp", variant=True),
        # C6 and C7 do not look at ModRM.reg either.
        row(0xC6, "Mov", "Eb,Ib", variant=True, bare=True),
        row(0xC7, "Mov", "Ev,Iz", variant=True, bare=True),
        row(0xC8, "Enter", "Iw,Ib", bare=True),
        # 16-bit LEAVE copies EBP's view into ESP's through the two-register class.
        row(0xC9, "Leave", "", pair=True, classForm={16: "r16AX", 32: "o32"}, registers=(5, 4)),
        row(0xCA, "Retf", "Iw"),
        row(0xCB, "Retf", ""),
        row(0xCC, "Int3", ""),
        row(0xCD, "Int", "Ib", bare=True),
        row(0xCE, "Into", ""),
        row(0xCF, "Iret", ""),
        row(0xD4, "Aam", "Ib", bare=True),
        row(0xD5, "Aad", "Ib", bare=True),
        # D6 is SALC on every IA-32 processor.
        row(0xD6, "Salc", "AL", bare=True),
        row(0xD7, "Xlat", "", variant=True),
        row(0xE0, "Loopne", "Jb", bare=True),
        row(0xE1, "Loope", "Jb", bare=True),
        row(0xE2, "Loop", "Jb", bare=True),
        row(0xE3, "Jcxz", "Jb", variant=True, bare=True),
        row(0xE4, "In", "AL,Ib", port=True, irPortByte=True),
        row(0xE5, "In", "eAX,Ib", port=True, irPortByte=True),
        row(0xE6, "Out", "Ib,AL", port=True, irPortByte=True),
        row(0xE7, "Out", "Ib,eAX", port=True, irPortByte=True),
        row(0xE8, "Call", "Jz"),
        row(0xE9, "Jmp", "Jz"),
        row(0xEA, "Jmpf", "Ap"),
        row(0xEB, "Jmp", "Jb"),
        row(0xEC, "In", "AL,DX", port=True),
        row(0xED, "In", "eAX,DX", port=True, registers=(2, 0)),
        row(0xEE, "Out", "DX,AL", port=True),
        row(0xEF, "Out", "DX,eAX", port=True, registers=(0, 2)),
        # F1 is INT1 (ICEBP).
        row(0xF1, "Int1", ""),
        row(0xF4, "Hlt", ""),
        row(0xF5, "Cmc", ""),
    ]
    for slot, mnemonic in zip(range(0xF8, 0xFE), ["Clc", "Stc", "Cli", "Sti", "Cld", "Std"]):
        rows.append(row(slot, mnemonic, ""))
    return rows


def two_byte_rows():
    """Direct rows of the 0F section carried out by the interpreter (the MMX and SSE rows are
    not among them). 0F 19 to 0F 1E are the hint NOPs every IA-32 processor since the P6 runs
    like 0F 1F: ENDBR32 (F3 0F 1E FB) opens every function built with branch protection."""
    t = 256
    rows = [
        # LAR and LSL Gd,Ew take the class of Gd,Ed.
        row(t + 0x02, "Lar", "Gv,Ew", variant=True, classForm={32: "GdEd"}),
        row(t + 0x03, "Lsl", "Gv,Ew", variant=True, classForm={32: "GdEd"}),
        row(t + 0x06, "Clts", ""),
        row(t + 0x08, "Invd", ""),
        row(t + 0x09, "Wbinvd", ""),
        row(t + 0x0B, "Ud2", ""),
    ]
    rows += [row(t + b, "Nop", "Ev", variant=True) for b in range(0x19, 0x20)]
    for b, mnemonic in zip(range(0x30, 0x36), ["Wrmsr", "Rdtsc", "Rdmsr", "Rdpmc", "Sysenter", "Sysexit"]):
        rows.append(row(t + b, mnemonic, ""))
    rows += condition_family(t + 0x40, "Cmov", "Gv,Ev", variant=True)
    rows += condition_family(t + 0x80, "J", "Jz", variant=True)
    rows += condition_family(t + 0x90, "Set", "Eb", variant=True, bare=True)
    rows += [
        row(t + 0xA0, "Push", "FS"),
        row(t + 0xA1, "Pop", "FS"),
        row(t + 0xA2, "Cpuid", ""),
        row(t + 0xA3, "Bt", "Ev,Gv", variant=True),
        row(t + 0xA4, "Shld", "Ev,Gv,Ib", variant=True),
        row(t + 0xA5, "Shld", "Ev,Gv,CL", variant=True),
        row(t + 0xA8, "Push", "GS"),
        row(t + 0xA9, "Pop", "GS"),
        row(t + 0xAA, "Rsm", ""),
        row(t + 0xAB, "Bts", "Ev,Gv", lock=True, variant=True),
        row(t + 0xAC, "Shrd", "Ev,Gv,Ib", variant=True),
        row(t + 0xAD, "Shrd", "Ev,Gv,CL", variant=True),
        row(t + 0xAF, "Imul", "Gv,Ev", variant=True),
        row(t + 0xB0, "Cmpxchg", "Eb,Gb", lock=True, variant=True),
        row(t + 0xB1, "Cmpxchg", "Ev,Gv", lock=True, variant=True),
        row(t + 0xB2, "Lss", "Gv,Mp", variant=True),
        row(t + 0xB3, "Btr", "Ev,Gv", lock=True, variant=True),
        row(t + 0xB4, "Lfs", "Gv,Mp", variant=True),
        row(t + 0xB5, "Lgs", "Gv,Mp", variant=True),
        row(t + 0xB6, "Movzx", "Gv,Eb", variant=True),
        # MOVZX and MOVSX Gv,Ew: one method and class serve both operand sizes.
        row(t + 0xB7, "Movzx", "Gv,Ew", variant=True, method="interMovzx_GvEw", classForm="GvEw"),
        row(t + 0xBB, "Btc", "Ev,Gv", lock=True, variant=True),
        row(t + 0xBC, "Bsf", "Gv,Ev", variant=True),
        row(t + 0xBD, "Bsr", "Gv,Ev", variant=True),
        row(t + 0xBE, "Movsx", "Gv,Eb", variant=True),
        row(t + 0xBF, "Movsx", "Gv,Ew", variant=True, method="interMovsx_GvEw", classForm="GvEw"),
        row(t + 0xC0, "Xadd", "Eb,Gb", lock=True, variant=True),
        row(t + 0xC1, "Xadd", "Ev,Gv", lock=True, variant=True),
        # 0F C7 is a direct row: every ModRM.reg value is CMPXCHG8B.
        row(t + 0xC7, "Cmpxchg8b", "Mq", lock=True, variant=True, pair=True),
    ]
    rows += register_run(t + 0xC8, "Bswap", "Zd", NOT_STACK_POINTER)
    rows.append(row(t + 0xCC, "Bswap", "ESP"))
    return rows


def integer_group_rows():
    rows = []
    for group, forms in [("80", "Eb,Ib"), ("81", "Ev,Iz"), ("82", "Eb,Ib"), ("83", "Ev,Ib")]:
        rows += operation_group(group, ALU_OPERATIONS, forms, range(0, 7))
    for group, forms in [("C0", "Eb,Ib"), ("C1", "Ev,Ib"), ("D0", "Eb,1"), ("D1", "Ev,1"), ("D2", "Eb,CL"),
                         ("D3", "Ev,CL")]:
        rows += operation_group(group, SHIFT_OPERATIONS, forms, [])
    for group, size in [("F6", "b"), ("F7", "v")]:
        e = "E" + size
        rows += group_rows(group, {
            0: ("Test", e + (",Ib" if size == "b" else ",Iz"), False, True),
            2: ("Not", e, True, True),
            3: ("Neg", e, True, True),
            4: ("Mul", e, False, True),
            5: ("Imul", e, False, True),
            # DIV and IDIV: one method for every size; the class tells the size.
            6: ("Div", e, False, True, {"bare": True}),
            7: ("Idiv", e, False, True, {"bare": True}),
        })
    rows += group_rows("FE", {0: ("Inc", "Eb", True, True), 1: ("Dec", "Eb", True, True)})
    rows += group_rows("FF", {
        0: ("Inc", "Ev", True, True),
        1: ("Dec", "Ev", True, True),
        2: ("Call", "Ev", False, True),
        3: ("Callf", "Mp", False, True),
        4: ("Jmp", "Ev", False, True),
        5: ("Jmpf", "Mp", False, True),
        6: ("Push", "Ev", False, True),
    })
    rows += operation_group("0FBA", [None, None, None, None, "Bt", "Bts", "Btr", "Btc"], "Ev,Ib", [5, 6, 7])
    return rows


# Mandatory-prefix rows of the 0F section. A chooser row names, per mandatory prefix (66,
# F2, F3 or None for no prefix), the body it calls: (method, class form key, forms). The
# forms are the opcode-map codes of the class form key (VdqWdq: Vdq,Wdq) unless given.
MMX_INTEGER_ROWS = {
    0x60: "Punpcklbw", 0x61: "Punpcklwd", 0x62: "Punpckldq", 0x63: "Packsswb", 0x64: "Pcmpgtb",
    0x65: "Pcmpgtw", 0x66: "Pcmpgtd", 0x67: "Packuswb", 0x68: "Punpckhbw", 0x69: "Punpckhwd",
    0x6A: "Punpckhdq", 0x6B: "Packssdw", 0x74: "Pcmpeqb", 0x75: "Pcmpeqw", 0x76: "Pcmpeqd",
    0xD1: "Psrlw", 0xD2: "Psrld", 0xD3: "Psrlq", 0xD4: "Paddq", 0xD5: "Pmullw", 0xD8: "Psubusb",
    0xD9: "Psubusw", 0xDA: "Pminub", 0xDB: "Pand", 0xDC: "Paddusb", 0xDD: "Paddusw", 0xDE: "Pmaxub",
    0xDF: "Pandn", 0xE0: "Pavgb", 0xE1: "Psraw", 0xE2: "Psrad", 0xE3: "Pavgw", 0xE4: "Pmulhuw",
    0xE5: "Pmulhw", 0xE8: "Psubsb", 0xE9: "Psubsw", 0xEA: "Pminsw", 0xEB: "Por", 0xEC: "Paddsb",
    0xED: "Paddsw", 0xEE: "Pmaxsw", 0xEF: "Pxor", 0xF1: "Psllw", 0xF2: "Pslld", 0xF3: "Psllq",
    0xF4: "Pmuludq", 0xF5: "Pmaddwd", 0xF6: "Psadbw", 0xF8: "Psubb", 0xF9: "Psubw", 0xFA: "Psubd",
    0xFB: "Psubq", 0xFC: "Paddb", 0xFD: "Paddw", 0xFE: "Paddd",
}
PACKED_PAIR_ROWS = {0x14: "Unpckl", 0x15: "Unpckh", 0x54: "And", 0x55: "Andn", 0x56: "Or", 0x57: "Xor",
                    0xC6: "Shuf"}
ARITHMETIC_ROWS = {0x51: "Sqrt", 0x58: "Add", 0x59: "Mul", 0x5C: "Sub", 0x5D: "Min", 0x5E: "Div",
                   0x5F: "Max", 0xC2: "Cmp"}


def simd_forms(class_form):
    """The opcode-map codes of an MMX or SSE class form key: VdqWdqIb -> Vdq,Wdq,Ib."""
    special = {"Comiss": "Vss,Wss", "Comisd": "Vsd,Wsd", "": ""}
    if class_form in special:
        return special[class_form]
    codes = []
    for ch in class_form:
        if ch.isupper():
            codes.append(ch)
        else:
            codes[-1] += ch
    return ",".join(codes)


def _b(method, class_form, forms=None):
    """A body: (method, class form key, opcode-map codes)."""
    return ("inter" + method, class_form, forms if forms is not None else simd_forms(class_form))


OTHER_CHOOSER_ROWS = {
    0x10: {None: _b("Movups_VpsWps", "VdqWdq"), "66": _b("Movupd_VpdWpd", "VdqWdq"),
           "F2": _b("Movsd_VsdWsd", "VsdWsd"), "F3": _b("Movss_VssWss", "VssWss")},
    0x11: {None: _b("Movups_WpsVps", "WdqVdq"), "66": _b("Movupd_WpdVpd", "WdqVdq"),
           "F2": _b("Movsd_WsdVsd", "WsdVsd"), "F3": _b("Movss_WssVss", "WssVss")},
    0x12: {None: _b("Movlps_VqMq", "VqMq"), "66": _b("Movlpd_VqMq", "VqMq")},
    0x13: {None: _b("Movlps_MqVq", "MqVq"), "66": _b("Movlpd_MqVq", "MqVq")},
    0x16: {None: _b("Movhps_VqMq", "VqMq"), "66": _b("Movhpd_VqMq", "VqMq")},
    0x17: {None: _b("Movhps_MqVq", "MqVq"), "66": _b("Movhpd_MqVq", "MqVq")},
    0x28: {None: _b("Movaps_VpsWps", "VdqWdq"), "66": _b("Movapd_VpdWpd", "VdqWdq")},
    0x29: {None: _b("Movaps_WpsVps", "WdqVdq"), "66": _b("Movapd_WpdVpd", "WdqVdq")},
    0x2A: {None: _b("Cvtpi2ps", "VpsQq"), "66": _b("Cvtpi2pd", "VpsQq"),
           "F2": _b("Cvtsi2sd", "VdEd"), "F3": _b("Cvtsi2ss", "VdEd")},
    0x2B: {None: _b("Movntps", "MdqVdq"), "66": _b("Movntpd", "MdqVdq")},
    0x2C: {None: _b("Cvttps2pi", "PqWps"), "66": _b("Cvttpd2pi", "PqWpd"),
           "F2": _b("Cvttsd2si", "GdWsd"), "F3": _b("Cvttss2si", "GdWss")},
    0x2D: {None: _b("Cvtps2pi", "PqWps"), "66": _b("Cvtpd2pi", "PqWpd"),
           "F2": _b("Cvtsd2si", "GdWsd"), "F3": _b("Cvtss2si", "GdWss")},
    0x2E: {None: _b("Ucomiss", "Comiss"), "66": _b("Ucomisd", "Comisd")},
    0x2F: {None: _b("Comiss", "Comiss"), "66": _b("Comisd", "Comisd")},
    0x50: {None: _b("Movmskps", "GdUdq"), "66": _b("Movmskpd", "GdUdq")},
    0x52: {None: _b("Rsqrtps", "VdqWdq"), "F3": _b("Rsqrtss", "VssWss")},
    0x53: {None: _b("Rcpps", "VdqWdq"), "F3": _b("Rcpss", "VssWss")},
    0x5A: {None: _b("Cvtps2pd", "VdqWdq"), "66": _b("Cvtpd2ps", "VdqWdq"),
           "F2": _b("Cvtsd2ss", "VsdWsd"), "F3": _b("Cvtss2sd", "VssWss")},
    0x5B: {None: _b("Cvtdq2ps", "VdqWdq"), "66": _b("Cvtps2dq", "VdqWdq"), "F3": _b("Cvttps2dq", "VdqWdq")},
    0x6E: {None: _b("Movd_PdEd", "PdEd"), "66": _b("Movd_VdEd", "VdEd")},
    0x6F: {None: _b("Movq_PqQq", "PqQq"), "66": _b("Movdqa_VdqWdq", "VdqWdq"),
           "F3": _b("Movdqu_VdqWdq", "VdqWdq")},
    0x70: {None: _b("Pshufw", "PqQq", "Pq,Qq,Ib"), "66": _b("Pshufd", "VdqWdq", "Vdq,Wdq,Ib"),
           "F2": _b("Pshuflw", "VdqWdq", "Vdq,Wdq,Ib"), "F3": _b("Pshufhw", "VdqWdq", "Vdq,Wdq,Ib")},
    0x7E: {None: _b("Movd_EdPd", "EdPd"), "66": _b("Movd_EdVd", "EdVd"), "F3": _b("Movq_VqWq", "VsdWsd")},
    0x7F: {None: _b("Movq_QqPq", "QqPq"), "66": _b("Movdqa_WdqVdq", "WdqVdq"),
           "F3": _b("Movdqu_WdqVdq", "WdqVdq")},
    0xC4: {None: _b("Pinsrw_PqEwIb", "PqEwIb"), "66": _b("Pinsrw_VdqEwIb", "VdqEwIb")},
    0xC5: {None: _b("Pextrw_GdNqIb", "GdNqIb"), "66": _b("Pextrw_GdUdqIb", "GdUdqIb")},
    0xD6: {"66": _b("Movq_WqVq", "WsdVsd"), "F2": _b("Movdq2q", "PqUq"), "F3": _b("Movq2dq", "VdqNq")},
    0xD7: {None: _b("Pmovmskb_GdNq", "GdNq"), "66": _b("Pmovmskb_GdUdq", "GdUdq")},
    0xE6: {"66": _b("Cvttpd2dq", "VdqWdq"), "F2": _b("Cvtpd2dq", "VdqWdq"), "F3": _b("Cvtdq2pd", "VdqWdq")},
    0xE7: {None: _b("Movntq", "MqPq"), "66": _b("Movntdq", "MdqVdq")},
    0xF7: {None: _b("Maskmovq", "PqNq"), "66": _b("Maskmovdqu", "VdqUdq")},
}
# The order in which a chooser takes a prefix as the mandatory one; None: no prefix left.
CHOOSER_ORDER = ["66", "F2", "F3", None]


def chooser_bodies():
    """Every chooser row: second opcode byte -> {prefix: (method, class form key, forms)}."""
    rows = {}
    for b, name in MMX_INTEGER_ROWS.items():
        rows[b] = {None: _b(name + "_PqQq", "PqQq"), "66": _b(name + "_VdqWdq", "VdqWdq")}
    for b, name in PACKED_PAIR_ROWS.items():
        rows[b] = {None: _b(name + "ps", "VdqWdq"), "66": _b(name + "pd", "VdqWdq")}
    for b, name in ARITHMETIC_ROWS.items():
        rows[b] = {None: _b(name + "ps", "VdqWdq"), "66": _b(name + "pd", "VdqWdq"),
                   "F2": _b(name + "sd", "VsdWsd"), "F3": _b(name + "ss", "VssWss")}
    # The shuffles and compares take an immediate after the ModRM operand.
    for b in (0xC2, 0xC6):
        rows[b] = {p: (m, c, f + ",Ib") for p, (m, c, f) in rows[b].items()}
    rows.update(OTHER_CHOOSER_ROWS)
    return rows


def body_row(slot, prefix, method, class_form, forms):
    return row(slot, method[len("inter"):], forms, variant=True, method=method, classForm=class_form,
               prefix=prefix)


def simd_rows():
    """The 101 chooser rows and the four direct rows of the MMX and SSE opcodes after 0F.
    A chooser row carries its bodies in `bodies`, in chooser order; the row's own forms
    and method are those of its no-prefix body (or its first)."""
    t = 256
    rows = []
    for b, bodies in sorted(chooser_bodies().items()):
        ordered = [body_row(t + b, p, *bodies[p]) for p in CHOOSER_ORDER if p in bodies]
        first = ordered[-1] if None in bodies else ordered[0]
        r = dict(first)
        del r["prefix"]
        r["bodies"] = ordered
        rows.append(r)
    rows += [
        row(t + 0x6C, "Punpcklqdq", "Vdq,Wdq", variant=True, method="interPunpcklqdq", classForm="VdqWdq"),
        row(t + 0x6D, "Punpckhqdq", "Vdq,Wdq", variant=True, method="interPunpckhqdq", classForm="VdqWdq"),
        row(t + 0x77, "Emms", ""),
        row(t + 0xC3, "Movnti", "Md,Gd", variant=True, method="interMovnti", classForm="GdMa"),
    ]
    return rows


def system_group_rows():
    """The groups 0F 00, 0F 01, 0F 18 and 0F 20 to 0F 23. A row with a v operand takes the
    32-bit class and method with 66 in 16-bit code."""
    store = {"classForm": {16: "MwRw", 32: "MwRd"}}
    rows = group_rows("0F00", {
        0: ("Sldt", "Ev", False, True, store),
        1: ("Str", "Ev", False, True, store),
        2: ("Lldt", "Ew", False, True, {"bare": True}),
        3: ("Ltr", "Ew", False, True, {"bare": True}),
        4: ("Verr", "Ew", False, True, {"bare": True}),
        5: ("Verw", "Ew", False, True, {"bare": True}),
    })
    rows += group_rows("0F01", {
        0: ("Sgdt", "Ms", False, True, {"pair": True}),
        1: ("Sidt", "Ms", False, True, {"pair": True}),
        2: ("Lgdt", "Ms", False, True, {"pair": True}),
        3: ("Lidt", "Ms", False, True, {"pair": True}),
        4: ("Smsw", "Ev", False, True, dict(store, method={16: "interSmsw_Ew_o16", 32: "interSmsw_Ew_o32"})),
        6: ("Lmsw", "Ew", False, True, {"bare": True}),
        7: ("Invlpg", "Mb", False, False, {"bare": True}),
    })
    rows += group_rows("0F18", {reg: (name, "Mb", False, True, {"bare": True})
                                for reg, name in enumerate(["Prefetchnta", "Prefetcht0", "Prefetcht1", "Prefetcht2"])})
    for group, forms, method, regs in [("0F20", "Rd,Cd", "RdCRn", [0, 2, 3, 4]), ("0F21", "Rd,Dd", "RdDRn", range(8)),
                                       ("0F22", "Cd,Rd", "CRnRd", [0, 2, 3, 4]), ("0F23", "Dd,Rd", "DRnRd", range(8))]:
        rows += group_rows(group, {reg: ("Mov", forms, False, False, {"method": "interMov_" + method,
                                                                      "classForm": method})
                                   for reg in regs})
    return rows


SHIFT_IMMEDIATE_ROWS = {
    "0F71": {2: "Psrlw", 4: "Psraw", 6: "Psllw"},
    "0F72": {2: "Psrld", 4: "Psrad", 6: "Pslld"},
    "0F73": {2: "Psrlq", 6: "Psllq"},
}
AE_ROWS = [("Fxsave", "M", "M", True), ("Fxrstor", "M", "M", True), ("Ldmxcsr", "Md", "MdSrc", True),
           ("Stmxcsr", "Md", "MdDst", True), None, ("Lfence", "", "", False), ("Mfence", "", "", False)]
# ModRM.reg of the 0F AE rows with a memory form only and with a register form only.
AE_MEMORY_ONLY = (0, 1, 2, 3)
AE_REGISTER_ONLY = (5, 6)
# The IR decoder decodes the MXCSR operand before the builder, into this descriptor alone
# (the source of LDMXCSR, the destination of STMXCSR), in the memory and the register rows.
AE_IR_DESCRIPTOR = {"Ldmxcsr": 1, "Stmxcsr": 0}


def ae_ir_fields(name):
    return {"irPredecode": AE_IR_DESCRIPTOR[name]} if name in AE_IR_DESCRIPTOR else {}


def simd_group_rows():
    """The shifts by an immediate (0F 71 to 0F 73, without and with 66) and the state and
    fence group 0F AE (memory rows by reg, register rows by ModRM byte)."""
    rows = []
    for group, by_reg in SHIFT_IMMEDIATE_ROWS.items():
        first = slotmap.group_first_slot(group)
        for reg, name in by_reg.items():
            rows.append(row(first + reg, name, "Nq,Ib", variant=True, method="inter%s_NqIb" % name,
                            classForm="NqIb"))
            rows.append(row(first + 8 + reg, name, "Udq,Ib", variant=True, method="inter%s_UdqIb" % name,
                            classForm="UdqIb"))
    first = slotmap.group_first_slot("0F73")
    for reg, name in [(3, "Psrldq"), (7, "Pslldq")]:
        rows.append(row(first + 8 + reg, name, "Udq,Ib", variant=True, method="inter" + name, classForm="UdqIb"))
    # 0F AE: the state instructions and CLFLUSH take memory only, the fences a register only
    # (slotmap.invalid_slots holds the other forms).
    first = slotmap.group_first_slot("0FAE")
    for reg, fields in enumerate(AE_ROWS + [("Clflush", "Mb", "Mb", True)]):
        if fields is None or reg in AE_REGISTER_ONLY:
            continue
        name, forms, class_form, variant = fields
        rows.append(row(first + reg, name, forms, variant=variant, bare=True, classForm=class_form,
                        **ae_ir_fields(name)))
    for reg, fields in enumerate(AE_ROWS + [("Sfence", "", "", False)]):
        if fields is None or reg in AE_MEMORY_ONLY:
            continue
        name, forms, class_form, variant = fields
        for rm in range(8):
            rows.append(row(first + 8 + reg * 8 + rm, name, forms, variant=variant, bare=True, classForm=class_form,
                            **ae_ir_fields(name)))
    return rows


# The x87 escapes. A memory row: ModRM.reg -> (mnemonic, forms, method); a register row
# block: (first ModRM byte, count, mnemonic, forms, method), covering `count` consecutive
# ModRM bytes (i = ModRM & 7 for a block of eight). The operand codes are the escape's own:
# ST0 and STi the stack registers, M32fp ... M80bcd the memory sizes, M the environment and
# state images, Mw a control or status word, AX the status word's register.
X87_MEMORY_ROWS = {
    "D9": {0: ("Fld", "M32fp", "interFld_mem"), 2: ("Fst", "M32fp", "interFst"),
           3: ("Fstp", "M32fp", "interFstp"), 4: ("Fldenv", "M", "interFldenv"),
           5: ("Fldcw", "Mw", "interFldcw"), 6: ("Fnstenv", "M", "interFstenv"),
           7: ("Fnstcw", "Mw", "interFstcw")},
    "DB": {0: ("Fild", "M32int", "interFld_mem"), 2: ("Fist", "M32int", "interFist"),
           3: ("Fistp", "M32int", "interFistp"), 5: ("Fld", "M80fp", "interFld_mem"),
           7: ("Fstp", "M80fp", "interFstp")},
    "DD": {0: ("Fld", "M64fp", "interFld_mem"), 2: ("Fst", "M64fp", "interFst"),
           3: ("Fstp", "M64fp", "interFstp"), 4: ("Frstor", "M", "interFrstor"),
           6: ("Fnsave", "M", "interFsave"), 7: ("Fnstsw", "Mw", "interFstsw")},
    "DF": {0: ("Fild", "M16int", "interFld_mem"), 2: ("Fist", "M16int", "interFist"),
           3: ("Fistp", "M16int", "interFistp"), 4: ("Fbld", "M80bcd", "interFbld"),
           5: ("Fild", "M64int", "interFild"), 6: ("Fbstp", "M80bcd", "interFbstp"),
           7: ("Fistp", "M64int", "interFistp")},
}
# The arithmetic escapes D8, DA, DC and DE: ModRM.reg picks the operation of every memory
# form, the escape the operand (32-bit or 64-bit float, 32-bit or 16-bit integer).
X87_ARITHMETIC = [("add", "interFadd"), ("mul", "interFmul"), ("com", "interFcom"), ("comp", "interFcomp"),
                  ("sub", "interFsub"), ("subr", "interFsubr"), ("div", "interFdiv"), ("divr", "interFdivr")]
for _escape, _prefix, _forms in (("D8", "F", "M32fp"), ("DA", "Fi", "M32int"), ("DC", "F", "M64fp"),
                                 ("DE", "Fi", "M16int")):
    X87_MEMORY_ROWS[_escape] = {reg: (_prefix + name, _forms, method)
                                for reg, (name, method) in enumerate(X87_ARITHMETIC)}
# FLDCW reads its word in the override segment itself: it has no twin.
X87_MEMORY_WITHOUT_TWIN = {("D9", 5)}
X87_ONE_OPERAND = ["F2xm1", "Fyl2x", "Fptan", "Fpatan", "Fxtract", "Fprem1", "Fdecstp", "Fincstp", "Fprem",
                   "Fyl2xp1", "Fsqrt", "Fsincos", "Frndint", "Fscale", "Fsin", "Fcos"]
X87_REGISTER_ROWS = {
    "D9": [(0xC0, 8, "Fld", "STi", "interFld_STi"), (0xC8, 8, "Fxch", "STi", "interFxch"),
           (0xD0, 1, "Fnop", "", "interFnop"), (0xE0, 1, "Fchs", "", "interFchs"), (0xE1, 1, "Fabs", "", "interFabs"),
           (0xE4, 1, "Ftst", "", "interFtst"), (0xE5, 1, "Fxam", "", "interFxam")]
    + [(0xE8 + k, 1, name, "", "inter" + name)
       for k, name in enumerate(["Fld1", "Fldl2t", "Fldl2e", "Fldpi", "Fldlg2", "Fldln2", "Fldz"])]
    + [(0xF0 + k, 1, name, "", "inter" + name) for k, name in enumerate(X87_ONE_OPERAND)],
    "DB": [(0xC0, 8, "Fcmovnb", "ST0,STi", "interFcmovnb"), (0xC8, 8, "Fcmovne", "ST0,STi", "interFcmovne"),
           (0xD0, 8, "Fcmovnbe", "ST0,STi", "interFcmovnbe"), (0xD8, 8, "Fcmovnu", "ST0,STi", "interFcmovnu"),
           (0xE2, 1, "Fnclex", "", "interFclex"), (0xE3, 1, "Fninit", "", "interFinit"),
           (0xE8, 8, "Fucomi", "ST0,STi", "interFucomi"), (0xF0, 8, "Fcomi", "ST0,STi", "interFcomi")],
    "DD": [(0xC0, 8, "Ffree", "STi", "interFfree"), (0xD0, 8, "Fst", "STi,ST0", "interFst"),
           (0xD8, 8, "Fstp", "STi,ST0", "interFstp"), (0xE0, 8, "Fucom", "STi", "interFucom"),
           (0xE8, 8, "Fucomp", "STi", "interFucomp")],
    # DF C0-C7, blank in the published map, is FFREEP ST(i) on every processor since the 287.
    "DF": [(0xC0, 8, "Ffreep", "STi", "interFfreep"), (0xE0, 1, "Fnstsw", "AX", "interFstsw"),
           (0xE8, 8, "Fucomip", "ST0,STi", "interFucomip"), (0xF0, 8, "Fcomip", "ST0,STi", "interFcomip")],
}
# D8 keeps ST(0) as the destination; DC and DE write ST(i). The DC register forms call the
# method of their ModRM.reg, as D8 does, although their published mnemonics name the
# reverse operation (DC E0 is FSUBR ST(i),ST(0) and computes ST(0) - ST(i)); the DE ones
# call the popping method of their mnemonic.
X87_REGISTER_ROWS["D8"] = [(0xC0 + 8 * reg, 8, "F" + name, "STi" if name in ("com", "comp") else "ST0,STi", method)
                           for reg, (name, method) in enumerate(X87_ARITHMETIC)]
X87_REGISTER_ROWS["DA"] = [(0xC0, 8, "Fcmovb", "ST0,STi", "interFcmovb"), (0xC8, 8, "Fcmove", "ST0,STi", "interFcmove"),
                           (0xD0, 8, "Fcmovbe", "ST0,STi", "interFcmovbe"),
                           (0xD8, 8, "Fcmovu", "ST0,STi", "interFcmovu"), (0xE9, 1, "Fucompp", "", "interFucompp")]
X87_REGISTER_ROWS["DC"] = [(0xC0, 8, "Fadd", "STi,ST0", "interFadd"), (0xC8, 8, "Fmul", "STi,ST0", "interFmul"),
                           (0xE0, 8, "Fsubr", "STi,ST0", "interFsub"), (0xE8, 8, "Fsub", "STi,ST0", "interFsubr"),
                           (0xF0, 8, "Fdivr", "STi,ST0", "interFdiv"), (0xF8, 8, "Fdiv", "STi,ST0", "interFdivr")]
X87_REGISTER_ROWS["DE"] = [(0xC0, 8, "Faddp", "STi,ST0", "interFaddp"), (0xC8, 8, "Fmulp", "STi,ST0", "interFmulp"),
                           (0xD9, 1, "Fcompp", "", "interFcompp"),
                           (0xE0, 8, "Fsubrp", "STi,ST0", "interFsubrp"), (0xE8, 8, "Fsubp", "STi,ST0", "interFsubp"),
                           (0xF0, 8, "Fdivrp", "STi,ST0", "interFdivrp"), (0xF8, 8, "Fdivp", "STi,ST0", "interFdivp")]
# The register rows whose prefixed form calls a twin: FNOP and FNSTSW AX.
X87_REGISTER_TWINS = {("D9", 0xD0), ("DF", 0xE0)}


def x87_escape(escape, memory_rows, register_rows, memory_without_twin=(), register_twins=()):
    """The rows of one x87 escape. A memory row sits at the group's slot of its ModRM.reg and
    has an _unusual twin unless listed in `memory_without_twin`; a register row sits at the
    slot of its ModRM byte (first slot + 8 + ModRM - C0) and has a twin only when listed in
    `register_twins`. No row accepts LOCK; none depends on the operand size."""
    first = group_first_slot(escape)
    rows = []
    for reg, (mnemonic, forms, method) in sorted(memory_rows.items()):
        rows.append(row(first + reg, mnemonic, forms, variant=(escape, reg) not in memory_without_twin,
                        method=method))
    for modrm, count, mnemonic, forms, method in register_rows:
        for m in range(modrm, modrm + count):
            rows.append(row(first + 8 + m - 0xC0, mnemonic, forms, variant=(escape, m) in register_twins,
                            method=method))
    return rows


def x87_rows():
    rows = []
    for escape in sorted(X87_MEMORY_ROWS):
        rows += x87_escape(escape, X87_MEMORY_ROWS[escape], X87_REGISTER_ROWS[escape], X87_MEMORY_WITHOUT_TWIN,
                           X87_REGISTER_TWINS)
    return rows


def entered_rows():
    """The rows carried so far; every other per-opcode slot is a placeholder."""
    return (one_byte_rows() + two_byte_rows() + integer_group_rows() + simd_rows() + system_group_rows()
            + simd_group_rows() + x87_rows())
