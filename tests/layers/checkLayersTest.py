#!/usr/bin/env python3
"""The include check on scratch trees: a sound tree passes; an upward include, an include
of a folder on no floor, an unsound table and a stale temporary allowance each fail, and
the failure names the file and line. Neither check can be walked around: a file of any
ending, a path through '..', a generated file, a body defined above its declaration (the
link-level check, on objects compiled here) and the front end including the back end
under the project's own table are each reported. A raw system call outside the host layer
and an include circle among the units of an acyclic folder (two files that include each
other's helpers) are reported, under the scratch table and the project's own. Under the
project's table the back end and the IR's builders including the front end, or calling a
body of it, are reported, and so are the back end's and the IR's tests including it; a
rewrite naming or using a links table is reported by both checks, and so are the back end's
inner floors including upward, the back end including a room of the front end, a circle
between the front end's rooms, and the x86 facts read by the IR or the emission or reading
the foundation.

Usage: checkLayersTest.py <checkLayers.py> <checkLinks.py> <project floor table> <c++ compiler> <nm>"""
import contextlib
import importlib.machinery
import io
import json
import os
import subprocess
import sys
import tempfile
import types

sys.dont_write_bytecode = True

CHECK, CHECK_LINKS, PROJECT_TABLE, COMPILER, NM = sys.argv[1:6]


def loaded(path):
    """The check at path as a module: each case calls its main here rather than starting Python."""
    name = os.path.basename(path)[:-len('.py')]
    module = types.ModuleType(name)
    module.__file__ = path
    importlib.machinery.SourceFileLoader(name, path).exec_module(module)
    return module


def called(check, arguments):
    """A check's exit status and everything it printed, as from a run of its own."""
    printed = io.StringIO()
    with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
        status = check.main(arguments)
    return status, printed.getvalue()


INCLUDES, LINKS = loaded(CHECK), loaded(CHECK_LINKS)

TABLE = """\
# bottom first
low :
middle : low
high : low middle
"""


def plant(root, files):
    for path, text in files.items():
        full = os.path.join(root, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, 'w') as out:
            out.write(text)


def run(table, files, generated=None, tests=None):
    with tempfile.TemporaryDirectory() as scratch:
        tablePath = os.path.join(scratch, 'layers.txt')
        with open(tablePath, 'w') as out:
            out.write(table)
        root = os.path.join(scratch, 'src')
        plant(root, files)
        roots = [root]
        if generated is not None:
            roots.append(os.path.join(scratch, 'generated'))
            plant(roots[-1], generated)
        if tests is not None:
            plant(os.path.join(scratch, 'tests'), tests)
            roots += ['--tests', os.path.join(scratch, 'tests')]
        return called(INCLUDES, [tablePath] + roots)


objects = {}


def compiled(path, text, headers, root):
    """The object of the source at path with the given text beside the given headers: the
    same source in the same tree compiles to the same object, so a case that keeps a file
    of the case before takes its object."""
    key = (path, text, headers)
    if key not in objects:
        with tempfile.TemporaryDirectory() as scratch:
            output = os.path.join(scratch, 'object.o')
            subprocess.run([COMPILER, '-c', '-I' + root, os.path.join(root, path), '-o', output], check=True)
            with open(output, 'rb') as made:
                objects[key] = made.read()
    return objects[key]


def runLinks(table, files):
    """The link-level check over the scratch tree's sources, compiled to objects."""
    with tempfile.TemporaryDirectory() as scratch:
        tablePath = os.path.join(scratch, 'layers.txt')
        with open(tablePath, 'w') as out:
            out.write(table)
        root = os.path.join(scratch, 'src')
        build = os.path.join(scratch, 'build')
        plant(root, files)
        os.makedirs(os.path.join(build, 'generated'))
        entries = []
        headers = tuple(sorted((p, text) for p, text in files.items() if not p.endswith('.cpp')))
        for number, path in enumerate(sorted(p for p in files if p.endswith('.cpp'))):
            output = 'object%d.o' % number
            source = os.path.join(root, path)
            with open(os.path.join(build, output), 'wb') as out:
                out.write(compiled(path, files[path], headers, root))
            entries.append({'directory': build, 'file': source, 'output': output,
                            'command': '%s -c %s -o %s' % (COMPILER, source, output)})
        with open(os.path.join(build, 'compile_commands.json'), 'w') as out:
            json.dump(entries, out)
        return called(LINKS, [tablePath, NM, root, build])


