#!/usr/bin/env python3
"""Turns a probe case table into the probe program's straight-line assembly and the
metadata the tested side reads.

    probegen.py TABLE.py OUT.S OUT.cases

The program uses only MOV, PUSH imm32, POPFD, PUSHFD, POP m32 and INT 0x80 outside the
cases' own instructions, and no branch. The record layout, the control block and the
metadata format are described in README.md."""

import importlib.util
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from probecases import (DATA, FLAGS, MMX_REGISTERS, MMX_STATE_BYTES, PAGE, REGISTERS, STACK,  # noqa: E402
                        WINDOW_BYTES, X87_STATE_BYTES, XMM_REGISTERS, XMM_STATE_BYTES, seeded)

MAGIC = 0x42525058            # "XPRB"
RECORD_WORDS = 14             # outcome, signal, si_code, si_addr, EIP, 8 registers, EFLAGS
RECORD_BYTES = RECORD_WORDS * 4 + WINDOW_BYTES
OUTCOME_COMPLETED = 1
FLAG_INPUTS = FLAGS           # the EFLAGS bits a case may set
SIGNALS = (4, 5, 7, 8, 11)    # SIGILL, SIGTRAP, SIGBUS, SIGFPE, SIGSEGV
ACTION_FLAGS = 0x4C000004     # SA_SIGINFO | SA_RESTORER | SA_ONSTACK | SA_NODEFER
ALTSTACK_BYTES = 0x4000
WORK_STACK_BYTES = 0x1000
SIZES = {1: "movb", 2: "movw", 4: "movl"}
DATA_PROTECTION = 0x3         # PROT_READ | PROT_WRITE
DATA_MAPPING = 0x32           # MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED


def fail(table, message):
    sys.exit("%s: %s" % (table, message))


def load_table(path):
    source = importlib.util.spec_from_file_location(os.path.splitext(os.path.basename(path))[0], path)
    module = importlib.util.module_from_spec(source)
    source.loader.exec_module(module)
    return module.CASES


def check(table, index, c):
    where = "case %d (%s)" % (index, c["name"])
    for name, value in c["regs"].items():
        if name not in REGISTERS or not 0 <= value <= 0xFFFFFFFF:
            fail(table, "%s: bad register %s=%r" % (where, name, value))
    if c["flags"] & ~FLAG_INPUTS:
        fail(table, "%s: EFLAGS input 0x%x sets more than CF PF AF ZF SF OF DF" % (where, c["flags"]))
    if not DATA <= c["window"] <= DATA + PAGE - WINDOW_BYTES:
        fail(table, "%s: the window must lie in the data page" % where)
    for address, size, value in c["mem"]:
        if size not in SIZES or not DATA <= address <= DATA + PAGE - size or not 0 <= value < (1 << 8 * size):
            fail(table, "%s: bad memory input (0x%x, %d, 0x%x)" % (where, address, size, value))
    if any(not code or any(not 0 <= b <= 0xFF for b in code) for code in [c["code"]] + c["setup"]):
        fail(table, "%s: bad instruction bytes" % where)
    for word in c["siginfo"].split():
        if word not in ("code", "addr"):
            fail(table, "%s: siginfo names only code and addr" % where)
    for address, bits in c["ignore"]:
        if (address - c["window"]) % 4 or not c["window"] <= address < c["window"] + WINDOW_BYTES:
            fail(table, "%s: an ignored dword must be a dword of the window" % where)
    if "\t" in c["name"] or "\n" in c["name"]:
        fail(table, "%s: the name holds a tab or a newline" % where)
    if c["x87"] is not None and (len(c["x87"]) != X87_STATE_BYTES or any(not 0 <= b <= 0xFF for b in c["x87"])):
        fail(table, "%s: an x87 state is %d bytes" % (where, X87_STATE_BYTES))
    if c["mmx"] is not None and (len(c["mmx"]) != MMX_REGISTERS or any(not 0 <= v < 1 << 64 for v in c["mmx"])):
        fail(table, "%s: an MMX state is %d 64-bit values" % (where, MMX_REGISTERS))
    if c["xmm"] is not None and (len(c["xmm"]) != XMM_REGISTERS or any(not 0 <= v < 1 << 128 for v in c["xmm"])
                                 or not 0 <= c["mxcsr"] <= 0xFFFF):
        fail(table, "%s: an XMM state is %d 128-bit values and a 16-bit MXCSR" % (where, XMM_REGISTERS))


