"""A random i386 program as a tree of items, and what turns it into assembly.

Items are dictionaries (so that a program can be saved as JSON and cut down by the
minimiser):
  ins     one instruction with the lines that prepare its operands: 'asm' (lines),
          'reads', 'defs', 'undefs' (arithmetic flags as letters of "CPAZSO"), 'fpu'
          (None, 'x87' or 'mmx'), for x87 'dmin', 'dmax' (the stack depth it needs) and
          'delta' (how the depth changes), or 'setdepth' (FNINIT)
  if      'cc', 'body': the body runs unless condition cc holds (jcc over it)
  ifelse  'cc', 'a', 'b': a when cc does not hold, b when it does
  jecxz   'body': skipped when ECX is zero
  loop    'form', 'n', 'reg', 'body', and for the memory counters 'ctr'
  call    'sub', 'how', 'src8' (indirect calls through a register or a table)
  switch  'src8', 'reg', 'cases', 'table' (256 case numbers): an indirect jump
The emitter keeps the x87 stack and the MMX state consistent by itself: before an item it
adds the pushes, pops, EMMS it needs, and at the end of every region (a body of a
branch, of a loop, of a subroutine) it restores the state the region started with. The
arithmetic flags are checked: an item may read only flags that every path to it defines
(x86 leaves some flags undefined, and they must never reach the checksum).
"""

import re

ALL_FLAGS = frozenset("CPAZSO")

# The flags each condition reads.
CONDITIONS = {
    "o": "O", "no": "O", "b": "C", "ae": "C", "e": "Z", "ne": "Z", "be": "CZ", "a": "CZ",
    "s": "S", "ns": "S", "p": "P", "np": "P", "l": "SO", "ge": "SO", "le": "ZSO", "g": "ZSO",
}

# Loop ends: (lines with {ctr}/{reg}/{n}/{top}, flags defined, flags left undefined,
# flags read, the register it needs, iterations from n). The counter starts at n (or 0
# for the counting-up forms) and every form ends after at most n + 1 rounds.
LOOP_FORMS = {
    "mem_sub": (["sub DWORD PTR [{ctr}], 1", "jnz {top}"], "CPAZSO", "", "", None),
    "mem_dec": (["dec DWORD PTR [{ctr}]", "jne {top}"], "PAZSO", "", "", None),
    "mem_add": (["add DWORD PTR [{ctr}], -1", "jg {top}"], "CPAZSO", "", "", None),
    "reg_dec": (["dec {reg}", "jnz {top}"], "PAZSO", "", "", "any"),
    "reg_sub_ja": (["sub {reg}, 1", "ja {top}"], "CPAZSO", "", "", "any"),
    "reg_sub_jns": (["sub {reg}, 1", "jns {top}"], "CPAZSO", "", "", "any"),
    "reg_up_jb": (["inc {reg}", "cmp {reg}, {n}", "jb {top}"], "CPAZSO", "", "", "any"),
    "reg_up_jl": (["add {reg}, 1", "cmp {reg}, {n}", "jl {top}"], "CPAZSO", "", "", "any"),
    "reg_up_jne": (["lea {reg}, [{reg}+1]", "cmp {reg}, {n}", "jne {top}"], "CPAZSO", "", "", "any"),
    "reg_up_jle": (["inc {reg}", "cmp {reg}, {n}", "jle {top}"], "CPAZSO", "", "", "any"),
    "reg_up_jbe": (["inc {reg}", "cmp {reg}, {n}", "jbe {top}"], "CPAZSO", "", "", "any"),
    "reg_up_mask": (["inc {reg}", "test {reg}, 7", "jnz {top}"], "CPZSO", "A", "", "any"),
    # LOOP reaches 128 bytes back only: it jumps to a jump to the top.
    "loop": (["loop {top}b", "jmp {top}x", "{top}b: jmp {top}", "{top}x:"], "", "", "", "ecx"),
    "loope": (["loope {top}b", "jmp {top}x", "{top}b: jmp {top}", "{top}x:"], "", "", "Z", "ecx"),
    "loopne": (["loopne {top}b", "jmp {top}x", "{top}b: jmp {top}", "{top}x:"], "", "", "Z", "ecx"),
}
COUNT_UP = {"reg_up_jb", "reg_up_jl", "reg_up_jne", "reg_up_jle", "reg_up_jbe"}


class Invalid(Exception):
    """The program reads a flag some path leaves undefined."""


def effect(item, state):
    """The defined flags after an instruction item, given those before."""
    need = set(item.get("reads", ""))
    if not need <= state:
        raise Invalid("%s reads %s with only %s defined" % (item["asm"][-1], "".join(sorted(need)), "".join(sorted(state))))
    return (state - set(item.get("undefs", ""))) | set(item.get("defs", ""))