SOUND = {
    'low/common/Base.h': '#pragma once\n#include <cstdint>\n',
    'middle/Part.h': '#pragma once\n#include "low/common/Base.h"\n',
    'high/Top.cpp': '#include "middle/Part.h"\n#include "low/common/Base.h"\n#include <vector>\n',
}

failures = []


def expect(name, table, files, status, *texts, check=run, **options):
    code, output = check(table, files, **options)
    if code != status or any(text not in output for text in texts):
        failures.append('%s: status %d, output:\n%s' % (name, code, output))


expect('sound tree passes', TABLE, SOUND, 0)

upward = dict(SOUND)
upward['low/common/Base.cpp'] = '#include "low/common/Base.h"\n\n#include "high/Top.h"\n'
expect('upward include fails naming file and line', TABLE, upward, 1,
       'src/low/common/Base.cpp:3: includes "high/Top.h": low may not include high')

sideways = dict(SOUND)
sideways['middle/Other.cpp'] = '#include <high/Top.h>\n'
expect('angle-bracket include of a project folder is checked too', TABLE, sideways, 1,
       'src/middle/Other.cpp:1: includes "high/Top.h"')

unknown = dict(SOUND)
unknown['middle/Part.cpp'] = '#include "elsewhere/Thing.h"\n'
expect('include of a folder on no floor fails', TABLE, unknown, 1,
       'src/middle/Part.cpp:1: includes "elsewhere/Thing.h", whose folder is on no floor')

stray = dict(SOUND)
stray['stray/Loose.cpp'] = '#include "low/common/Base.h"\n'
expect('file in a folder on no floor fails', TABLE, stray, 1, 'src/stray/Loose.cpp:1: folder stray is on no floor')

expect('a floor may not include one above it', 'low : middle\nmiddle : low\n', SOUND, 1,
       'low may include middle, which is not on a floor below it')

allowed = TABLE + 'temporary low/common/Base.cpp high\n'
expect('temporary allowance lets the named include pass', allowed, upward, 0)
expect('a temporary allowance nothing needs fails', allowed, SOUND, 1,
       'temporary allowance low/common/Base.cpp -> high is no longer needed')

continued = '# bottom first\nlow :\nmiddle :\n  low\nhigh : low\n  middle\n'
expect('an indented line continues the floor above', continued, SOUND, 0)

# The evasions: each is reported.
oddEnding = dict(SOUND)
oddEnding['low/common/Base.inl'] = '#include "high/Top.h"\n'
oddEnding['low/common/Base.tcc'] = '#include "high/Top.h"\n'
expect('a file of any ending is checked', TABLE, oddEnding, 1,
       'src/low/common/Base.inl:1: includes "high/Top.h": low may not include high',
       'src/low/common/Base.tcc:1: includes "high/Top.h": low may not include high')

dotted = dict(SOUND)
dotted['low/common/Dotted.h'] = '#include "low/../high/Top.h"\n#include "../../high/Top.h"\n'
dotted['high/Top.h'] = '#pragma once\n'
expect("'..' in an include is resolved before the floor is looked up", TABLE, dotted, 1,
       'src/low/common/Dotted.h:1: includes "low/../high/Top.h" (high/Top.h): low may not include high',
       'src/low/common/Dotted.h:2: includes "../../high/Top.h" (high/Top.h): low may not include high')
outside = dict(SOUND)
outside['low/Escape.h'] = '#include "../../elsewhere/Thing.h"\n'
expect('an include reaching outside the tree fails', TABLE, outside, 1,
       'src/low/Escape.h:1: includes "../../elsewhere/Thing.h", which lies outside the source tree')

expect('a generated file is checked on the floor of its folder', TABLE, SOUND, 1,
       'generated/low/Table.h:2: includes "high/Top.h": low may not include high',
       generated={'low/Table.h': '#pragma once\n#include "high/Top.h"\n'})
expect('a sound generated file passes', TABLE, SOUND, 0, generated={'high/Made.h': '#include "low/common/Base.h"\n'})

LINKED = {
    'low/Entry.h': '#pragma once\nint lowEntry(int);\n',
    'low/User.cpp': '#include "low/Entry.h"\nint lowUser(int x) { return lowEntry(x) + 1; }\n',
    'high/Body.cpp': '#include "low/Entry.h"\nint lowEntry(int x) { return x * 2; }\n',
}
expect('a body defined above its declaration is reported by the link-level check', TABLE, LINKED, 1,
       'src/low/User.cpp: uses lowEntry(int), defined only in src/high/Body.cpp; low may not use high',
       check=runLinks)
