#!/usr/bin/env python3
"""The include check on scratch trees: a sound tree passes; an upward include, an include
of a folder on no floor, an unsound table and a stale temporary allowance each fail, and
the failure names the file and line."""
import os
import subprocess
import sys
import tempfile

CHECK = sys.argv[1]

TABLE = """\
# bottom first
low :
middle : low
high : low middle
"""


def run(table, files):
    with tempfile.TemporaryDirectory() as scratch:
        tablePath = os.path.join(scratch, 'layers.txt')
        with open(tablePath, 'w') as out:
            out.write(table)
        root = os.path.join(scratch, 'src')
        for path, text in files.items():
            full = os.path.join(root, path)
            os.makedirs(os.path.dirname(full), exist_ok=True)
            with open(full, 'w') as out:
                out.write(text)
        done = subprocess.run([sys.executable, CHECK, tablePath, root], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


SOUND = {
    'low/common/Base.h': '#pragma once\n#include <cstdint>\n',
    'middle/Part.h': '#pragma once\n#include "low/common/Base.h"\n',
    'high/Top.cpp': '#include "middle/Part.h"\n#include "low/common/Base.h"\n#include <vector>\n',
}

failures = []


def expect(name, table, files, status, *texts):
    code, output = run(table, files)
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

if failures:
    print('\n'.join(failures))
    sys.exit(1)
print('all cases behave')
