"""Rows of the PowerPC instruction description: one encoding row per host instruction, and the
access attributes of the instructions that touch memory.

An encoding row names the mnemonic, the instruction form (forms.py), the primary and extended
opcodes, the Rc and OE bits, and its operands: the fields in the order the assembler writes
them ("D(RA)" is a displacement and its base register). A row may fix fields (an extended
mnemonic such as mflr is mfspr with SPR 8) and copy one operand into a second field (mr is
or with RB = RS). Emitters fill the fields: nothing else keeps a second table of PowerPC
encodings, and every row is written out as assembler text to be held against the assembler.

The access attributes, by mnemonic, say what an instruction that touches memory does: the
kind (load, store, reserving load, conditional store, string and multiple-word transfers),
the width in bytes (of one unit for the string and multiple-word forms), whether the bytes
are reversed, the address rule and the register data the access moves. The fault inspector
and the store interpreter read them.

Address rules: RA_OR_ZERO is (RA|0) plus the displacement or (RB); RA_UPDATED is (RA) plus
the same, and RA takes the effective address afterwards (the update forms). The
displacement is D in the D form and D with its two low bits cleared in the DS form; the
extended opcode of a DS row is its two-bit sub-opcode. RA_OR_ZERO_QUADWORD is (RA|0) plus
(RB) with the four low bits of the sum cleared (the whole-vector accesses, which never
cross a quadword).

Data: GPR (a general register, zero-extended on loads), GPR_SIGNED (sign-extended loads),
FPR_DOUBLE, FPR_SINGLE (a single converted to or from the register's double), FPR_WORD
(the register's low word, sign-extended on loads) and VR (a whole vector register).

Samples: the access rows are written out with RT/RS 3, RA 4 and RB 5 (a displacement of
5 << 11 in the D and DS forms); a load whose register range may not hold RA (lmw, lswi) is
written with RT 30 instead, in a block of its own. The encoding rows are written out with the
sample values of their fields (forms.py), a row's own samples overriding them.
"""

LOAD, STORE, LOAD_RESERVE, STORE_CONDITIONAL = "Load", "Store", "LoadReserve", "StoreConditional"
LOAD_STRING, STORE_STRING, LOAD_MULTIPLE, STORE_MULTIPLE = "LoadString", "StoreString", "LoadMultiple", "StoreMultiple"

RA_OR_ZERO, RA_UPDATED, RA_OR_ZERO_QUADWORD = "RAOrZero", "RAUpdated", "RAOrZeroQuadword"

GPR, GPR_SIGNED, FPR_DOUBLE, FPR_SINGLE, FPR_WORD, VR = "Gpr", "GprSigned", "FprDouble", "FprSingle", "FprWord", "Vr"


def encoding(mnemonic, form, primary, extended=0, operands=(), fixed=None, copies=None, rc=False, oe=False,
             sample=None, machine=None, instruction=None, repeat=32):
    """machine: the assembler's machine for the sample where the default one would write the
    mnemonic as another instruction (mftb is mfspr 268 on later machines) or knows it only
    on an older processor (the segment registers, dcba, mcrxr).

    instruction: the instruction the row encodes, whose operation the decoder calls for it;
    the row's own mnemonic unless it is an extended mnemonic (li is addi), a record form
    (add. is add) or an overflow form (addo is add) of another instruction. The decoder's
    entries of an instruction are those its rows reach (an overflow row adds the entries with
    OE set, a record row of a vector compare those with Rc set).

    repeat: in the A and VA forms, how many values of the C slot (FRC, vC) from 0 up the
    instruction's table holds it under: fre only at FRC 0, vsldoi under its SH field and the
    two values of the bit above it that the table gives it."""
    return {"mnemonic": mnemonic, "form": form, "primary": primary, "extended": extended,
            "operands": list(operands), "fixed": dict(fixed or {}), "copies": dict(copies or {}),
            "rc": rc, "oe": oe, "sample": dict(sample or {}), "machine": machine,
            "instruction": instruction or mnemonic, "repeat": repeat}


def x(mnemonic, extended, operands, primary=31, **rest):
    return encoding(mnemonic, "X", primary, extended, operands, **rest)


def xo(mnemonic, extended, operands=("RT", "RA", "RB"), **rest):
    return encoding(mnemonic, "XO", 31, extended, operands, **rest)


