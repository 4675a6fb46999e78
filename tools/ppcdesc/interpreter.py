"""The PowerPC target interpreter's side of the description: which instructions it executes
itself, and the stubs through which it runs an instruction on the processor.

EXECUTED names the instructions whose operations the interpreter implements. Every other
instruction of the decoder is forwarded: its operation hands the word to
decodeUnimplemented. Some are forwarded for good (translated code never holds the traps,
the privileged and segment instructions, external control, eieio, dcba or the string
transfers); the rest until their implementation lands, which then adds them here.

A stub runs one instruction of the description on the processor over values the caller
passes, with the word encoded from its row (operands on fixed registers), and hands back
what the processor gives. The stubs that read or write XER save the processor's XER and
restore it around the instruction; none changes a CR field other than field 0. They are
written into the host layer (utilities/Tlinux), which holds every host instruction.
"""

import forms
import rows as description

EXECUTED = {
    # The core's own.
    "isync", "sync", "mulld", "mulldo", "divdu", "divduo", "divd", "divdo",
    # The cache, condition-register, time-base, multiply and population-count instructions.
    "dcbz", "dcbt", "dcbtst", "dcbst", "dcbf", "icbi", "mfcr", "mtcrf", "mftb", "mulhwu", "mullw", "popcntb",
    # The condition-register logic and moves, the unsigned compares, the immediates and the
    # special registers.
    "crand", "crandc", "creqv", "crnand", "crnor", "cror", "crorc", "crxor", "mcrf", "mcrxr", "cmpl", "cmpli",
    "addi", "addis", "addic", "subfic", "mulli", "ori", "oris", "xori", "xoris", "mfspr", "mtspr",
    # The system call and the branches.
    "sc", "b", "bc", "bclr", "bcctr",
    # The logical instructions, the sign extensions, the leading-zero counts, the recording
    # logical immediates and the signed compares.
    "and", "andc", "or", "orc", "xor", "nand", "nor", "eqv", "extsb", "extsh", "extsw", "cntlzw", "cntlzd",
    "andi.", "andis.", "cmp", "cmpi",
    # The rotates with mask, the shifts, the high multiplies, the word divides, the adds and
    # subtracts with their carrying and extended forms, and addic.
    "rlwinm", "rlwnm", "rlwimi", "rldicl", "rldicr", "rldic", "rldimi", "rldcl", "rldcr",
    "slw", "srw", "sraw", "srawi", "sld", "srd", "srad", "sradi", "mulhw", "mulhd", "mulhdu", "divw", "divwu",
    "add", "subf", "neg", "addc", "subfc", "adde", "subfe", "addme", "subfme", "addze", "subfze", "addic.",
    # The scalar floating point: the computing instructions, the compares and the FPSCR moves.
    "fmr", "fabs", "fnabs", "fneg", "frsp", "fctiw", "fctiwz", "fctid", "fctidz", "fcfid", "frin", "friz", "frip",
    "frim", "fsqrt", "fsqrts", "fre", "fres", "frsqrte", "frsqrtes", "fadd", "fadds", "fsub", "fsubs", "fdiv",
    "fdivs", "fmul", "fmuls", "fmadd", "fmadds", "fmsub", "fmsubs", "fnmadd", "fnmadds", "fnmsub", "fnmsubs",
    "fsel", "fcmpu", "fcmpo", "mffs", "mtfsf", "mtfsfi", "mtfsb0", "mtfsb1", "mcrfs",
    # The loads and stores through the general and floating-point registers, the byte-reversed
    # doublewords, the reservation instructions and the data-stream hints.
    "lbz", "lbzu", "lbzx", "lbzux", "lhz", "lhzu", "lhzx", "lhzux", "lha", "lhau", "lhax", "lhaux", "lwz", "lwzu",
    "lwzx", "lwzux", "lwa", "lwax", "lwaux", "ld", "ldu", "ldx", "ldux", "lhbrx", "lwbrx", "ldbrx", "lmw", "lfs",
    "lfsu", "lfsx", "lfsux", "lfd", "lfdu", "lfdx", "lfdux", "lfiwax", "stb", "stbu", "stbx", "stbux", "sth", "sthu",
    "sthx", "sthux", "stw", "stwu", "stwx", "stwux", "std", "stdu", "stdx", "stdux", "sthbrx", "stwbrx", "stdbrx",
    "stmw", "stfs", "stfsu", "stfsx", "stfsux", "stfd", "stfdu", "stfdx", "stfdux", "stfiwx",
    "lwarx", "ldarx", "stwcx.", "stdcx.", "dss", "dst", "dstst",
}