class Emitter:
    """Writes a program's assembly, checking its flags and keeping the FPU state."""

    def __init__(self, program):
        self.program = program
        self.lines = []
        self.label_count = 0
        self.subs = {sub["name"]: sub for sub in program["subs"]}
        self.sub_exit = {}
        self.counters = []

    def label(self, stem):
        self.label_count += 1
        return ".L%s%d" % (stem, self.label_count)

    # The FPU state: ("x87", depth) or ("mmx", 0).
    def fix_fpu(self, cur, want):
        out = []
        if cur == want:
            return want, out
        kind, depth = cur
        wkind, wdepth = want
        if kind == "mmx":
            out.append("emms")
            kind, depth = "x87", 0
        if wkind == "mmx":
            out += ["fstp st(0)"] * depth
            # Each MMX run starts by writing every MMX register: in the double x87 model an
            # MMX read of an x87 register gives the double's significand, and of a register
            # a pop emptied the MMX value last left there, so such reads are not checked
            # here (difftest.mmxAlias checks them).
            out += ["movq mm%d, QWORD PTR [fuzz_buf+%d]" % (i, 2048 + 24 * i) for i in range(8)]
            return want, out
        while depth > wdepth:
            out.append("fstp st(0)")
            depth -= 1
        pushes = ["fld1", "fldz", "fld st(0)"]
        while depth < wdepth:
            out.append(pushes[depth % 3] if depth > 0 else "fld1")
            depth += 1
        return ("x87", depth), out

    def before_item(self, item, fpu):
        kind = item.get("fpu")
        if kind == "mmx":
            fpu, out = self.fix_fpu(fpu, ("mmx", 0))
        elif kind == "x87":
            if "setdepth" in item:
                return ("x87", item["setdepth"]), []
            if fpu[0] != "x87":
                fpu, out = self.fix_fpu(fpu, ("x87", 0))
            else:
                out = []
            depth = fpu[1]
            want = min(max(depth, item["dmin"]), item["dmax"])
            fpu, more = self.fix_fpu(fpu, ("x87", want))
            out += more
            fpu = ("x87", fpu[1] + item["delta"])
        else:
            return fpu, []
        return fpu, out

    def region(self, items, state, fpu, out):
        """Emits items from flag state and FPU state; returns the state at the end."""
        start_fpu = fpu
        for item in items:
            state, fpu = self.item(item, state, fpu, out)
        fpu, more = self.fix_fpu(fpu, start_fpu)
        out += more
        return state

    def item(self, item, state, fpu, out):
        kind = item["k"]
        if kind == "ins":
            new_fpu, fix = self.before_item(item, fpu)
            state = effect(item, state)
            out += fix + item["asm"]
            if "setdepth" in item:
                new_fpu = ("x87", item["setdepth"])
            return state, new_fpu
        if kind == "if":
            if not set(CONDITIONS[item["cc"]]) <= state:
                raise Invalid("j%s with flags %s" % (item["cc"], "".join(sorted(state))))
            end = self.label("skip")
            out.append("j%s %s" % (item["cc"], end))
            inner = self.region(item["body"], state, fpu, out)
            out.append(end + ":")
            return state & inner, fpu
        if kind == "jecxz":
            end = self.label("skip")
            # JECXZ reaches 128 bytes only: it jumps to a jump over the body.
            near, body = self.label("zero"), self.label("body")
            out += ["jecxz %s" % near, "jmp %s" % body, "%s: jmp %s" % (near, end), body + ":"]
            inner = self.region(item["body"], state, fpu, out)
            out.append(end + ":")
            return state & inner, fpu
        if kind == "ifelse":
            if not set(CONDITIONS[item["cc"]]) <= state:
                raise Invalid("j%s with flags %s" % (item["cc"], "".join(sorted(state))))
            other, end = self.label("else"), self.label("join")
            out.append("j%s %s" % (item["cc"], other))
            a = self.region(item["a"], state, fpu, out)
            out.append("jmp %s" % end)
            out.append(other + ":")
            b = self.region(item["b"], state, fpu, out)
            out.append(end + ":")
            return a & b, fpu
        if kind == "switch":
            table, end = self.label("table"), self.label("join")
            reg = item["reg"]
            out.append("movzx %s, %s" % (reg, item["src8"]))
            out.append("jmp DWORD PTR [%s+%s*4]" % (table, reg))
            labels = [self.label("case") for _ in item["cases"]]
            merged = None
            for case_label, case in zip(labels, item["cases"]):
                out.append(case_label + ":")
                end_state = self.region(case, state, fpu, out)
                out.append("jmp %s" % end)
                merged = end_state if merged is None else merged & end_state
            out.append(end + ":")
            out.append(".section .rodata")
            out.append(".p2align 2")
            out.append(table + ":")
            for i in range(0, 256, 8):
                out.append(".long " + ", ".join(labels[c % len(labels)] for c in item["table"][i:i + 8]))
            out.append(".text")
            return merged if merged is not None else state, fpu
        if kind == "loop":
            return self.loop(item, state, fpu, out)
        if kind == "call":
            sub = self.subs[item["sub"]]
            fpu, fix = self.fix_fpu(fpu, tuple(sub["fpu"]))
            out += fix
            for _ in range(sub["args"]):
                out.append("push %s" % item.get("arg", "eax"))
            how = item["how"]
            if how == "direct":
                out.append("call %s" % sub["name"])
            elif how == "reg":
                out.append("mov %s, OFFSET %s" % (item["reg"], sub["name"]))
                out.append("call %s" % item["reg"])
            else:
                out.append("call DWORD PTR [fuzz_subs+%d]" % (4 * self.sub_index(sub["name"])))
            return self.sub_exit_state(sub), fpu
        raise ValueError(kind)

    def sub_index(self, name):
        return [sub["name"] for sub in self.program["subs"]].index(name)

    def sub_exit_state(self, sub):
        if sub["name"] not in self.sub_exit:
            self.sub_exit[sub["name"]] = self.region(sub["body"], set(), tuple(sub["fpu"]), [])
        return self.sub_exit[sub["name"]]

    def loop(self, item, state, fpu, out):
        form = item["form"]
        ends, defs, undefs, reads, _ = LOOP_FORMS[form]
        end_item = {"asm": ["loop end"], "reads": reads, "defs": defs, "undefs": undefs}
        # The flags at the top: those defined on entry and after every back edge.
        top = set(state)
        while True:
            body_end = self.region(item["body"], top, fpu, [])
            back = effect(end_item, body_end)
            new_top = top & back
            if new_top == top:
                break
            top = new_top
        top_label = self.label("top")
        n = item["n"]
        if "ctr" in item:
            ctr = "fuzz_ctr%d" % len(self.counters)
            self.counters.append(ctr)
            out.append("mov DWORD PTR [%s], %d" % (ctr, n))
        else:
            ctr = None
            out.append("mov %s, %d" % (item["reg"], 0 if form in COUNT_UP else n))
        out.append(top_label + ":")
        body_end = self.region(item["body"], top, fpu, out)
        for line in ends:
            out.append(line.format(ctr=ctr, reg=item.get("reg"), n=n, top=top_label))
        return effect(end_item, body_end), fpu

    def emit(self, table=True):
        """The program's assembly; with table, the one-entry program table the driver runs
        (batch() joins several programs under one table instead)."""
        program = self.program
        fpu0 = ("x87", program["depth"])
        out = self.lines
        out.append("# fuzz program, seed %d" % program["seed"])
        if program["x87_80bit"]:
            out.append("# environment: VEXA_CFG_X87_PRECISION_TYPE=80BIT")
        out.append(".intel_syntax noprefix")
        out.append(".text")
        out.append("fuzz_body:")
        body = []
        end_state = self.region(program["main"], set(ALL_FLAGS), fpu0, body)
        out += [indent(line) for line in body]
        out.append("  ret")
        for sub in program["subs"]:
            out.append("%s:" % sub["name"])
            lines = []
            if sub["frame"] == "enter":
                lines.append("enter %d, 0" % sub["locals"])
            elif sub["frame"] == "push":
                lines += ["push ebp", "mov ebp, esp", "sub esp, %d" % sub["locals"]]
            self.sub_exit_state(sub)
            self.region(sub["body"], set(), tuple(sub["fpu"]), lines)
            if sub["frame"] != "plain":
                lines.append("leave")
            lines.append("ret %d" % (4 * sub["args"]) if sub["args"] else "ret")
            out += [indent(line) for line in lines]
        mask = 0x400
        for flag, bit in zip("CPAZSO", (0x1, 0x4, 0x10, 0x40, 0x80, 0x800)):
            if flag in end_state:
                mask |= bit
        out.append(".section .rodata")
        out.append(".p2align 2")
        out.append("fuzz_flags_mask: .long 0x%x" % mask)
        out.append("fuzz_rounds: .long %d" % program["rounds"])
        out.append("fuzz_subs: .long " + (", ".join(sub["name"] for sub in program["subs"]) or "0"))
        out.append(".data")
        out.append(".p2align 2")
        for ctr in self.counters:
            out.append("%s: .long 0" % ctr)
        out += data_lines(program)
        if table:
            out += table_lines([(program["seed"], "fuzz_")])
        out.append('.section .note.GNU-stack,"",@progbits')
        return "\n".join(out) + "\n"