def d(mnemonic, primary, operands, **rest):
    return encoding(mnemonic, "D", primary, 0, operands, **rest)


def xl(mnemonic, extended, operands, **rest):
    return encoding(mnemonic, "XL", 19, extended, operands, **rest)


def a_form(mnemonic, primary, extended, operands, **rest):
    return encoding(mnemonic, "A", primary, extended, operands, **rest)


def vx(mnemonic, extended, operands=("VRT", "VRA", "VRB"), **rest):
    return encoding(mnemonic, "VX", 4, extended, operands, **rest)


def va(mnemonic, extended, operands=("VRT", "VRA", "VRB", "VRC"), **rest):
    return encoding(mnemonic, "VA", 4, extended, operands, **rest)


MEMORY = "D(RA)"
# Register-range rows: the first register must leave room for RA (sampled as 4).
HIGH_RANGE = {"RT": 30, "RS": 30}


def integer_rows():
    rows = [
        d("addi", 14, ("RT", "RA", "SI")), d("addis", 15, ("RT", "RA", "SI")),
        d("addic", 12, ("RT", "RA", "SI")), d("addic.", 13, ("RT", "RA", "SI")),
        d("subfic", 8, ("RT", "RA", "SI")), d("mulli", 7, ("RT", "RA", "SI")),
        d("li", 14, ("RT", "SI"), fixed={"RA": 0}, instruction="addi"), d("lis", 15, ("RT", "SI"), fixed={"RA": 0}, instruction="addis"),
        d("ori", 24, ("RA", "RS", "UI")), d("oris", 25, ("RA", "RS", "UI")),
        d("xori", 26, ("RA", "RS", "UI")), d("xoris", 27, ("RA", "RS", "UI")),
        d("andi.", 28, ("RA", "RS", "UI")), d("andis.", 29, ("RA", "RS", "UI")),
        d("nop", 24, (), fixed={"RA": 0, "RS": 0, "UI": 0}, instruction="ori"),
        d("cmpi", 11, ("BF", "L", "RA", "SI")), d("cmpli", 10, ("BF", "L", "RA", "UI")),
        x("cmp", 0, ("BF", "L", "RA", "RB")), x("cmpl", 32, ("BF", "L", "RA", "RB")),
    ]
    for name, size in (("w", 0), ("d", 1)):
        rows += [d("cmp%si" % name, 11, ("BF", "RA", "SI"), fixed={"L": size}, instruction="cmpi"),
                 d("cmpl%si" % name, 10, ("BF", "RA", "UI"), fixed={"L": size}, instruction="cmpli"),
                 x("cmp" + name, 0, ("BF", "RA", "RB"), fixed={"L": size}, instruction="cmp"),
                 x("cmpl" + name, 32, ("BF", "RA", "RB"), fixed={"L": size}, instruction="cmpl")]
    for name, code in (("add", 266), ("addc", 10), ("adde", 138), ("subf", 40), ("subfc", 8), ("subfe", 136),
                       ("mullw", 235), ("mulhw", 75), ("mulhwu", 11), ("divw", 491), ("divwu", 459),
                       ("mulld", 233), ("mulhd", 73), ("mulhdu", 9), ("divd", 489), ("divdu", 457)):
        rows.append(xo(name, code))
    for name, code in (("neg", 104), ("addze", 202), ("addme", 234), ("subfze", 200), ("subfme", 232)):
        rows.append(xo(name, code, ("RT", "RA")))
    # The overflow forms: an operation of their own for the doubleword multiply and divide,
    # the OE entries of their instruction for the rest (the high multiplies have none).
    for name, code in (("mulld", 233), ("divdu", 457), ("divd", 489)):
        rows.append(xo(name + "o", code, oe=True))
    for name, code in (("addc", 10), ("adde", 138), ("subf", 40), ("subfc", 8), ("subfe", 136), ("mullw", 235),
                       ("divw", 491), ("divwu", 459)):
        rows.append(xo(name + "o", code, oe=True, instruction=name))
    for name, code in (("neg", 104), ("addze", 202), ("addme", 234), ("subfze", 200), ("subfme", 232)):
        rows.append(xo(name + "o", code, ("RT", "RA"), oe=True, instruction=name))
    rows += [xo("add.", 266, rc=True, instruction="add"), xo("addo", 266, oe=True, instruction="add"),
             xo("mulldo.", 233, rc=True, oe=True, instruction="mulldo")]
    for name, code in (("and", 28), ("or", 444), ("xor", 316), ("nor", 124), ("andc", 60), ("orc", 412),
                       ("nand", 476), ("eqv", 284), ("slw", 24), ("srw", 536), ("sraw", 792), ("sld", 27),
                       ("srd", 539), ("srad", 794)):
        rows.append(x(name, code, ("RA", "RS", "RB")))
    rows += [x("and.", 28, ("RA", "RS", "RB"), rc=True, instruction="and"), x("srawi", 824, ("RA", "RS", "SH")),
             x("srawi.", 824, ("RA", "RS", "SH"), rc=True, instruction="srawi"), x("popcntb", 122, ("RA", "RS")),
             x("mr", 444, ("RA", "RS"), copies={"RB": "RS"}, instruction="or"),
             x("not", 124, ("RA", "RS"), copies={"RB": "RS"}, instruction="nor")]
    for name, code in (("extsb", 954), ("extsh", 922), ("extsw", 986), ("cntlzw", 26), ("cntlzd", 58)):
        rows.append(x(name, code, ("RA", "RS")))
    rows += [
        encoding("sradi", "XS", 31, 413, ("RA", "RS", "SH6")),
        encoding("rlwinm", "M", 21, 0, ("RA", "RS", "SH", "MB", "ME")),
        encoding("rlwinm.", "M", 21, 0, ("RA", "RS", "SH", "MB", "ME"), rc=True, instruction="rlwinm"),
        encoding("rlwimi", "M", 20, 0, ("RA", "RS", "SH", "MB", "ME")),
        encoding("rlwnm", "M", 23, 0, ("RA", "RS", "RB", "MB", "ME")),
        encoding("rldicl", "MD", 30, 0, ("RA", "RS", "SH6", "MB6")),
        encoding("clrldi", "MD", 30, 0, ("RA", "RS", "MB6"), fixed={"SH6": 0}, instruction="rldicl"),
        encoding("rldicl.", "MD", 30, 0, ("RA", "RS", "SH6", "MB6"), rc=True, instruction="rldicl"),
        encoding("rldicr", "MD", 30, 1, ("RA", "RS", "SH6", "ME6")),
        encoding("rldicr.", "MD", 30, 1, ("RA", "RS", "SH6", "ME6"), rc=True, instruction="rldicr"),
        encoding("rldic", "MD", 30, 2, ("RA", "RS", "SH6", "MB6")),
        encoding("rldimi", "MD", 30, 3, ("RA", "RS", "SH6", "MB6")),
        encoding("rldcl", "MDS", 30, 8, ("RA", "RS", "RB", "MB6")),
        encoding("rldcr", "MDS", 30, 9, ("RA", "RS", "RB", "ME6")),
    ]
    return rows