# The vector instructions. Those the processor computes are run by a stub each, grouped by
# what the interpreter does around it: PLAIN writes VD, SATURATING then copies the
# processor's VSCR into the image, COMPARE then sets CR6 from VD when the word has Rc. The
# memory forms, vsldoi (one stub per shift), the splats and the VSCR moves have their own
# operations (lvxl and stvxl run as lvx and stvx). The conversions vcfux, vcfsx, vctuxs and vctsxs are forwarded: the back end
# emits none of them.
VECTOR_PERMUTE_PLAIN = [
    "vupkhsb", "vupklsb", "vupkhsh", "vupklsh", "vupkhpx", "vupklpx", "vmrghb", "vmrghh", "vmrghw", "vmrglb",
    "vmrglh", "vmrglw", "vpkuhum", "vpkuwum", "vpkpx", "vsl", "vsr", "vslo", "vsro", "vperm", "vsel",
]
VECTOR_PERMUTE_SATURATING = ["vpkuhus", "vpkuwus", "vpkshus", "vpkswus", "vpkshss", "vpkswss"]
VECTOR_ARITHMETIC_PLAIN = [
    "vand", "vandc", "vor", "vnor", "vxor", "vaddubm", "vadduhm", "vadduwm", "vsububm", "vsubuhm", "vsubuwm",
    "vaddcuw", "vsubcuw", "vminub", "vminuh", "vminuw", "vminsb", "vminsh", "vminsw", "vmaxub", "vmaxuh", "vmaxuw",
    "vmaxsb", "vmaxsh", "vmaxsw", "vavgub", "vavguh", "vavguw", "vavgsb", "vavgsh", "vavgsw", "vslb", "vslh", "vslw",
    "vsrb", "vsrh", "vsrw", "vsrab", "vsrah", "vsraw", "vrlb", "vrlh", "vrlw", "vmuleub", "vmulesb", "vmuleuh",
    "vmulesh", "vmuloub", "vmulosb", "vmulouh", "vmulosh", "vaddfp", "vsubfp", "vmaxfp", "vminfp", "vrefp",
    "vrsqrtefp", "vexptefp", "vlogefp", "vrfin", "vrfiz", "vrfip", "vrfim", "vmaddfp", "vnmsubfp", "vmsumubm",
    "vmsummbm", "vmsumuhm", "vmsumshm", "vmladduhm",
]
VECTOR_ARITHMETIC_SATURATING = [
    "vmsumuhs", "vmsumshs", "vmhaddshs", "vmhraddshs", "vaddubs", "vadduhs", "vadduws", "vaddsbs", "vaddshs",
    "vaddsws", "vsububs", "vsubuhs", "vsubuws", "vsubsbs", "vsubshs", "vsubsws", "vsum4ubs", "vsum4sbs", "vsum4shs",
    "vsum2sws", "vsumsws",
]
VECTOR_COMPARE = [
    "vcmpequb", "vcmpequh", "vcmpequw", "vcmpgtub", "vcmpgtuh", "vcmpgtuw", "vcmpgtsb", "vcmpgtsh", "vcmpgtsw",
    "vcmpeqfp", "vcmpgefp", "vcmpgtfp", "vcmpbfp",
]
VECTOR_LOADS = ["lvx", "lvxl", "lvebx", "lvehx", "lvewx", "lvsl", "lvsr"]
VECTOR_STORES = ["stvx", "stvxl", "stvebx", "stvehx", "stvewx"]
VECTOR_OWN = ["vsldoi", "vspltb", "vsplth", "vspltw", "vspltisb", "vspltish", "vspltisw", "mfvscr", "mtvscr"]
VECTOR_COMPUTED = VECTOR_PERMUTE_PLAIN + VECTOR_PERMUTE_SATURATING + VECTOR_ARITHMETIC_PLAIN + \
    VECTOR_ARITHMETIC_SATURATING + VECTOR_COMPARE
EXECUTED |= set(VECTOR_COMPUTED + VECTOR_LOADS + VECTOR_STORES + VECTOR_OWN)

# The floating-point computing instructions, each run on the processor in its recording form.
FLOATING_POINT = [
    "fmr", "fabs", "fnabs", "fneg", "frsp", "fctiw", "fctiwz", "fctid", "fctidz", "fcfid", "frin", "friz", "frip",
    "frim", "fsqrt", "fsqrts", "fre", "fres", "frsqrte", "frsqrtes", "fadd", "fadds", "fsub", "fsubs", "fdiv",
    "fdivs", "fmul", "fmuls", "fmadd", "fmadds", "fmsub", "fmsubs", "fnmadd", "fnmadds", "fnmsub", "fnmsubs", "fsel",
]