def batch(programs):
    """The assembly of several programs in one binary, which the driver runs one after
    another, each under its seed: every program's symbols and labels are renamed apart. The
    programs must ask for the same translator environment (one run serves them all)."""
    sources = [Emitter(program).emit(table=False) for program in programs]
    headers = [environment_line(source) for source in sources]
    if len(set(headers)) > 1:
        raise ValueError("programs of different environments in one batch")
    out = ["# fuzz programs, seeds %s" % " ".join(str(program["seed"]) for program in programs)]
    if headers and headers[0]:
        out.append(headers[0])
    entries = []
    for program, source in zip(programs, sources):
        prefix = "fuzz_s%d_" % program["seed"]
        source = re.sub(r"\bfuzz_", prefix, source)
        source = re.sub(r"(?<![\w.])\.L(?=[a-z])", ".Ls%d_" % program["seed"], source)
        out.append(source)
        entries.append((program["seed"], prefix))
    out += table_lines(entries)
    out.append('.section .note.GNU-stack,"",@progbits')
    return "\n".join(out) + "\n"


def environment_line(source):
    for line in source.splitlines()[:5]:
        if line.startswith("# environment: "):
            return line
    return ""


def table_lines(entries):
    """The program table: (seed, symbol prefix) for each program, in running order."""
    out = [".section .rodata", ".p2align 2", ".globl fuzz_programs", "fuzz_programs:"]
    for seed, prefix in entries:
        out.append(".long %d, %sbody, %sbuf, %sinitial_state, %sinitial_fx, %srounds, %sflags_mask" % (
            seed, prefix, prefix, prefix, prefix, prefix, prefix))
    out += [".globl fuzz_program_count", "fuzz_program_count: .long %d" % len(entries)]
    return out