def branch_rows():
    rows = [
        encoding("b", "I", 18, 0, ("LI",), fixed={"AA": 0, "LK": 0}),
        encoding("bl", "I", 18, 0, ("LI",), fixed={"AA": 0, "LK": 1}, instruction="b"),
        encoding("bc", "B", 16, 0, ("BO", "BI", "BD"), fixed={"AA": 0, "LK": 0}),
        encoding("bcl", "B", 16, 0, ("BO", "BI", "BD"), fixed={"AA": 0, "LK": 1}, instruction="bc"),
        xl("bclr", 16, ("BO", "BI"), fixed={"BH": 0, "LK": 0}),
        xl("bclrl", 16, ("BO", "BI"), fixed={"BH": 0, "LK": 1}, instruction="bclr"),
        xl("bcctr", 528, ("BO", "BI"), fixed={"BH": 0, "LK": 0}),
        xl("bcctrl", 528, ("BO", "BI"), fixed={"BH": 0, "LK": 1}, instruction="bcctr"),
        xl("blr", 16, (), fixed={"BO": 20, "BI": 0, "BH": 0, "LK": 0}, instruction="bclr"),
        xl("blrl", 16, (), fixed={"BO": 20, "BI": 0, "BH": 0, "LK": 1}, instruction="bclr"),
        xl("bctr", 528, (), fixed={"BO": 20, "BI": 0, "BH": 0, "LK": 0}, instruction="bcctr"),
        xl("bctrl", 528, (), fixed={"BO": 20, "BI": 0, "BH": 0, "LK": 1}, instruction="bcctr"),
        xl("isync", 150, (), fixed={"LK": 0}),
        xl("rfi", 50, (), fixed={"LK": 0}),
        xl("mcrf", 0, ("BF", "BFA"), fixed={"LK": 0}),
        encoding("sc", "SC", 17, 1, (), fixed={"LEV": 0}),
    ]
    for name, code in (("crand", 257), ("cror", 449), ("crxor", 193), ("crnand", 225), ("crnor", 33),
                       ("creqv", 289), ("crandc", 129), ("crorc", 417)):
        rows.append(xl(name, code, ("BT", "BA", "BB"), fixed={"LK": 0}))
    # Special registers, the condition register and the barriers.
    rows += [
        encoding("mfspr", "XFX", 31, 339, ("RT", "SPR")),
        encoding("mtspr", "XFX", 31, 467, ("SPR", "RS")),
        encoding("mftb", "XFX", 31, 371, ("RT",), fixed={"SPR": 268}, machine="ppc64"),
        encoding("mfcr", "XFX", 31, 19, ("RT",), fixed={"FXM": 0, "ONE": 0}),
        encoding("mfocrf", "XFX", 31, 19, ("RT", "FXM"), fixed={"ONE": 1}, sample={"FXM": 0x20},
                 instruction="mfcr"),
        encoding("mtcrf", "XFX", 31, 144, ("FXM", "RS"), fixed={"ONE": 0}),
        encoding("mtocrf", "XFX", 31, 144, ("FXM", "RS"), fixed={"ONE": 1}, sample={"FXM": 0x20},
                 instruction="mtcrf"),
        x("sync", 598, (), fixed={"SYNCL": 0}),
        x("lwsync", 598, (), fixed={"SYNCL": 1}, instruction="sync"),
        x("eieio", 854, ()),
        x("tw", 4, ("TO", "RA", "RB")),
        x("td", 68, ("TO", "RA", "RB")),
        d("twi", 3, ("TO", "RA", "SI")),
        d("tdi", 2, ("TO", "RA", "SI")),
        x("mcrxr", 512, ("BF",), machine='"7450"'),
        x("trap", 4, (), fixed={"TO": 31}, instruction="tw"),
    ]
    # The privileged, segment and external-control instructions, which translated code never
    # holds (the segment registers are known to the assembler only on 32-bit processors).
    rows += [
        x("mfmsr", 83, ("RT",)), x("mtmsr", 146, ("RS",)),
        x("mtsr", 210, ("SR", "RS"), machine="ppc"), x("mtsrin", 242, ("RS", "RB"), machine="ppc"),
        x("mfsr", 595, ("RT", "SR"), machine="ppc"), x("mfsrin", 659, ("RT", "RB"), machine="ppc"),
        x("tlbie", 306, ("RB",), machine="ppc"), x("tlbia", 370, ()), x("tlbsync", 566, ()),
        x("dcbi", 470, ("RA", "RB")), x("eciwx", 310, ("RT", "RA", "RB")), x("ecowx", 438, ("RS", "RA", "RB")),
    ]
    for name, spr in (("xer", 1), ("lr", 8), ("ctr", 9)):
        rows += [encoding("mf" + name, "XFX", 31, 339, ("RT",), fixed={"SPR": spr}, instruction="mfspr"),
                 encoding("mt" + name, "XFX", 31, 467, ("RS",), fixed={"SPR": spr}, instruction="mtspr")]
    return rows