# Shapes of stub:
#   ARITHMETIC: RT r3 from RA r4 and RB r5 with XER loaded first; gives RT, CR and XER.
#   UNARY: RA r3 from RS r4; gives RA.
#   CACHE: the block operation at the address in r3 (RA 0, RB r3).
#   BARRIER: no operand.
#   READ: RT r3; gives it.
#   FPSCR_LOAD: mtfsf 0xff from f0, loaded from a 64-bit value.
#   FPSCR_STORE: mffs into f0; gives its 64 bits.
#   VSCR_LOAD: mtvscr from v0, loaded from a 16-byte quadword, v0 marked in VRSAVE.
#   VSCR_STORE: mfvscr into v0, stored as a 16-byte quadword, v0 marked in VRSAVE.
#   ARITHMETIC_UNARY: RT r3 from RA r4 with XER loaded first; gives RT, CR and XER.
#   SHIFT: RA r3 from RS r4 and RB r5 with XER loaded first; gives RA, CR and XER.
#   FLOAT: FRT f0 from FRA f1, FRB f2 and FRC f3 (those of them the row has), each loaded
#     from a 64-bit pattern; gives FRT's pattern and CR.
#   FLOAT_COMPARE: field 0 from FRA f1 and FRB f2; gives CR.
#   FPSCR_LOAD_RECORD: as FPSCR_LOAD, in the recording form; gives CR.
#   XER_WRITE: mtxer from r3; gives the XER the processor keeps of it.
#   SYSTEM_CALL: the system call r0 with arguments r3 to r8; gives r3 and CR as the kernel
#     left them.
#   SINGLE_LOAD: the 32-bit word at the address in r3 (RA 0, RB r3) loaded into f1 as a single;
#     gives f1's pattern.
#   SINGLE_STORE: f1, loaded from a 64-bit pattern, stored as a single at the address in r3;
#     gives the stored word.
ARITHMETIC, UNARY, CACHE, BARRIER, READ = "arithmetic", "unary", "cache", "barrier", "read"
FPSCR_LOAD, FPSCR_STORE, VSCR_LOAD, VSCR_STORE = "fpscrLoad", "fpscrStore", "vscrLoad", "vscrStore"
XER_WRITE, SYSTEM_CALL = "xerWrite", "systemCall"
ARITHMETIC_UNARY, SHIFT = "arithmeticUnary", "shift"
FLOAT, FLOAT_COMPARE, FPSCR_LOAD_RECORD = "float", "floatCompare", "fpscrLoadRecord"
SINGLE_LOAD, SINGLE_STORE = "singleLoad", "singleStore"
VECTOR, VECTOR_LOAD, VECTOR_STORE = "vector", "vectorLoad", "vectorStore"


def stub_name(mnemonic, suffix=""):
    return "host%s%s%s" % (mnemonic[0].upper(), mnemonic[1:], suffix)