bodyAbove = dict(SOUND)
bodyAbove['high/Base.cpp'] = '#include "low/common/Base.h"\nint unusedBelow() { return 1; }\n'
expect('a body above its own header is reported even when nothing below uses it', TABLE, bodyAbove, 1,
       'src/high/Base.cpp:1: the body of "low/common/Base.h" lives on the floor of high, its declaration on that '
       'of low', check=runLinks)
movedDown = dict(LINKED)
movedDown['low/Body.cpp'] = movedDown.pop('high/Body.cpp')
movedDown['high/Caller.cpp'] = '#include "low/Entry.h"\nint highUser() { return lowEntry(3); }\n'
expect('a body on its own floor, used from above, passes the link-level check', TABLE, movedDown, 0,
       check=runLinks)

# The host layer alone calls the host kernel raw.
HOSTED = TABLE + 'hostcalls low/host\n'
raw = dict(SOUND)
raw['low/host/Kernel.cpp'] = '#include <unistd.h>\nlong tid() { return syscall(186); }\n'
raw['middle/Quiet.cpp'] = '// syscall(SYS_gettid) is the host layer\'s: hostThreadId()\nint mySyscall(int);\n'
expect('a raw call in the host layer, and one only named in a comment, pass', HOSTED, raw, 0)
for written in ('syscall(SYS_gettid)', '::syscall(SYS_tkill, 1, 2)', 'syscall (number, a, b)'):
    stray = dict(raw)
    stray['high/Top.cpp'] = '#include <unistd.h>\n\nint f() { return static_cast<int>(%s); }\n' % written
    expect('a raw call outside the host layer fails: ' + written, HOSTED, stray, 1,
           'src/high/Top.cpp:3: calls the host kernel raw (syscall)')
expect('hostcalls naming a folder of no floor fails', TABLE + 'hostcalls nowhere\n', SOUND, 1,
       'hostcalls names nowhere, which holds no floor')

# Units (a header with the bodies of its name) of an acyclic folder stand on one another
# without a circle; a circle elsewhere is not this check's business.
ACYCLIC = TABLE + 'acyclic middle\n'
helpers = dict(SOUND)
helpers.update({
    'middle/Calls.h': '#pragma once\nint calls();\n',
    'middle/Calls.cpp': '#include "middle/Calls.h"\n#include "middle/Shared.h"\nint calls() { return shared(); }\n',
    'middle/Shared.h': '#pragma once\nint shared();\n',
    'middle/Shared.cpp': '#include "middle/Shared.h"\n#include "middle/Support.h"\nint shared() { return 1; }\n',
    'middle/Support.h': '#pragma once\n#include "middle/Part.h"\n',
})
expect('units standing on one another one way pass', ACYCLIC, helpers, 0)
circle = dict(helpers)
circle['middle/Support.cpp'] = '#include "middle/Support.h"\n#include "middle/Calls.h"\n'
expect('a circle of units fails, naming each step', ACYCLIC, circle, 1,
       'include circle among 3 units: middle/Calls (src/middle/Calls.cpp:2) -> middle/Shared '
       '(src/middle/Shared.cpp:2) -> middle/Support (src/middle/Support.cpp:2) -> middle/Calls')
expect('a circle outside the acyclic folders passes', TABLE + 'acyclic high\n', circle, 0)
expect('a generated table gathering the units it lists makes no circle', ACYCLIC, helpers, 0,
       generated={'middle/Shared.cpp': '#include "middle/Calls.h"\n'})

with open(PROJECT_TABLE, encoding='utf-8') as table:
    projectTable = table.read()
wing = {
    'irManager/common/Node.h': '#pragma once\n',
    'irConstructor/Sx86/Planted.cpp': '#include "irManager/common/Node.h"\n#include "codeGenerator/Tppc/Emitter.h"\n',
    'codeGenerator/Tppc/Emitter.h': '#include "irManager/common/Node.h"\n#include "irConstructor/Sx86/Reader.h"\n',
    'codeGenerator/Tppc/Engine.cpp': '#include "fuse/common/Fuse.h"\n#include "interpreter/Sx86/Step.h"\n',
}
expect('under the project table the front end and the back end never meet', projectTable, wing, 1,
       'src/irConstructor/Sx86/Planted.cpp:2: includes "codeGenerator/Tppc/Emitter.h": '
       'irConstructor may not include codeGenerator/Tppc',
       'src/codeGenerator/Tppc/Emitter.h:2: includes "irConstructor/Sx86/Reader.h": '
       'codeGenerator/Tppc may not include irConstructor',
       'src/codeGenerator/Tppc/Engine.cpp:1: includes "fuse/common/Fuse.h": codeGenerator/Tppc may not include fuse',
       'src/codeGenerator/Tppc/Engine.cpp:2: includes "interpreter/Sx86/Step.h": '
       'codeGenerator/Tppc may not include interpreter')