def memory_rows():
    rows = []
    for name, code in (("lwz", 32), ("lwzu", 33), ("lbz", 34), ("lbzu", 35), ("lhz", 40), ("lhzu", 41),
                       ("lha", 42), ("lhau", 43)):
        rows.append(d(name, code, ("RT", MEMORY)))
    for name, code in (("stw", 36), ("stwu", 37), ("stb", 38), ("stbu", 39), ("sth", 44), ("sthu", 45)):
        rows.append(d(name, code, ("RS", MEMORY)))
    rows += [d("lmw", 46, ("RT", MEMORY), sample=HIGH_RANGE), d("stmw", 47, ("RS", MEMORY), sample=HIGH_RANGE)]
    for name, code in (("lfs", 48), ("lfsu", 49), ("lfd", 50), ("lfdu", 51)):
        rows.append(d(name, code, ("FRT", MEMORY)))
    for name, code in (("stfs", 52), ("stfsu", 53), ("stfd", 54), ("stfdu", 55)):
        rows.append(d(name, code, ("FRS", MEMORY)))
    for name, primary, sub in (("ld", 58, 0), ("ldu", 58, 1), ("lwa", 58, 2), ("std", 62, 0), ("stdu", 62, 1)):
        rows.append(encoding(name, "DS", primary, sub, ("RS" if primary == 62 else "RT", "DS(RA)")))
    for name, code in (("lbzx", 87), ("lhzx", 279), ("lwzx", 23), ("ldx", 21), ("lhbrx", 790), ("lwbrx", 534),
                       ("ldbrx", 532), ("lwarx", 20), ("ldarx", 84), ("lhax", 343), ("lwax", 341),
                       ("lbzux", 119), ("lhzux", 311), ("lhaux", 375), ("lwzux", 55), ("lwaux", 373),
                       ("ldux", 53), ("lswx", 533)):
        rows.append(x(name, code, ("RT", "RA", "RB"), sample=HIGH_RANGE if name == "lswx" else None))
    for name, code in (("stbx", 215), ("sthx", 407), ("stwx", 151), ("stdx", 149), ("sthbrx", 918),
                       ("stwbrx", 662), ("stdbrx", 660), ("stbux", 247), ("sthux", 439), ("stwux", 183),
                       ("stdux", 181), ("stswx", 661)):
        rows.append(x(name, code, ("RS", "RA", "RB")))
    rows += [x("stwcx.", 150, ("RS", "RA", "RB"), rc=True), x("stdcx.", 214, ("RS", "RA", "RB"), rc=True),
             x("lswi", 597, ("RT", "RA", "NB"), sample=dict(HIGH_RANGE, NB=5)),
             x("stswi", 725, ("RS", "RA", "NB"))]
    for name, code in (("lfsx", 535), ("lfdx", 599), ("lfiwax", 855), ("lfsux", 567), ("lfdux", 631)):
        rows.append(x(name, code, ("FRT", "RA", "RB")))
    for name, code in (("stfsx", 663), ("stfdx", 727), ("stfiwx", 983), ("stfsux", 695), ("stfdux", 759)):
        rows.append(x(name, code, ("FRS", "RA", "RB")))
    for name, code in (("dcbf", 86), ("dcbst", 54), ("dcbz", 1014), ("icbi", 982), ("dcbt", 278), ("dcbtst", 246)):
        rows.append(x(name, code, ("RA", "RB")))
    rows.append(x("dcba", 758, ("RA", "RB"), machine='"7450"'))
    # The data-stream touches and their stop.
    rows += [x("dst", 342, ("RA", "RB", "STRM"), fixed={"T": 0}), x("dstst", 374, ("RA", "RB", "STRM"), fixed={"T": 0}),
             x("dss", 822, ("STRM",), fixed={"ALL": 0})]
    for name, code in (("lvx", 103), ("lvebx", 7), ("lvehx", 39), ("lvewx", 71), ("lvsl", 6), ("lvsr", 38),
                       ("lvxl", 359)):
        rows.append(x(name, code, ("VRT", "RA", "RB")))
    for name, code in (("stvx", 231), ("stvebx", 135), ("stvehx", 167), ("stvewx", 199), ("stvxl", 487)):
        rows.append(x(name, code, ("VRS", "RA", "RB")))
    return rows