# (function, row, Rc, shape).
STUBS = [
    ("hostMulldoDot", "mulldo", True, ARITHMETIC),
    ("hostDivduoDot", "divduo", True, ARITHMETIC),
    ("hostDivdoDot", "divdo", True, ARITHMETIC),
    ("hostMullw", "mullw", False, ARITHMETIC),
    ("hostMullwDot", "mullw", True, ARITHMETIC),
    ("hostMullwo", "mullwo", False, ARITHMETIC),
    ("hostMullwoDot", "mullwo", True, ARITHMETIC),
    ("hostMulhwu", "mulhwu", False, ARITHMETIC),
    ("hostMulhwuDot", "mulhwu", True, ARITHMETIC),
    ("hostPopcntb", "popcntb", False, UNARY),
    ("hostAddc", "addc", False, ARITHMETIC),
    ("hostSubfc", "subfc", False, ARITHMETIC),
    ("hostMtxer", "mtxer", False, XER_WRITE),
    # The adds, subtracts and word divides in their overflow form, whose XER the interpreter
    # takes in part when the word has no OE; the high multiplies; the algebraic shifts.
    ("hostAddo", "addo", False, ARITHMETIC),
    ("hostSubfo", "subfo", False, ARITHMETIC),
    ("hostAddco", "addco", False, ARITHMETIC),
    ("hostSubfco", "subfco", False, ARITHMETIC),
    ("hostAddeo", "addeo", False, ARITHMETIC),
    ("hostSubfeo", "subfeo", False, ARITHMETIC),
    ("hostDivwo", "divwo", False, ARITHMETIC),
    ("hostDivwuo", "divwuo", False, ARITHMETIC),
    ("hostMulhw", "mulhw", False, ARITHMETIC),
    ("hostMulhd", "mulhd", False, ARITHMETIC),
    ("hostMulhdu", "mulhdu", False, ARITHMETIC),
    ("hostNego", "nego", False, ARITHMETIC_UNARY),
    ("hostAddmeo", "addmeo", False, ARITHMETIC_UNARY),
    ("hostSubfmeo", "subfmeo", False, ARITHMETIC_UNARY),
    ("hostAddzeo", "addzeo", False, ARITHMETIC_UNARY),
    ("hostSubfzeo", "subfzeo", False, ARITHMETIC_UNARY),
    ("hostSraw", "sraw", False, SHIFT),
    ("hostSrad", "srad", False, SHIFT),
    ("hostSc", "sc", False, SYSTEM_CALL),
    ("hostDcbz", "dcbz", False, CACHE),
    ("hostDcbt", "dcbt", False, CACHE),
    ("hostDcbtst", "dcbtst", False, CACHE),
    ("hostDcbst", "dcbst", False, CACHE),
    ("hostDcbf", "dcbf", False, CACHE),
    ("hostIcbi", "icbi", False, CACHE),
    ("hostIsync", "isync", False, BARRIER),
    ("hostSync", "sync", False, BARRIER),
    ("hostLwsync", "lwsync", False, BARRIER),
    # The processor's own conversions of a single-precision word to the register format and
    # back, which lfs and stfs make.
    ("hostLfsx", "lfsx", False, SINGLE_LOAD),
    ("hostStfsx", "stfsx", False, SINGLE_STORE),
    ("hostMftb", "mftb", False, READ),
    ("hostMtfsf", "mtfsf", False, FPSCR_LOAD),
    ("hostMffs", "mffs", False, FPSCR_STORE),
    ("hostMtfsfDot", "mtfsf", True, FPSCR_LOAD_RECORD),
    ("hostFcmpu", "fcmpu", False, FLOAT_COMPARE),
    ("hostFcmpo", "fcmpo", False, FLOAT_COMPARE),
    ("hostMtvscr", "mtvscr", False, VSCR_LOAD),
    ("hostMfvscr", "mfvscr", False, VSCR_STORE),
] + [(stub_name(name, "Dot"), name, True, FLOAT) for name in FLOATING_POINT] + \
    [(stub_name(name), name, False, VECTOR) for name in VECTOR_COMPUTED] + \
    [(stub_name("vsldoi", str(shb)), "vsldoi", False, VECTOR) for shb in range(16)] + \
    [(stub_name(name), name, False, VECTOR_LOAD) for name in VECTOR_LOADS if name != "lvxl"] + \
    [(stub_name(name), name, False, VECTOR_STORE) for name in VECTOR_STORES if name != "stvxl"]

# Fields a stub fixes beyond its shape's: vsldoi's shift, one stub per value.
STUB_FIELDS = {stub_name("vsldoi", str(shb)): {"SHB": shb} for shb in range(16)}

# The operands each shape places, by field name.
OPERANDS = {
    ARITHMETIC: {"RT": 3, "RA": 4, "RB": 5},
    UNARY: {"RA": 3, "RS": 4},
    CACHE: {"RA": 0, "RB": 3},
    BARRIER: {},
    READ: {"RT": 3},
    FPSCR_LOAD: {"FLM": 0xFF, "FRB": 0},
    FPSCR_STORE: {"FRT": 0},
    VSCR_LOAD: {"VRB": 0},
    VSCR_STORE: {"VRT": 0},
    ARITHMETIC_UNARY: {"RT": 3, "RA": 4},
    SHIFT: {"RA": 3, "RS": 4, "RB": 5},
    FLOAT: {"FRT": 0},
    FLOAT_COMPARE: {"BF": 0, "FRA": 1, "FRB": 2},
    FPSCR_LOAD_RECORD: {"FLM": 0xFF, "FRB": 0},
    XER_WRITE: {"RS": 3},
    SYSTEM_CALL: {},
    SINGLE_LOAD: {"FRT": 1, "RA": 0, "RB": 3},
    SINGLE_STORE: {"FRS": 1, "RA": 0, "RB": 3},
    VECTOR: {"VRT": 0},
    VECTOR_LOAD: {"VRT": 0, "RA": 0, "RB": 3},
    VECTOR_STORE: {"VRS": 0, "RA": 0, "RB": 3},
}