# The IR's building floor stands under both ends: a back-end file or a builder including the
# front end fails, and so does the IR including its builders.
built = {
    'irManager/common/Node.h': '#pragma once\n',
    'irBuilders/common/Builders.h': '#pragma once\n#include "irManager/common/Node.h"\n',
    'codeGenerator/common/Driver.cpp': '#include "irBuilders/common/Builders.h"\n#include "irConstructor/common/Exits.h"\n',
    'irBuilders/common/Folding.cpp': '#include "irBuilders/common/Builders.h"\n#include "irConstructor/Sx86/X86.h"\n',
    'irManager/common/Rewrite.cpp': '#include "irManager/common/Node.h"\n#include "irBuilders/common/Builders.h"\n',
    'irConstructor/Sx86/Reader.cpp': '#include "irBuilders/common/Builders.h"\n',
}
expect('under the project table the back end and the builders never include the front end', projectTable, built, 1,
       'src/codeGenerator/common/Driver.cpp:2: includes "irConstructor/common/Exits.h": '
       'codeGenerator/common may not include irConstructor',
       'src/irBuilders/common/Folding.cpp:2: includes "irConstructor/Sx86/X86.h": '
       'irBuilders may not include irConstructor',
       'src/irManager/common/Rewrite.cpp:2: includes "irBuilders/common/Builders.h": '
       'irManager may not include irBuilders')
del built['codeGenerator/common/Driver.cpp'], built['irBuilders/common/Folding.cpp'], built['irManager/common/Rewrite.cpp']
expect('under the project table both ends stand on the builders', projectTable, built, 0)
# So do the back end's and the IR's tests: one including the front end fails; the front end's
# tests and the test support may include it.
frontEndTests = {
    'codeGenerator/Oracle.cpp': '#include "irBuilders/exits/Exits.h"\n#include "irConstructor/common/Exits.h"\n',
    'irManager/NodeTest.cpp': '#include <irConstructor/Sx86/x87/Helpers.h>\n',
    'irConstructor/ExitsTest.cpp': '#include "irConstructor/common/Exits.h"\n',
    'support/irEvaluator/Routines.h': '#include "irConstructor/Sx86/x87/Helpers.h"\n',
}
expect('under the project table the back end\'s and the IR\'s tests never include the front end', projectTable,
       built, 1, 'tests/codeGenerator/Oracle.cpp:2: includes "irConstructor/common/Exits.h": '
       'tests/codeGenerator shuns irConstructor',
       'tests/irManager/NodeTest.cpp:1: includes "irConstructor/Sx86/x87/Helpers.h": tests/irManager shuns irConstructor',
       tests=frontEndTests)
del frontEndTests['codeGenerator/Oracle.cpp'], frontEndTests['irManager/NodeTest.cpp']
expect('under the project table the front end\'s tests and the test support include it', projectTable, built, 0,
       tests=frontEndTests)
expect('shuns naming a folder of no floor fails', TABLE + 'shuns tests/high : nowhere\n', SOUND, 1,
       'shuns names nowhere, which holds no floor')
# The same at link level: a builder or a back-end object that calls a body of the front end
# (declared where they may read it, or not at all) is reported.
calledUp = {
    'irManager/common/Node.h': '#pragma once\nint frontEndBuilder(int);\n',
    'irConstructor/Sx86/Builder.cpp': '#include "irManager/common/Node.h"\nint frontEndBuilder(int x) { return x; }\n',
    'irBuilders/common/Rewrite.cpp': '#include "irManager/common/Node.h"\nint rewrite(int x) { return frontEndBuilder(x); }\n',
    'codeGenerator/Tppc/Exit.cpp': '#include "irManager/common/Node.h"\nint exitLabel() { return frontEndBuilder(1); }\n',
}
expect('under the project table a rewrite or the back end calling up into the front end is reported', projectTable,
       calledUp, 1,
       'src/irBuilders/common/Rewrite.cpp: uses frontEndBuilder(int), defined only in src/irConstructor/Sx86/Builder.cpp;'
       ' irBuilders may not use irConstructor',
       'src/codeGenerator/Tppc/Exit.cpp: uses frontEndBuilder(int), defined only in src/irConstructor/Sx86/Builder.cpp;'
       ' codeGenerator/Tppc may not use irConstructor', check=runLinks)