def floating_point_rows():
    rows = []
    for suffix, primary in (("", 63), ("s", 59)):
        for name, code in (("fadd", 21), ("fsub", 20), ("fdiv", 18)):
            rows.append(a_form(name + suffix, primary, code, ("FRT", "FRA", "FRB")))
        rows += [a_form("fmul" + suffix, primary, 25, ("FRT", "FRA", "FRC")),
                 a_form("fsqrt" + suffix, primary, 22, ("FRT", "FRB"))]
        for name, code in (("fmadd", 29), ("fmsub", 28), ("fnmadd", 31), ("fnmsub", 30)):
            rows.append(a_form(name + suffix, primary, code, ("FRT", "FRA", "FRC", "FRB")))
    rows += [a_form("fsel", 63, 23, ("FRT", "FRA", "FRC", "FRB")), a_form("fres", 59, 24, ("FRT", "FRB")),
             a_form("frsqrte", 63, 26, ("FRT", "FRB")), a_form("frsqrtes", 59, 26, ("FRT", "FRB")),
             a_form("fre", 63, 24, ("FRT", "FRB"), repeat=1)]
    for name, code in (("fabs", 264), ("fneg", 40), ("fnabs", 136), ("fmr", 72), ("frsp", 12), ("fctiw", 14),
                       ("fctiwz", 15), ("fctid", 814), ("fctidz", 815), ("fcfid", 846),
                       ("frin", 392), ("friz", 424), ("frip", 456), ("frim", 488)):
        rows.append(x(name, code, ("FRT", "FRB"), primary=63))
    rows += [
        x("fcmpu", 0, ("BF", "FRA", "FRB"), primary=63), x("fcmpo", 32, ("BF", "FRA", "FRB"), primary=63),
        x("mffs", 583, ("FRT",), primary=63), x("mcrfs", 64, ("BF", "BFA"), primary=63),
        x("fcfid.", 846, ("FRT", "FRB"), primary=63, rc=True, instruction="fcfid"), x("mtfsfi", 134, ("BF", "U"), primary=63),
        x("mtfsb0", 70, ("BT",), primary=63), x("mtfsb1", 38, ("BT",), primary=63),
        encoding("mtfsf", "XFL", 63, 711, ("FLM", "FRB")),
    ]
    return rows


