#!/usr/bin/env python3
"""Compares what the host's gdb reads from two i386 core files of one program: the
reference (qemu-i386's) and ours (brannok-vexa's).

usage: compareCores.py KIND PROGRAM REFERENCE_CORE REFERENCE_SYSROOT OUR_CORE OUR_SYSROOT

KIND static: frames, functions and lines, eip, eflags, selectors, the general registers that
hold neither a stack address nor a process or thread id, and some_global are equal; esp and
ebp lie in the core's stack segment. KIND dynamic: frames and lines, eip as symbol plus
offset, eflags and selectors (the two place the libraries apart). KIND threads: three
threads, the faulting one current, and every other thread's frames equal to the
reference's. Exit status 0 when equal; the differences on standard output otherwise.
"""
import re
import subprocess
import sys

# The translator starts a process with the identification flag set, qemu-i386 with it
# clear; the flag is compared apart from the others.
ID_FLAG = 0x200000
SELECTORS = ("cs", "ss", "ds", "es", "fs", "gs")
GENERAL = ("eax", "ebx", "ecx", "edx", "esi", "edi")


# The line gdb echoes before it opens the next core; no command's name starts with a space.
NEXT_CORE = "@@ next core"


def gdb(program, cores, commands):
    """What gdb answers to each command for each (core, sysroot) in turn, one run of gdb for
    them all: {command: lines} per core, a printed value without its "$N = "."""
    arguments = ["gdb", "-batch", "-nx", "-ex", "file " + program]
    for core, sysroot in cores:
        arguments += ["-ex", "echo " + NEXT_CORE + "\\n", "-ex", "set sysroot " + sysroot, "-ex", "core-file " + core]
        for command in commands:
            arguments += ["-ex", "echo @@" + command + "\\n", "-ex", command]
    text = subprocess.run(arguments, capture_output=True, text=True, check=False).stdout
    answers = []
    current = None
    for line in text.splitlines():
        if line == NEXT_CORE:
            answers.append({})
            current = None
        elif line.startswith("@@") and answers:
            current = line[2:]
            answers[-1][current] = []
        elif current is not None:
            # A printed value's number in gdb's history counts on across the cores.
            answers[-1][current].append(re.sub(r"^\$\d+ = ", "", line))
    return answers + [{}] * (len(cores) - len(answers))


def frames(lines):
    """The frames without their addresses and stack-held arguments."""
    result = []
    for line in lines:
        match = re.match(r"#(\d+)\s+(?:0x[0-9a-f]+ in )?(.*)$", line)
        if match:
            frame = re.sub(r"=0x[0-9a-f]+", "=ADDRESS", match.group(2))
            result.append(frame)
    return result


def registers(lines):
    values = {}
    for line in lines:
        fields = line.split()
        if len(fields) >= 2 and re.match(r"0x[0-9a-f]+$", fields[1]):
            values[fields[0]] = int(fields[1], 16)
    return values


def stack_segment(core, esp):
    """The load segment of the core that holds esp: (start, end)."""
    text = subprocess.run(["i686-linux-gnu-readelf", "-lW", core], capture_output=True, text=True).stdout
    for line in text.splitlines():
        fields = line.split()
        if fields and fields[0] == "LOAD":
            start, size = int(fields[2], 16), int(fields[5], 16)
            if start <= esp < start + size:
                return start, start + size
    return None


def thread_ids(parts):
    return {int(n) for n in re.findall(r"LWP (\d+)", "\n".join(parts.get("info threads", [])))}


def other_threads(lines):
    """Each thread's frames, the current one left out, in a sorted list."""
    threads, current = [], None
    for line in lines:
        if line.startswith("Thread "):
            current = []
            threads.append(current)
        elif current is not None:
            current.extend(frames([line]))
    return sorted(t for t in threads if not any(f.startswith("inner ") for f in t))


def main():
    kind, program, reference_core, reference_root, our_core, our_root = sys.argv[1:7]
    commands = ["bt", "info registers", "p some_global", "info symbol $pc", "info threads", "thread apply all bt"]
    reference, ours = gdb(program, [(reference_core, reference_root), (our_core, our_root)], commands)
    differences = []

    def expect(what, a, b):
        if a != b:
            differences.append("%s: reference %r, ours %r" % (what, a, b))

    expect("frames", frames(reference.get("bt", [])), frames(ours.get("bt", [])))
    if not frames(ours.get("bt", [])):
        differences.append("no frames: %r" % ours)
    ref_regs, our_regs = registers(reference.get("info registers", [])), registers(ours.get("info registers", []))
    for name in SELECTORS:
        expect(name, ref_regs.get(name), our_regs.get(name))
    expect("eflags", ref_regs.get("eflags", 0) & ~ID_FLAG, our_regs.get("eflags", 0) & ~ID_FLAG)
    expect("pc symbol", reference.get("info symbol $pc"), ours.get("info symbol $pc"))
    if kind == "static":
        expect("eip", ref_regs.get("eip"), our_regs.get("eip"))
        expect("some_global", reference.get("p some_global"), ours.get("p some_global"))
        ref_stack = stack_segment(reference_core, ref_regs.get("esp", 0))
        our_stack = stack_segment(our_core, our_regs.get("esp", 0))
        # esp lies in the stack, and ebp where the reference's does.
        if our_stack is None:
            differences.append("esp outside every segment of our core: %r" % our_regs)
        elif ref_stack is not None and ref_stack[0] <= ref_regs.get("ebp", 0) < ref_stack[1]:
            if not our_stack[0] <= our_regs.get("ebp", 0) < our_stack[1]:
                differences.append("ebp outside our stack segment: %r %r" % (our_regs, our_stack))
        else:
            expect("ebp", ref_regs.get("ebp"), our_regs.get("ebp"))
        ids = thread_ids(reference) | thread_ids(ours)
        for name in GENERAL:
            a, b = ref_regs.get(name), our_regs.get(name)
            in_stack = any(s is not None and s[0] <= v < s[1] for v, s in ((a, ref_stack), (b, our_stack)))
            if in_stack or a in ids or b in ids:
                continue
            expect(name, a, b)
    if kind == "threads":
        listed = ours.get("info threads", [])
        expect("threads", 3, sum(1 for line in listed if re.match(r"^[* ] +\d+ +Thread", line)))
        current = [line for line in listed if line.startswith("*")]
        if not current or " inner " not in current[0]:
            differences.append("current thread: %r" % listed)
        expect("other threads", other_threads(reference.get("thread apply all bt", [])),
               other_threads(ours.get("thread apply all bt", [])))
    for difference in differences:
        print(difference)
    return 1 if differences else 0


if __name__ == "__main__":
    sys.exit(main())