# The sources a FLOAT stub places where its row has them.
FLOAT_SOURCES = {"FRA": 1, "FRB": 2, "FRC": 3}
# And a VECTOR stub's.
VECTOR_SOURCES = {"VRA": 1, "VRB": 2, "VRC": 3}


def stub_word(row, rc, shape, fields=None):
    """The row's word with Rc as given and the shape's operands (and `fields`) placed."""
    form = row["form"]
    word = forms.opcode_bits(form, row["primary"], row["extended"], rc, row["oe"])
    for name, value in row["fixed"].items():
        word |= forms.field_bits(form, name, value)
    placed = dict(OPERANDS[shape], **(FLOAT_SOURCES if shape == FLOAT else VECTOR_SOURCES if shape == VECTOR else {}))
    placed.update(fields or {})
    for name, value in placed.items():
        if name in row["operands"]:
            word |= forms.field_bits(form, name, value)
    return word


def check(encodings):
    """Every executed instruction is one of the decoder's, every stub's row is a row and every
    operand its shape places is one of the row's."""
    rows = {row["mnemonic"]: row for row in encodings}
    instructions = {row["instruction"] for row in encodings}
    problems = ["%s: executed but no instruction of the description" % name for name in sorted(EXECUTED - instructions)]
    for function, mnemonic, _, shape in STUBS:
        row = rows.get(mnemonic)
        if row is None:
            problems.append("%s: no row %s" % (function, mnemonic))
            continue
        missing = [name for name in OPERANDS[shape] if name not in row["operands"]]
        if missing:
            problems.append("%s: row %s has no field %s" % (function, mnemonic, ", ".join(missing)))
    return problems