def vector_rows():
    rows = [va(name, code) for name, code in (
        ("vperm", 43), ("vsel", 42), ("vmladduhm", 34), ("vmsumubm", 36), ("vmsummbm", 37), ("vmsumuhm", 38),
        ("vmsumuhs", 39), ("vmsumshm", 40), ("vmsumshs", 41), ("vmhaddshs", 32), ("vmhraddshs", 33))]
    rows += [va("vsldoi", 44, ("VRT", "VRA", "VRB", "SHB"), repeat=18), va("vmaddfp", 46, ("VRT", "VRA", "VRC", "VRB")),
             va("vnmsubfp", 47, ("VRT", "VRA", "VRC", "VRB"))]
    rows += [vx(name, code) for name, code in (
        ("vand", 1028), ("vandc", 1092), ("vor", 1156), ("vxor", 1220), ("vnor", 1284),
        ("vaddubm", 0), ("vadduhm", 64), ("vadduwm", 128), ("vaddcuw", 384), ("vaddubs", 512), ("vadduhs", 576),
        ("vadduws", 640), ("vaddsbs", 768), ("vaddshs", 832), ("vaddsws", 896),
        ("vsububm", 1024), ("vsubuhm", 1088), ("vsubuwm", 1152), ("vsubcuw", 1408), ("vsububs", 1536),
        ("vsubuhs", 1600), ("vsubuws", 1664), ("vsubsbs", 1792), ("vsubshs", 1856), ("vsubsws", 1920),
        ("vmuloub", 8), ("vmulouh", 72), ("vmulosb", 264), ("vmulosh", 328), ("vmuleub", 520), ("vmuleuh", 584),
        ("vmulesb", 776), ("vmulesh", 840),
        ("vmaxub", 2), ("vmaxuh", 66), ("vmaxuw", 130), ("vmaxsb", 258), ("vmaxsh", 322), ("vmaxsw", 386),
        ("vminub", 514), ("vminuh", 578), ("vminuw", 642), ("vminsb", 770), ("vminsh", 834), ("vminsw", 898),
        ("vavgub", 1026), ("vavguh", 1090), ("vavguw", 1154), ("vavgsb", 1282), ("vavgsh", 1346), ("vavgsw", 1410),
        ("vrlb", 4), ("vrlh", 68), ("vrlw", 132), ("vslb", 260), ("vslh", 324), ("vslw", 388), ("vsl", 452),
        ("vsrb", 516), ("vsrh", 580), ("vsrw", 644), ("vsr", 708), ("vsrab", 772), ("vsrah", 836),
        ("vsraw", 900), ("vslo", 1036), ("vsro", 1100),
        ("vmrghb", 12), ("vmrghh", 76), ("vmrghw", 140), ("vmrglb", 268), ("vmrglh", 332), ("vmrglw", 396),
        ("vpkuhum", 14), ("vpkuwum", 78), ("vpkuhus", 142), ("vpkuwus", 206), ("vpkshus", 270),
        ("vpkswus", 334), ("vpkshss", 398), ("vpkswss", 462),
        ("vsum4ubs", 1544), ("vsum4sbs", 1800), ("vsum4shs", 1608), ("vsum2sws", 1672), ("vsumsws", 1928),
        ("vaddfp", 10), ("vsubfp", 74), ("vmaxfp", 1034), ("vminfp", 1098), ("vpkpx", 782))]
    for name, code in (("vupkhsb", 526), ("vupkhsh", 590), ("vupklsb", 654), ("vupklsh", 718), ("vrefp", 266),
                       ("vrsqrtefp", 330), ("vexptefp", 394), ("vlogefp", 458), ("vrfin", 522), ("vrfiz", 586),
                       ("vrfip", 650), ("vrfim", 714), ("vupkhpx", 846), ("vupklpx", 974)):
        rows.append(vx(name, code, ("VRT", "VRB")))
    for name, code in (("vspltb", 524), ("vsplth", 588), ("vspltw", 652), ("vctsxs", 970), ("vctuxs", 906),
                       ("vcfsx", 842), ("vcfux", 778)):
        rows.append(vx(name, code, ("VRT", "VRB", "UIMM")))
    for name, code in (("vspltisb", 780), ("vspltish", 844), ("vspltisw", 908)):
        rows.append(vx(name, code, ("VRT", "SIMM")))
    rows += [vx("mfvscr", 1540, ("VRT",)), vx("mtvscr", 1604, ("VRB",)),
             vx("vmr", 1156, ("VRT", "VRA"), copies={"VRB": "VRA"}, instruction="vor"),
             vx("vnot", 1284, ("VRT", "VRA"), copies={"VRB": "VRA"}, instruction="vnor")]
    for name, code in (("vcmpequb", 6), ("vcmpequh", 70), ("vcmpequw", 134), ("vcmpgtub", 518), ("vcmpgtuh", 582),
                       ("vcmpgtuw", 646), ("vcmpgtsb", 774), ("vcmpgtsh", 838), ("vcmpgtsw", 902),
                       ("vcmpeqfp", 198), ("vcmpgefp", 454), ("vcmpgtfp", 710), ("vcmpbfp", 966)):
        rows += [encoding(name, "VC", 4, code, ("VRT", "VRA", "VRB")),
                 encoding(name + ".", "VC", 4, code, ("VRT", "VRA", "VRB"), rc=True, instruction=name)]
    return rows


