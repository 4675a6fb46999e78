#!/usr/bin/env python3
"""Checks that every object of src/ uses only what its own floor or the floors it may
include define: a header on a low floor whose body lives higher passes the include check,
but not this one.

Usage: checkLinks.py <floor table> <nm> <source root> <build tree>

The build tree's compile_commands.json names each object and the source it was compiled
from; a source under the build tree's generated/ stands on the floor of its folder as if it
lay in the source root. nm lists what each object defines and what it leaves undefined. A
symbol that no object of the project defines (the C and C++ libraries') is not checked;
one that some object defines must be defined by an object on the user's floor or on one it
may include. An object under a folder of a 'direct' line of the table uses no links table (a
name in a namespace ending in Links): it calls what it needs directly. A body also lives on
the floor of its declaration: a source file that
includes the header of its own name (X.cpp and X.h) must stand on that header's floor, so a
header whose body lives higher is caught even when nothing lower uses it yet. Prints one
line per such use or body (object, symbol, where it is defined) and exits 1 when there is
any.
"""
import json
import os
import posixpath
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from checkLayers import INCLUDE, TableError, floorFor, readTable, resolveInclude, sourceFiles, within  # noqa: E402

DEFINED = set('ABCDGRSTVWiu')
BODY_ENDINGS = ('.cpp', '.cc', '.c', '.S', '.s')
# A name in a links table's namespace (demangled).
LINKS_NAME = re.compile(r'(?:\w+::)*\w*Links::')


def bodiesAboveDeclarations(floorOf, roots):
    """Source files whose own header (same name) stands on another floor."""
    problems = []
    for label, relative, path in sourceFiles(roots):
        stem, ending = posixpath.splitext(posixpath.basename(relative))
        if ending not in BODY_ENDINGS:
            continue
        own = floorFor(relative, floorOf)
        with open(path, encoding='utf-8', errors='replace') as source:
            for number, text in enumerate(source, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                included = resolveInclude(match.group(1), match.group(2).strip(), relative, roots)
                if included is None or posixpath.splitext(posixpath.basename(included))[0] != stem:
                    continue
                declared = floorFor(included, floorOf)
                if own is not None and declared is not None and floorOf[declared] != floorOf[own]:
                    problems.append('%s/%s:%d: the body of "%s" lives on the floor of %s, its declaration on '
                                    'that of %s; move the body down or the declaration up' %
                                    (label, relative, number, included, own, declared))
    return problems


def objectsOf(sourceRoot, buildTree):
    """(object path, source label, folder of the source) for each object of the roots."""
    roots = [(os.path.realpath(sourceRoot), 'src'),
             (os.path.realpath(os.path.join(buildTree, 'generated')), 'generated')]
    with open(os.path.join(buildTree, 'compile_commands.json'), encoding='utf-8') as database:
        entries = json.load(database)
    objects = []
    for entry in entries:
        source = os.path.realpath(os.path.join(entry['directory'], entry['file']))
        for root, label in roots:
            if source.startswith(root + os.sep):
                relative = os.path.relpath(source, root).replace(os.sep, '/')
                output = entry.get('output')
                if output is None:
                    words = entry['command'].split()
                    output = words[words.index('-o') + 1]
                objects.append((os.path.join(entry['directory'], output), '%s/%s' % (label, relative),
                                posixpath.dirname(relative)))
                break
    return objects


def symbolsOf(nm, paths):
    """Per object path: (defined names, undefined names)."""
    table = {path: (set(), set()) for path in paths}
    batch = 200
    for start in range(0, len(paths), batch):
        chunk = paths[start:start + batch]
        done = subprocess.run([nm, '-A', '-P'] + chunk, capture_output=True, text=True)
        if done.returncode != 0:
            raise RuntimeError('%s failed: %s' % (nm, done.stderr.strip()))
        for line in done.stdout.splitlines():
            # "<object>: <name> <type> [<value> <size>]"
            path, _, rest = line.partition(': ')
            words = rest.split()
            if len(words) < 2 or path not in table:
                continue
            name, kind = words[0], words[1]
            if kind == 'U':
                table[path][1].add(name)
            elif kind in DEFINED:
                table[path][0].add(name)
    return table


def demangled(names):
    done = subprocess.run(['c++filt'], input='\n'.join(names), capture_output=True, text=True)
    lines = done.stdout.splitlines() if done.returncode == 0 else []
    return lines if len(lines) == len(names) else list(names)


def linksUsedByDirectObjects(objects, symbols, direct):
    """The links tables used by objects of the direct folders."""
    used = [(source, name) for path, source, folder in objects
            if any(within(folder, d) for d in direct) for name in sorted(symbols[path][1])]
    names = demangled([name for _, name in used])
    return ['%s: uses the links table entry %s; code under a direct folder calls what it needs directly' %
            (source, name) for (source, _), name in zip(used, names) if LINKS_NAME.match(name)]


def check(tablePath, nm, sourceRoot, buildTree):
    floorOf, allowed, _, rules = readTable(tablePath)
    objects = objectsOf(sourceRoot, buildTree)
    missing = [path for path, _, _ in objects if not os.path.isfile(path)]
    if missing:
        return ['%s is not built; build the tree first' % missing[0]]
    symbols = symbolsOf(nm, [path for path, _, _ in objects])
    problems = []
    definers = {}
    floorOfObject = {}
    for path, source, folder in objects:
        owner = floorFor(folder, floorOf)
        if owner is None:
            problems.append('%s: folder %s is on no floor of %s' % (source, folder, tablePath))
            continue
        floorOfObject[path] = floorOf[owner]
        for name in symbols[path][0]:
            definers.setdefault(name, []).append((source, owner))
    found = []
    for path, source, folder in objects:
        if path not in floorOfObject:
            continue
        reach = allowed[floorOfObject[path]]
        for name in sorted(symbols[path][1]):
            where = definers.get(name)
            if not where or any(floorOf[owner] in reach for _, owner in where):
                continue
            found.append((source, floorFor(folder, floorOf), name, where))
    problems += bodiesAboveDeclarations(floorOf, [sourceRoot, os.path.join(buildTree, 'generated')])
    problems += linksUsedByDirectObjects(objects, symbols, rules['direct'])
    names = demangled([name for _, _, name, _ in found])
    for (source, owner, _, where), name in zip(found, names):
        problems.append('%s: uses %s, defined only in %s; %s may not use %s' %
                        (source, name, ', '.join(sorted(s for s, _ in where)), owner,
                         ', '.join(sorted({o for _, o in where}))))
    return problems


def main(arguments):
    if len(arguments) != 4:
        print('usage: checkLinks.py <floor table> <nm> <source root> <build tree>', file=sys.stderr)
        return 2
    try:
        problems = check(*arguments)
    except (TableError, RuntimeError, OSError) as error:
        print(error)
        return 1
    for problem in problems:
        print(problem)
    if problems:
        print('%d use(s) of symbols break the floors' % len(problems))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