calledUp['irBuilders/common/Builder.cpp'] = calledUp.pop('irConstructor/Sx86/Builder.cpp')
expect('under the project table a rewrite and the back end calling the builders pass', projectTable, calledUp, 0,
       check=runLinks)
# The rewrites call the builders directly: a rewrite naming a links table, or using one at
# link level, is reported; one that names a table only in a comment, or uses the builders,
# passes.
throughLink = {
    'irManager/common/IRLinks.h': '#pragma once\nnamespace IRLinks {\nextern int (*constant32)(int);\n}\n',
    'irManager/common/IRLinks.cpp': '#include "irManager/common/IRLinks.h"\nint (*IRLinks::constant32)(int) = nullptr;\n',
    'irBuilders/common/Builders.h': '#pragma once\nint constant32(int);\n',
    'irBuilders/common/Builders.cpp': '#include "irBuilders/common/Builders.h"\nint constant32(int x) { return x; }\n',
    'irBuilders/rewrites/Lowering.cpp': '#include "irManager/common/IRLinks.h"\n'
                                        'int lower(int x) { return IRLinks::constant32(x); }\n',
}
expect('under the project table a rewrite naming a links table is reported', projectTable, throughLink, 1,
       'src/irBuilders/rewrites/Lowering.cpp:2: names the links table IRLinks; code under a direct folder calls '
       'what it needs directly')
expect('under the project table a rewrite calling through a links table is reported at link level', projectTable,
       throughLink, 1, 'src/irBuilders/rewrites/Lowering.cpp: uses the links table entry IRLinks::constant32; code '
       'under a direct folder calls what it needs directly', check=runLinks)
throughLink['irBuilders/rewrites/Lowering.cpp'] = ('#include "irBuilders/common/Builders.h"\n'
                                                   '// once IRLinks::constant32, now the builder itself\n'
                                                   'int lower(int x) { return constant32(x); }\n')
expect('under the project table a rewrite calling the builders directly passes', projectTable, throughLink, 0)
expect('under the project table a rewrite calling the builders directly passes at link level', projectTable,
       throughLink, 0, check=runLinks)

# The front end's rooms stand on its floor: the back end including one is reported, and so is
# a circle between the units of two rooms.
rooms = {
    'irConstructor/Sx86/flags/Entry.h': '#pragma once\n',
    'irConstructor/Sx86/x87/Stack.h': '#pragma once\n',
    'irConstructor/Sx86/x87/Stack.cpp': '#include "irConstructor/Sx86/x87/Stack.h"\n#include "irConstructor/Sx86/simd/Lanes.h"\n',
    'irConstructor/Sx86/simd/Lanes.h': '#pragma once\n#include "irConstructor/Sx86/flags/Entry.h"\n',
    'irConstructor/Sx86/simd/Lanes.cpp': '#include "irConstructor/Sx86/simd/Lanes.h"\n#include "irConstructor/Sx86/x87/Stack.h"\n',
    'codeGenerator/common/Driver.cpp': '#include "irConstructor/Sx86/flags/Entry.h"\n',
}
expect('under the project table the front end\'s rooms are its floor and stand one way', projectTable, rooms, 1,
       'src/codeGenerator/common/Driver.cpp:1: includes "irConstructor/Sx86/flags/Entry.h": '
       'codeGenerator/common may not include irConstructor/Sx86/flags',
       'include circle among 2 units: irConstructor/Sx86/simd/Lanes (src/irConstructor/Sx86/simd/Lanes.cpp:2) -> '
       'irConstructor/Sx86/x87/Stack (src/irConstructor/Sx86/x87/Stack.cpp:2) -> irConstructor/Sx86/simd/Lanes')
del rooms['codeGenerator/common/Driver.cpp'], rooms['irConstructor/Sx86/simd/Lanes.cpp']
expect('under the project table the rooms include one another one way', projectTable, rooms, 0)