def stub_body(function, mnemonic, rc, word, shape):
    text = "%s%s" % (mnemonic, "." if rc else "")
    if shape == ARITHMETIC or shape == SHIFT:
        return [
            "// %s r3,r4,r5 with the processor's XER taken from `xer`." % text,
            "inline HostArithmeticResult %s(std::uint64_t a, std::uint64_t b, std::uint64_t xer) {" % function,
            '  register std::uint64_t rt asm("r3");',
            '  register std::uint64_t ra asm("r4") = a;',
            '  register std::uint64_t rb asm("r5") = b;',
            "  std::uint64_t saved, xerAfter, cr;",
            '  asm volatile("mfxer %%1\\n\\tmtxer %%5\\n\\t.long 0x%08x\\n\\tmfcr %%2\\n\\tmfxer %%3\\n\\tmtxer %%1"' % word,
            '               : "=r"(rt), "=&r"(saved), "=&r"(cr), "=&r"(xerAfter)',
            '               : "r"(ra), "r"(xer), "r"(rb)',
            '               : "cr0");',
            "  return HostArithmeticResult{rt, static_cast<std::uint32_t>(cr), xerAfter};",
            "}",
        ]
    if shape == ARITHMETIC_UNARY:
        return [
            "// %s r3,r4 with the processor's XER taken from `xer`." % text,
            "inline HostArithmeticResult %s(std::uint64_t a, std::uint64_t xer) {" % function,
            '  register std::uint64_t rt asm("r3");',
            '  register std::uint64_t ra asm("r4") = a;',
            "  std::uint64_t saved, xerAfter, cr;",
            '  asm volatile("mfxer %%1\\n\\tmtxer %%5\\n\\t.long 0x%08x\\n\\tmfcr %%2\\n\\tmfxer %%3\\n\\tmtxer %%1"' % word,
            '               : "=r"(rt), "=&r"(saved), "=&r"(cr), "=&r"(xerAfter)',
            '               : "r"(ra), "r"(xer)',
            '               : "cr0");',
            "  return HostArithmeticResult{rt, static_cast<std::uint32_t>(cr), xerAfter};",
            "}",
        ]
    if shape == UNARY:
        return [
            "// %s r3,r4." % text,
            "inline std::uint64_t %s(std::uint64_t s) {" % function,
            '  register std::uint64_t ra asm("r3");',
            '  register std::uint64_t rs asm("r4") = s;',
            '  asm volatile(".long 0x%08x" : "=r"(ra) : "r"(rs));' % word,
            "  return ra;",
            "}",
        ]
    if shape == CACHE:
        return [
            "// %s 0,r3 at `address`." % text,
            "inline void %s(std::uint64_t address) {" % function,
            '  register std::uint64_t rb asm("r3") = address;',
            '  asm volatile(".long 0x%08x" : : "r"(rb) : "memory");' % word,
            "}",
        ]
    if shape == BARRIER:
        return ["// %s." % text, "inline void %s() { asm volatile(\".long 0x%08x\" : : : \"memory\"); }" % (function, word)]
    if shape == READ:
        return [
            "// %s r3." % text,
            "inline std::uint64_t %s() {" % function,
            '  register std::uint64_t rt asm("r3");',
            '  asm volatile(".long 0x%08x" : "=r"(rt));' % word,
            "  return rt;",
            "}",
        ]
    if shape == FPSCR_LOAD:
        return [
            "// %s 0xff,f0: every field of FPSCR from the low word of `value`." % text,
            "inline void %s(std::uint64_t value) {" % function,
            '  register double f asm("fr0");',
            '  asm volatile("lfd 0,%%1\\n\\t.long 0x%08x" : "=d"(f) : "m"(value));' % word,
            "}",
        ]
    if shape == FPSCR_STORE:
        return [
            "// %s f0: FPSCR in the low word of the 64 bits it gives." % text,
            "inline std::uint64_t %s() {" % function,
            '  register double f asm("fr0");',
            "  std::uint64_t value;",
            '  asm volatile(".long 0x%08x\\n\\tstfd 0,%%0" : "=m"(value), "=d"(f));' % word,
            "  return value;",
            "}",
        ]
    if shape == VSCR_LOAD:
        return [
            "// %s v0 from the 16 bytes at `quadword` (16-byte aligned), v0 marked in VRSAVE meanwhile." % text,
            "inline void %s(const void* quadword) {" % function,
            "  std::uint64_t saved, marked;",
            '  asm volatile("mfspr %0,256\\n\\toris %1,%0,0x8000\\n\\tmtspr 256,%1\\n\\tlvx 0,0,%2\\n\\t"',
            '               ".long 0x%08x\\n\\tmtspr 256,%%0"' % word,
            '               : "=&r"(saved), "=&r"(marked) : "r"(quadword), "m"(*static_cast<const char(*)[16]>(quadword))',
            '               : "v0");',
            "}",
        ]
    if shape == VSCR_STORE:
        return [
            "// %s v0 into the 16 bytes at `quadword` (16-byte aligned), v0 marked in VRSAVE meanwhile." % text,
            "inline void %s(void* quadword) {" % function,
            "  std::uint64_t saved, marked;",
            '  asm volatile("mfspr %0,256\\n\\toris %1,%0,0x8000\\n\\tmtspr 256,%1\\n\\t"',
            '               ".long 0x%08x\\n\\tstvx 0,0,%%3\\n\\tmtspr 256,%%0"' % word,
            '               : "=&r"(saved), "=&r"(marked), "=m"(*static_cast<char(*)[16]>(quadword)) : "r"(quadword)',
            '               : "v0");',
            "}",
        ]
    if shape == FLOAT:
        return [
            "// %s f0,... over the patterns `a`, `b` and `c` in f1, f2 and f3 (FRA, FRB, FRC)." % text,
            "inline HostFloatResult %s(std::uint64_t a, std::uint64_t b, std::uint64_t c) {" % function,
            "  std::uint64_t value, cr;",
            '  asm volatile("lfd 1,%%2\\n\\tlfd 2,%%3\\n\\tlfd 3,%%4\\n\\t.long 0x%08x\\n\\tstfd 0,%%0\\n\\tmfcr %%1"' % word,
            '               : "=m"(value), "=r"(cr) : "m"(a), "m"(b), "m"(c) : "fr0", "fr1", "fr2", "fr3", "cr1");',
            "  return HostFloatResult{value, static_cast<std::uint32_t>(cr)};",
            "}",
        ]
    if shape == FLOAT_COMPARE:
        return [
            "// %s 0,f1,f2 over the patterns `a` and `b`; gives CR, field 0 the compare's." % text,
            "inline std::uint32_t %s(std::uint64_t a, std::uint64_t b) {" % function,
            "  std::uint64_t cr;",
            '  asm volatile("lfd 1,%%1\\n\\tlfd 2,%%2\\n\\t.long 0x%08x\\n\\tmfcr %%0"' % word,
            '               : "=r"(cr) : "m"(a), "m"(b) : "fr1", "fr2", "cr0");',
            "  return static_cast<std::uint32_t>(cr);",
            "}",
        ]
    if shape == FPSCR_LOAD_RECORD:
        return [
            "// %s 0xff,f0: every field of FPSCR from the low word of `value`; gives CR, field 1 the" % text,
            "// new FPSCR's FX, FEX, VX and OX.",
            "inline std::uint32_t %s(std::uint64_t value) {" % function,
            '  register double f asm("fr0");',
            "  std::uint64_t cr;",
            '  asm volatile("lfd 0,%%2\\n\\t.long 0x%08x\\n\\tmfcr %%1" : "=d"(f), "=r"(cr) : "m"(value) : "cr1");' % word,
            "  return static_cast<std::uint32_t>(cr);",
            "}",
        ]
    if shape == XER_WRITE:
        return [
            "// %s r3: the XER the processor keeps of `value`; its own XER is put back afterwards." % text,
            "inline std::uint64_t %s(std::uint64_t value) {" % function,
            '  register std::uint64_t rs asm("r3") = value;',
            "  std::uint64_t saved, kept;",
            '  asm volatile("mfxer %%1\\n\\t.long 0x%08x\\n\\tmfxer %%0\\n\\tmtxer %%1" : "=&r"(kept), "=&r"(saved) : "r"(rs));'
            % word,
            "  return kept;",
            "}",
        ]
    if shape == SYSTEM_CALL:
        return [
            "// %s: the system call `number` with the six `arguments`; r3 and CR as the kernel left" % text,
            "// them (CR field 0's SO set when the call failed, r3 then the error number).",
            "inline HostSystemCallResult %s(std::uint64_t number, const std::uint64_t* arguments) {" % function,
            '  register std::uint64_t r0 asm("r0") = number;',
            '  register std::uint64_t r3 asm("r3") = arguments[0];',
            '  register std::uint64_t r4 asm("r4") = arguments[1];',
            '  register std::uint64_t r5 asm("r5") = arguments[2];',
            '  register std::uint64_t r6 asm("r6") = arguments[3];',
            '  register std::uint64_t r7 asm("r7") = arguments[4];',
            '  register std::uint64_t r8 asm("r8") = arguments[5];',
            "  std::uint64_t cr;",
            '  asm volatile(".long 0x%08x\\n\\tmfcr %%0"' % word,
            '               : "=&r"(cr), "+r"(r0), "+r"(r3), "+r"(r4), "+r"(r5), "+r"(r6), "+r"(r7), "+r"(r8)',
            '               :',
            '               : "memory", "cr0", "cr1", "cr5", "cr6", "cr7", "ctr", "xer", "r9", "r10", "r11", "r12");',
            "  return HostSystemCallResult{r3, static_cast<std::uint32_t>(cr)};",
            "}",
        ]
    if shape == SINGLE_LOAD:
        return [
            "// %s f1,0,r3 over the single-precision `word`; gives f1's pattern." % text,
            "inline std::uint64_t %s(std::uint32_t word) {" % function,
            '  register const std::uint32_t* at asm("r3") = &word;',
            "  std::uint64_t value;",
            '  asm volatile(".long 0x%08x\\n\\tstfd 1,%%0" : "=m"(value) : "r"(at), "m"(word) : "fr1");' % word,
            "  return value;",
            "}",
        ]
    if shape == SINGLE_STORE:
        return [
            "// %s f1,0,r3 of the pattern `value`; gives the single-precision word stored." % text,
            "inline std::uint32_t %s(std::uint64_t value) {" % function,
            "  std::uint32_t word;",
            '  register std::uint32_t* at asm("r3") = &word;',
            '  asm volatile("lfd 1,%%2\\n\\t.long 0x%08x" : "=m"(word) : "r"(at), "m"(value) : "fr1");' % word,
            "  return word;",
            "}",
        ]
    if shape == VECTOR:
        return [
            "// %s v0,... over the quadwords `a`, `b` and `c` in v1, v2 and v3 (VRA, VRB, VRC), v0 into" % text,
            "// `result`; every quadword 16-byte aligned, v0 to v3 marked in VRSAVE meanwhile.",
            "inline void %s(void* result, const void* a, const void* b, const void* c) {" % function,
            "  std::uint64_t saved, marked;",
            '  asm volatile("mfspr %0,256\\n\\toris %1,%0,0xf000\\n\\tmtspr 256,%1\\n\\tlvx 1,0,%3\\n\\t"',
            '               "lvx 2,0,%%4\\n\\tlvx 3,0,%%5\\n\\t.long 0x%08x\\n\\tstvx 0,0,%%2\\n\\tmtspr 256,%%0"' % word,
            '               : "=&r"(saved), "=&r"(marked) : "r"(result), "r"(a), "r"(b), "r"(c)',
            '               : "v0", "v1", "v2", "v3", "memory");',
            "}",
        ]
    if shape == VECTOR_LOAD:
        return [
            "// %s v0,0,r3 at `address`, v0 loaded from and stored back into the 16-byte aligned" % text,
            "// `vector` around it (the bytes the instruction leaves stay), v0 marked in VRSAVE meanwhile.",
            "inline void %s(void* vector, std::uint64_t address) {" % function,
            '  register std::uint64_t rb asm("r3") = address;',
            "  std::uint64_t saved, marked;",
            '  asm volatile("mfspr %0,256\\n\\toris %1,%0,0x8000\\n\\tmtspr 256,%1\\n\\tlvx 0,0,%2\\n\\t"',
            '               ".long 0x%08x\\n\\tstvx 0,0,%%2\\n\\tmtspr 256,%%0"' % word,
            '               : "=&r"(saved), "=&r"(marked) : "r"(vector), "r"(rb) : "v0", "memory");',
            "}",
        ]
    if shape == VECTOR_STORE:
        return [
            "// %s v0,0,r3 at `address`, v0 loaded from the 16-byte aligned `vector`, v0 marked in" % text,
            "// VRSAVE meanwhile.",
            "inline void %s(const void* vector, std::uint64_t address) {" % function,
            '  register std::uint64_t rb asm("r3") = address;',
            "  std::uint64_t saved, marked;",
            '  asm volatile("mfspr %0,256\\n\\toris %1,%0,0x8000\\n\\tmtspr 256,%1\\n\\tlvx 0,0,%2\\n\\t"',
            '               ".long 0x%08x\\n\\tmtspr 256,%%0"' % word,
            '               : "=&r"(saved), "=&r"(marked) : "r"(vector), "r"(rb) : "v0", "memory");',
            "}",
        ]
    raise ValueError(shape)