def inputs_of(table, index, c):
    """The full register set and window image of a case: unnamed registers and window
    words get fixed filler values, ESP the default stack."""
    filler = seeded("%s:%d" % (table, index), 8 + WINDOW_BYTES // 4)
    regs = {name: filler[i] for i, name in enumerate(REGISTERS)}
    regs["esp"] = STACK
    regs.update(c["regs"])
    window = [(c["window"] + 4 * i, 4, filler[8 + i]) for i in range(WINDOW_BYTES // 4)]
    return regs, window


def case_text(table, index, c, regs, window, record, x87_record, mmx_record, xmm_record):
    out = ["# case %d: %s" % (index, c["name"]), "probe_case_%d:" % index,
           "\tmovl $probe_stack_top, %esp"]
    out += ["\t.byte " + ", ".join("0x%02x" % b for b in code) for code in c["setup"]]
    out.append("\tmovl $%d, probe_control+8" % index)
    for address, size, value in window + c["mem"]:
        out.append("\t%s $0x%x, 0x%x" % (SIZES[size], value, address))
    if c["x87"] is not None:
        out.append("\tfrstor probe_x87_state_%d" % index)
    if mmx_record is not None:
        out += ["\tmovq probe_mmx_state_%d+%d, %%mm%d" % (index, 8 * k, k) for k in range(MMX_REGISTERS)]
    if xmm_record is not None:
        out += ["\tmovups probe_xmm_state_%d+%d, %%xmm%d" % (index, 16 * k, k) for k in range(XMM_REGISTERS)]
        out.append("\tldmxcsr probe_xmm_state_%d+%d" % (index, 16 * XMM_REGISTERS))
    out.append("\t.byte 0x68\n\t.long 0x%x\n\tpopfl" % (0x202 | c["flags"]))
    for name in REGISTERS:
        if name != "esp":
            out.append("\tmovl $0x%x, %%%s" % (regs[name], name))
    out.append("\tmovl $0x%x, %%esp" % regs["esp"])
    out.append("\t.byte " + ", ".join("0x%02x" % b for b in c["code"]))
    for i, name in enumerate(REGISTERS):
        out.append("\tmovl %%%s, %s+%d" % (name, record, 20 + 4 * i))
    if mmx_record is not None:
        out += ["\tmovq %%mm%d, %s+%d" % (k, mmx_record, 8 * k) for k in range(MMX_REGISTERS)]
        out.append("\temms")
    if xmm_record is not None:
        out += ["\tmovups %%xmm%d, %s+%d" % (k, xmm_record, 16 * k) for k in range(XMM_REGISTERS)]
        out.append("\tstmxcsr %s+%d" % (xmm_record, 16 * XMM_REGISTERS))
    if x87_record is not None:
        out.append("\tfnsave %s" % x87_record)
    out.append("\tmovl $probe_stack_top, %esp")
    out.append("\tpushfl\n\tpopl %s+52" % record)
    for i in range(WINDOW_BYTES // 4):
        out.append("\tmovl 0x%x, %%eax\n\tmovl %%eax, %s+%d" % (c["window"] + 4 * i, record, 56 + 4 * i))
    out.append("\tmovl $%d, %s" % (OUTCOME_COMPLETED, record))
    return out


def inputs_line(c, regs):
    parts = ["%s=%08x" % (name, regs[name]) for name in REGISTERS]
    parts.append("eflags=%08x" % (0x202 | c["flags"]))
    parts += ["[%08x]:%d=%x" % m for m in c["mem"]]
    if c["x87"] is not None:
        parts.append("x87=" + "".join("%02x" % b for b in c["x87"]))
    if c["mmx"] is not None:
        parts.append("mmx=" + ",".join("%016x" % v for v in c["mmx"]))
    if c["xmm"] is not None:
        parts.append("xmm=" + ",".join("%032x" % v for v in c["xmm"]) + " mxcsr=%04x" % c["mxcsr"])
    return " ".join(parts)


def generate(table_path, asm_path, meta_path):
    table = os.path.splitext(os.path.basename(table_path))[0]
    cases = load_table(table_path)
    if not cases:
        fail(table, "no cases")
    # A table with x87 states keeps every case's FNSAVE image after the records, in the same write.
    x87 = any(c["x87"] is not None for c in cases)
    # A table with MMX states keeps every case's eight MMX registers after those, in the same write.
    mmx = any(c["mmx"] is not None for c in cases)
    # A table with XMM states keeps every case's XMM registers and MXCSR after those.
    xmm = any(c["xmm"] is not None for c in cases)
    record_bytes = (RECORD_BYTES + (X87_STATE_BYTES if x87 else 0) + (MMX_STATE_BYTES if mmx else 0) +
                    (XMM_STATE_BYTES if xmm else 0))
    text = ["# Generated from %s by probegen.py: do not edit." % os.path.basename(table_path),
            "\t.section .note.GNU-stack, \"\", @progbits",
            "\t.section .probecontrol, \"aw\"", "\t.globl probe_control", "probe_control:",
            "\t.long 0x%x, %d, 0, probe_records, probe_stack_top, probe_finish" % (MAGIC, len(cases))]
    text += ["\t.long probe_case_%d" % i for i in range(len(cases))]
    text += ["\t.long 0x%x" % c["window"] for c in cases]
    text += ["\t.data", "\t.p2align 2", "probe_action:",
             "\t.long probe_handler, 0x%x, probe_restorer, 0, 0" % ACTION_FLAGS,
             "probe_altstack:", "\t.long probe_altstack_base, 0, %d" % ALTSTACK_BYTES,
             # The state slots the signal handler fills from the frame (ProbeHandler.c).
             "\t.globl probe_state_layout", "probe_state_layout:",
             "\t.long %d" % ((1 if x87 else 0) | (2 if mmx else 0) | (4 if xmm else 0))]
    text += ["probe_x87_state_%d:\n\t.byte %s" % (i, ", ".join("0x%02x" % b for b in c["x87"]))
             for i, c in enumerate(cases) if c["x87"] is not None]
    if mmx:
        text += ["\t.p2align 3"] + ["probe_mmx_state_%d:\n\t.quad %s" % (
            i, ", ".join("0x%x" % v for v in (c["mmx"] or [0] * MMX_REGISTERS))) for i, c in enumerate(cases)]
    if xmm:
        text += ["\t.p2align 4"] + ["probe_xmm_state_%d:\n\t.quad %s\n\t.long 0x%x, 0, 0, 0" % (
            i, ", ".join("0x%x, 0x%x" % (v & (1 << 64) - 1, v >> 64) for v in (c["xmm"] or [0] * XMM_REGISTERS)),
            c["mxcsr"]) for i, c in enumerate(cases)]
    text += ["\t.bss", "\t.p2align 4", "\t.globl probe_x87_records, probe_mmx_records, probe_xmm_records",
             "probe_records:", "\t.skip %d" % (RECORD_BYTES * len(cases)),
             "probe_x87_records:", "\t.skip %d" % ((X87_STATE_BYTES if x87 else 0) * len(cases)),
             "probe_mmx_records:", "\t.skip %d" % ((MMX_STATE_BYTES if mmx else 0) * len(cases)),
             "probe_xmm_records:", "\t.skip %d" % ((XMM_STATE_BYTES if xmm else 0) * len(cases)),
             "\t.p2align 4", "probe_altstack_base:", "\t.skip %d" % ALTSTACK_BYTES,
             "\t.skip %d" % WORK_STACK_BYTES, "probe_stack_top:", "\t.skip 16",
             "\t.text", "\t.globl _start", "_start:"]
    # The data page, mapped apart from the program's segments (probe.ld says why).
    text += ["\tmovl $192, %eax", "\tmovl $0x%x, %%ebx" % DATA, "\tmovl $0x%x, %%ecx" % PAGE,
             "\tmovl $0x%x, %%edx" % DATA_PROTECTION, "\tmovl $0x%x, %%esi" % DATA_MAPPING,
             "\tmovl $-1, %edi", "\tmovl $0, %ebp", "\tint $0x80"]
    for signal in SIGNALS:
        text += ["\tmovl $174, %eax", "\tmovl $%d, %%ebx" % signal, "\tmovl $probe_action, %ecx",
                 "\tmovl $0, %edx", "\tmovl $8, %esi", "\tint $0x80"]
    text += ["\tmovl $186, %eax", "\tmovl $probe_altstack, %ebx", "\tmovl $0, %ecx", "\tint $0x80"]
    meta = ["# index\tname\tbytes\tflag mask\tsiginfo\twindow\tignored\tinputs\tx87\tmmx\txmm"]
    for index, c in enumerate(cases):
        check(table, index, c)
        regs, window = inputs_of(table, index, c)
        record = "probe_records+%d" % (RECORD_BYTES * index)
        x87_record = "probe_x87_records+%d" % (X87_STATE_BYTES * index) if x87 else None
        mmx_record = "probe_mmx_records+%d" % (MMX_STATE_BYTES * index) if mmx else None
        xmm_record = "probe_xmm_records+%d" % (XMM_STATE_BYTES * index) if xmm else None
        text += case_text(table, index, c, regs, window, record, x87_record, mmx_record, xmm_record)
        meta.append("\t".join([str(index), c["name"], " ".join("%02X" % b for b in c["code"]),
                               "%x" % c["mask"], ",".join(c["siginfo"].split()) or "-",
                               "%08x" % c["window"],
                               ",".join("%x:%x" % (a - c["window"], b) for a, b in c["ignore"]) or "-",
                               inputs_line(c, regs), "-" if c["x87"] is None else c["x87_settings"],
                               "mmx" if mmx else "-", "xmm" if xmm else "-"]))
    text += ["probe_finish:", "\tmovl $probe_stack_top, %esp",
             "\tmovl $4, %eax", "\tmovl $1, %ebx", "\tmovl $probe_records, %ecx",
             "\tmovl $%d, %%edx" % (record_bytes * len(cases)), "\tint $0x80",
             "\tmovl $1, %eax", "\tmovl $0, %ebx", "\tint $0x80",
             "probe_restorer:", "\tmovl $173, %eax", "\tint $0x80"]
    with open(asm_path, "w") as f:
        f.write("\n".join(text) + "\n")
    with open(meta_path, "w") as f:
        f.write("\n".join(meta) + "\n")


if __name__ == "__main__":
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    generate(*sys.argv[1:])