def indent(line):
    return line if line.endswith(":") or line.startswith(".") or ": " in line else "  " + line


def data_lines(program):
    """The initial state and the fixed tables."""
    out = []
    out.append(".p2align 6")
    out.append("fuzz_buf:")
    words = program["buf"]
    for i in range(0, len(words), 8):
        out.append(".long " + ", ".join("0x%08x" % w for w in words[i:i + 8]))
    out.append(".section .rodata")
    out.append(".p2align 6")
    out.append("fuzz_fconst:")
    words = program["fconst"]
    for i in range(0, len(words), 8):
        out.append(".long " + ", ".join("0x%08x" % w for w in words[i:i + 8]))
    for name, value in (("fuzz_clamp_ps", 0xBFFFFFFF), ("fuzz_nz_ps", 0x00800000), ("fuzz_pos_ps", 0x3FFFFFFF)):
        out.append("%s: .long %s" % (name, ", ".join(["0x%08x" % value] * 4)))
    for name, lo, hi in (("fuzz_clamp_pd", 0xFFFFFFFF, 0xBFFFFFFF), ("fuzz_nz_pd", 0, 0x00100000),
                         ("fuzz_pos_pd", 0xFFFFFFFF, 0x3FFFFFFF)):
        out.append("%s: .long 0x%08x, 0x%08x, 0x%08x, 0x%08x" % (name, lo, hi, lo, hi))
    for name in ("fuzz_ptrs", "fuzz_aptrs", "fuzz_fptrs"):
        values = program[name]
        base = "fuzz_fconst" if name == "fuzz_fptrs" else "fuzz_buf"
        out.append("%s:" % name)
        for i in range(0, 256, 8):
            out.append(".long " + ", ".join("%s+%d" % (base, v) for v in values[i:i + 8]))
    out.append("fuzz_nib: .byte " + ", ".join(str(i & 15) for i in range(256)))
    out.append("fuzz_even: .byte " + ", ".join(str((i & 15) * 2) for i in range(256)))
    # The initial registers, flags and x87/MMX/SSE state (FXSAVE layout), which the
    # harness loads before the first round.
    out.append(".data")
    out.append(".p2align 4")
    out.append("fuzz_initial_state:")
    out.append(".long " + ", ".join("0x%08x" % w for w in program["regs"]))
    out.append(".long 0, 0, 0, 0, 0, 0, 0")
    out.append("fuzz_initial_fx:")
    fx = program["fx"]
    for i in range(0, len(fx), 16):
        out.append(".byte " + ", ".join(str(b) for b in fx[i:i + 16]))
    return out


def validate(program):
    """Raises Invalid when the program reads an undefined flag."""
    Emitter(program).emit()


def count_instructions(items):
    total = 0
    for item in items:
        if item["k"] == "ins":
            total += 1
        for key in ("body", "a", "b"):
            if key in item:
                total += count_instructions(item[key])
        for case in item.get("cases", []):
            total += count_instructions(case)
    return total