def macro_list(name, comment, mnemonics):
    """A list macro of the stubs' names without their `host` prefix."""
    return comment + ["#define %s(X) \\" % name] + ["  X(%s) \\" % stub_name(m)[len("host"):] for m in mnemonics] + [""]


def render_stubs(encodings):
    rows = {row["mnemonic"]: row for row in encodings}
    lines = [
        "// Generated by tools/ppcdesc/generate.py from tools/ppcdesc/rows.py and interpreter.py; do not edit.",
        "#pragma once",
        "",
        "#include <cstdint>",
        "",
        "// The instructions the PowerPC target interpreter runs on the processor, one stub each,",
        "// every word encoded from its row of the description.",
        "",
        "// What an arithmetic stub gives: the target register, CR (field 0 set by a record form)",
        "// and XER after the instruction.",
        "struct HostArithmeticResult {",
        "  std::uint64_t value;",
        "  std::uint32_t cr;",
        "  std::uint64_t xer;",
        "};",
        "",
        "// What a floating-point stub gives: FRT's pattern and CR (field 1 set by the recording",
        "// form).",
        "struct HostFloatResult {",
        "  std::uint64_t value;",
        "  std::uint32_t cr;",
        "};",
        "",
        "// What the system call stub gives: r3 and CR after the call.",
        "struct HostSystemCallResult {",
        "  std::uint64_t r3;",
        "  std::uint32_t cr;",
        "};",
        "",
    ]
    for function, mnemonic, rc, shape in STUBS:
        row = rows[mnemonic]
        lines += stub_body(function, mnemonic, rc, stub_word(row, rc, shape, STUB_FIELDS.get(function)), shape) + [""]
    lines += [
        "// The vector stubs' type, and vsldoi's stubs by SHB.",
        "typedef void (*HostVectorOperation)(void*, const void*, const void*, const void*);",
        "constexpr HostVectorOperation hostVsldoiBySHB[16] = {",
    ] + ["    &%s," % stub_name("vsldoi", str(shb)) for shb in range(16)] + ["};", ""]
    lines += macro_list("HOST_VECTOR_PERMUTE_PLAIN", ["// The vector stubs by what runs around them (tools/ppcdesc/interpreter.py)."],
                        VECTOR_PERMUTE_PLAIN)
    lines += macro_list("HOST_VECTOR_PERMUTE_SATURATING", [], VECTOR_PERMUTE_SATURATING)
    lines += macro_list("HOST_VECTOR_ARITHMETIC_PLAIN", [], VECTOR_ARITHMETIC_PLAIN)
    lines += macro_list("HOST_VECTOR_ARITHMETIC_SATURATING", [], VECTOR_ARITHMETIC_SATURATING)
    lines += macro_list("HOST_VECTOR_COMPARE", [], [m for m in VECTOR_COMPARE if m != "vcmpbfp"])
    return "\n".join(lines + [""])


def forwarded(instructions):
    """The decoder's instructions, in its order, that the interpreter forwards."""
    return [name for name in instructions if name not in EXECUTED]