def encodings():
    """Every instruction of the host that the system encodes or decodes, once."""
    return integer_rows() + branch_rows() + memory_rows() + floating_point_rows() + vector_rows()


def access(mnemonic, kind, width, reversed_bytes=False, address=RA_OR_ZERO, data=GPR):
    return {"mnemonic": mnemonic, "kind": kind, "width": width, "reversed": reversed_bytes, "address": address,
            "data": data}


def rows():
    """The access rows with their encodings: the rows the fault inspector decodes."""
    by_name = {row["mnemonic"]: row for row in encodings()}
    joined = []
    for attributes in access_rows():
        # An access without an encoding row keeps form None, which the checks report.
        row = by_name.get(attributes["mnemonic"], {"form": None, "primary": 0, "extended": 0, "rc": False})
        joined.append(dict(attributes, form=row["form"], primary=row["primary"], extended=row["extended"],
                           record=row["rc"]))
    return joined


def access_rows():
    """The access attributes of the loads and stores of translated code and of the host layer."""
    return [
        # Indexed accesses.
        access("lbzx", LOAD, 1),
        access("lhzx", LOAD, 2),
        access("lwzx", LOAD, 4),
        access("ldx", LOAD, 8),
        access("lhbrx", LOAD, 2, reversed_bytes=True),
        access("lwbrx", LOAD, 4, reversed_bytes=True),
        access("ldbrx", LOAD, 8, reversed_bytes=True),
        access("stbx", STORE, 1),
        access("sthx", STORE, 2),
        access("stwx", STORE, 4),
        access("stdx", STORE, 8),
        access("sthbrx", STORE, 2, reversed_bytes=True),
        access("stwbrx", STORE, 4, reversed_bytes=True),
        access("stdbrx", STORE, 8, reversed_bytes=True),
        access("lwarx", LOAD_RESERVE, 4),
        access("ldarx", LOAD_RESERVE, 8),
        access("stwcx.", STORE_CONDITIONAL, 4),
        access("stdcx.", STORE_CONDITIONAL, 8),
        access("lhax", LOAD, 2, data=GPR_SIGNED),
        access("lwax", LOAD, 4, data=GPR_SIGNED),
        access("lfsx", LOAD, 4, data=FPR_SINGLE),
        access("lfdx", LOAD, 8, data=FPR_DOUBLE),
        access("lfiwax", LOAD, 4, data=FPR_WORD),
        access("stfsx", STORE, 4, data=FPR_SINGLE),
        access("stfdx", STORE, 8, data=FPR_DOUBLE),
        access("stfiwx", STORE, 4, data=FPR_WORD),
        # Indexed accesses with update.
        access("lbzux", LOAD, 1, address=RA_UPDATED),
        access("lhzux", LOAD, 2, address=RA_UPDATED),
        access("lhaux", LOAD, 2, address=RA_UPDATED, data=GPR_SIGNED),
        access("lwzux", LOAD, 4, address=RA_UPDATED),
        access("lwaux", LOAD, 4, address=RA_UPDATED, data=GPR_SIGNED),
        access("ldux", LOAD, 8, address=RA_UPDATED),
        access("lfsux", LOAD, 4, address=RA_UPDATED, data=FPR_SINGLE),
        access("lfdux", LOAD, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        access("stbux", STORE, 1, address=RA_UPDATED),
        access("sthux", STORE, 2, address=RA_UPDATED),
        access("stwux", STORE, 4, address=RA_UPDATED),
        access("stdux", STORE, 8, address=RA_UPDATED),
        access("stfsux", STORE, 4, address=RA_UPDATED, data=FPR_SINGLE),
        access("stfdux", STORE, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        # Whole-vector accesses.
        access("lvx", LOAD, 16, address=RA_OR_ZERO_QUADWORD, data=VR),
        access("stvx", STORE, 16, address=RA_OR_ZERO_QUADWORD, data=VR),
        # Displacement accesses.
        access("lwz", LOAD, 4),
        access("lbz", LOAD, 1),
        access("lhz", LOAD, 2),
        access("lha", LOAD, 2, data=GPR_SIGNED),
        access("lfs", LOAD, 4, data=FPR_SINGLE),
        access("lfd", LOAD, 8, data=FPR_DOUBLE),
        access("stw", STORE, 4),
        access("stb", STORE, 1),
        access("sth", STORE, 2),
        access("stfs", STORE, 4, data=FPR_SINGLE),
        access("stfd", STORE, 8, data=FPR_DOUBLE),
        access("ld", LOAD, 8),
        access("lwa", LOAD, 4, data=GPR_SIGNED),
        access("std", STORE, 8),
        # Displacement accesses with update.
        access("lwzu", LOAD, 4, address=RA_UPDATED),
        access("lbzu", LOAD, 1, address=RA_UPDATED),
        access("lhzu", LOAD, 2, address=RA_UPDATED),
        access("lhau", LOAD, 2, address=RA_UPDATED, data=GPR_SIGNED),
        access("lfsu", LOAD, 4, address=RA_UPDATED, data=FPR_SINGLE),
        access("lfdu", LOAD, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        access("stwu", STORE, 4, address=RA_UPDATED),
        access("stbu", STORE, 1, address=RA_UPDATED),
        access("sthu", STORE, 2, address=RA_UPDATED),
        access("stfsu", STORE, 4, address=RA_UPDATED, data=FPR_SINGLE),
        access("stfdu", STORE, 8, address=RA_UPDATED, data=FPR_DOUBLE),
        access("ldu", LOAD, 8, address=RA_UPDATED),
        access("stdu", STORE, 8, address=RA_UPDATED),
        # String and multiple-word transfers: described, never decoded as one access.
        access("lswx", LOAD_STRING, 1),
        access("lswi", LOAD_STRING, 1),
        access("stswx", STORE_STRING, 1),
        access("stswi", STORE_STRING, 1),
        access("lmw", LOAD_MULTIPLE, 4),
        access("stmw", STORE_MULTIPLE, 4),
    ]


# Rows whose register range may not hold RA: their samples take RT 30 (see above).
REGISTER_RANGE_ROWS = ("lmw", "lswi")