# The x86 facts stand beside the decoder, read by both ends' x86 rooms and not by the IR or
# the emission; they read nothing of the foundation.
facts = {
    'utilities/common/Base.h': '#pragma once\n',
    'x86Facts/Lanes.h': '#pragma once\n#include "utilities/common/Base.h"\n',
    'irManager/common/Node.cpp': '#include "x86Facts/Lanes.h"\n',
    'codeGenerator/Tppc/Emit.cpp': '#include "x86Facts/Lanes.h"\n',
    'codeGenerator/Sx86-Tppc/Helpers.cpp': '#include "x86Facts/Lanes.h"\n',
    'irConstructor/Sx86/simd/Lanes.cpp': '#include "x86Facts/Lanes.h"\n',
}
expect('under the project table the x86 facts are read by both ends\' x86 rooms alone', projectTable, facts, 1,
       'src/x86Facts/Lanes.h:2: includes "utilities/common/Base.h": x86Facts may not include utilities',
       'src/irManager/common/Node.cpp:1: includes "x86Facts/Lanes.h": irManager may not include x86Facts',
       'src/codeGenerator/Tppc/Emit.cpp:1: includes "x86Facts/Lanes.h": codeGenerator/Tppc may not include x86Facts')
facts['x86Facts/Lanes.h'] = '#pragma once\n'
del facts['irManager/common/Node.cpp'], facts['codeGenerator/Tppc/Emit.cpp']
expect('under the project table both ends\' x86 rooms read the x86 facts', projectTable, facts, 0)

# The back end's inner floors: the emission (Tppc) reads neither the x86 register-file
# generation (Sx86-Tppc) nor the drivers (common), and the x86 generation not the drivers;
# the drivers read both.
inner = {
    'codeGenerator/Tppc/BackEnd.h': '#pragma once\n',
    'codeGenerator/Tppc/Nodes.cpp': '#include "codeGenerator/Tppc/BackEnd.h"\n#include "codeGenerator/common/Driver.h"\n'
                                    '#include "codeGenerator/Sx86-Tppc/Registers.h"\n',
    'codeGenerator/Sx86-Tppc/Registers.h': '#pragma once\n#include "codeGenerator/Tppc/BackEnd.h"\n',
    'codeGenerator/Sx86-Tppc/Registers.cpp': '#include "codeGenerator/Sx86-Tppc/Registers.h"\n'
                                             '#include "codeGenerator/common/Driver.h"\n',
    'codeGenerator/common/Driver.h': '#pragma once\n#include "codeGenerator/Tppc/BackEnd.h"\n'
                                     '#include "codeGenerator/Sx86-Tppc/Registers.h"\n',
}
expect('under the project table the back end\'s floors run one way', projectTable, inner, 1,
       'src/codeGenerator/Tppc/Nodes.cpp:2: includes "codeGenerator/common/Driver.h": '
       'codeGenerator/Tppc may not include codeGenerator/common',
       'src/codeGenerator/Tppc/Nodes.cpp:3: includes "codeGenerator/Sx86-Tppc/Registers.h": '
       'codeGenerator/Tppc may not include codeGenerator/Sx86-Tppc',
       'src/codeGenerator/Sx86-Tppc/Registers.cpp:2: includes "codeGenerator/common/Driver.h": '
       'codeGenerator/Sx86-Tppc may not include codeGenerator/common')
del inner['codeGenerator/Tppc/Nodes.cpp'], inner['codeGenerator/Sx86-Tppc/Registers.cpp']
expect('under the project table the drivers stand on the emission and the x86 generation', projectTable, inner, 0)

planted = {
    'fuse/Slinux/Planted.cpp': '#include <unistd.h>\n#include "fuse/Slinux/Other.h"\nlong p() { return syscall(1); }\n',
    'fuse/Slinux/Planted.h': '#pragma once\n',
    'fuse/Slinux/Other.cpp': '#include "fuse/Slinux/Planted.h"\n',
    'fuse/Slinux/Other.h': '#pragma once\n',
    'utilities/Tlinux/Raw.cpp': '#include <unistd.h>\nlong r() { return syscall(2); }\n',
}
expect('under the project table a raw call or a circle in the process emulation fails', projectTable, planted, 1,
       'src/fuse/Slinux/Planted.cpp:3: calls the host kernel raw (syscall)',
       'include circle among 2 units: fuse/Slinux/Other (src/fuse/Slinux/Other.cpp:1) -> fuse/Slinux/Planted '
       '(src/fuse/Slinux/Planted.cpp:2) -> fuse/Slinux/Other')
del planted['fuse/Slinux/Planted.cpp']
del planted['fuse/Slinux/Other.cpp']
expect('under the project table the host layer calls the kernel raw', projectTable, planted, 0)

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('all cases behave')
