#!/usr/bin/env python3
"""Cuts a software test's script into the scripts of its parts.

A line "# part NAME" starts part NAME; the lines before the first such line are the
script's set-up, which every part starts with, and the lines after a line "# every part
ends" are its close, which every part ends with. Each part is written to
OUTDIR/STEM.NAME.SUFFIX, only when its text changed (so that a reconfiguration leaves the
tests' inputs untouched); the part names are printed separated by ';'. A script without a
part line prints nothing and writes nothing.

usage: scriptParts.py SCRIPT OUTDIR
"""
import os
import re
import sys

PART = re.compile(r"^# part ([A-Za-z][A-Za-z0-9]*)\s*$")
CLOSE = re.compile(r"^# every part ends\s*$")


def cut(lines):
    """(set-up, [(name, lines)], close) of a script's lines."""
    setup, parts, close = [], [], []
    current = setup
    for line in lines:
        match = PART.match(line)
        if match:
            if any(name == match.group(1) for name, _ in parts):
                raise ValueError("part %s named twice" % match.group(1))
            parts.append((match.group(1), []))
            current = parts[-1][1]
        elif CLOSE.match(line):
            if not parts:
                raise ValueError("the close comes before any part")
            current = close
        else:
            current.append(line)
    return setup, parts, close


def write_if_changed(path, text):
    try:
        with open(path) as existing:
            if existing.read() == text:
                return
    except FileNotFoundError:
        pass
    with open(path, "w") as out:
        out.write(text)


def main(arguments):
    if len(arguments) != 2:
        sys.stderr.write(__doc__)
        return 2
    script, outdir = arguments
    with open(script) as source:
        lines = source.readlines()
    try:
        setup, parts, close = cut(lines)
    except ValueError as error:
        sys.stderr.write("%s: %s\n" % (script, error))
        return 1
    if not parts:
        return 0
    stem, suffix = os.path.splitext(os.path.basename(script))
    os.makedirs(outdir, exist_ok=True)
    for name, body in parts:
        write_if_changed(os.path.join(outdir, "%s.%s%s" % (stem, name, suffix)), "".join(setup + body + close))
    sys.stdout.write(";".join(name for name, _ in parts))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
