#!/usr/bin/env python3
"""Checks that every #include under a source tree goes only where the floor table allows.

Usage: checkLayers.py <floor table> <source root> [<generated root> ...] [--tests <test root>]

Every file under the roots is read, whatever its name ends with. A generated root (the
build tree's generated/) mirrors the source tree: its files stand on the floors of their
folders as if they lay in src/. An included path is taken as the compiler finds it: a
quoted path that names a file from the including file's own folder is that file; any
other is taken from the roots; '.' and '..' are resolved before the floor is looked up.

The floor table lists the floors bottom first, one a line:

    <folder> [<folder> ...] : [<folder> ...]

(an indented line continues the one before it)

The folders before the colon make one floor (paths under the source root); code in any of
them may include anything of its own floor and of the folders after the colon, each of
which must belong to a floor listed earlier, so the floors run one way. A file belongs to
the floor of the longest folder that holds it; so does an included path. A line

    temporary <file or folder> <included file or folder>

allows includes that the floors do not, until the move that cures them lands. A line

    acyclic <folder> [<folder> ...]

asks that the units under those folders include one another without a circle: a unit is a
header with the files of its name beside it (X.h, X.cpp, X.S), and unit A stands on unit B
when any file of A includes a file of B. Two files that include each other's helpers make a
circle, whichever of the pair's files holds the include. Generated files take no part: a
generated table gathers what its description names, and the description orders it. A line

    hostcalls <folder> [<folder> ...]

names the host layer: only code under those folders calls the host kernel raw
(syscall(...)); the rest takes their named wrappers. A line

    direct <folder> [<folder> ...]

asks that code under those folders call what it needs directly: it names no links table (a
name ending in Links:: outside a '//' comment), so nothing it calls is filled in from a floor
above. A line

    shuns <test folder> [<test folder> ...] : <folder> [<folder> ...]

asks that the test files under those folders (paths from the project's root, tests/...)
include nothing under the folders after the colon: a test that does not translate through
the front end, say, reaches it only through its test support. The test root given with
--tests is read for these lines alone; the floors do not apply to it. Text after '#' is a
comment. Prints one line per disallowed include, circle or raw call (file, line, what it is
and why) and exits 1 when there is any, or when the table itself is unsound.
"""
import os
import posixpath
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# A name of a links table: the tables a floor's calls upward go through.
LINKS_NAME = re.compile(r'\b[A-Za-z_]\w*Links::')
# A call of the C library's raw system-call entry, also written ::syscall( or syscall (.
RAW_CALL = re.compile(r'(?<![\w.>$])(?:::\s*)?syscall\s*\(')


class TableError(Exception):
    pass


def readTable(path):
    floors = []          # list of sets of folders, bottom first
    floorOf = {}         # folder -> index of its floor
    allowed = []         # per floor: set of floor indices it may include
    temporary = []       # (from prefix, to prefix, line)
    rules = {'acyclic': [], 'hostcalls': [], 'direct': []}  # folders named by those lines
    shuns = []  # (test folders, folders they may not include, line)
    entries = []  # (line number, text); an indented line continues the one before it
    with open(path, encoding='utf-8') as table:
        for number, raw in enumerate(table, 1):
            text = raw.split('#', 1)[0].rstrip()
            if not text.strip():
                continue
            if text[0].isspace() and entries:
                entries[-1] = (entries[-1][0], entries[-1][1] + ' ' + text.strip())
            else:
                entries.append((number, text.strip()))
    for number, line in entries:
        where = '%s:%d' % (path, number)
        words = line.split()
        if words[0] == 'shuns':
            tests, _, shunned = line[len('shuns'):].partition(':')
            tests = [folder.strip('/') for folder in tests.split()]
            shunned = [folder.strip('/') for folder in shunned.split()]
            if not tests or not shunned:
                raise TableError('%s: shuns names test folders, a colon and the folders they may not include' % where)
            shuns.append((tests, shunned, number))
            continue
        if words[0] in rules:
            if len(words) < 2:
                raise TableError('%s: %s names at least one folder' % (where, words[0]))
            rules[words[0]] += [folder.strip('/') for folder in words[1:]]
            continue
        if words[0] == 'temporary':
            if len(words) != 3:
                raise TableError('%s: a temporary allowance names one source and one target' % where)
            temporary.append((words[1].strip('/'), words[2].strip('/'), number))
            continue
        if ':' not in line:
            raise TableError('%s: a floor needs a colon between its folders and what they may include' % where)
        own, below = line.split(':', 1)
        own = [folder.strip('/') for folder in own.split()]
        if not own:
            raise TableError('%s: a floor without folders' % where)
        index = len(floors)
        for folder in own:
            if folder in floorOf:
                raise TableError('%s: %s is already on a floor' % (where, folder))
            floorOf[folder] = index
        reach = {index}
        for folder in below.split():
            folder = folder.strip('/')
            if folder not in floorOf:
                raise TableError('%s: %s may include %s, which is not on a floor below it' %
                                 (where, ' '.join(own), folder))
            reach.add(floorOf[folder])
        floors.append(set(own))
        allowed.append(reach)
    for kind, folders in rules.items():
        for folder in folders:
            if floorFor(folder, floorOf) is None and not any(within(known, folder) for known in floorOf):
                raise TableError('%s: %s names %s, which holds no floor' % (path, kind, folder))
    for tests, shunned, number in shuns:
        for folder in shunned:
            if floorFor(folder, floorOf) is None and not any(within(known, folder) for known in floorOf):
                raise TableError('%s:%d: shuns names %s, which holds no floor' % (path, number, folder))
    rules['shuns'] = shuns
    return floorOf, allowed, temporary, rules


def within(path, prefix):
    return path == prefix or path.startswith(prefix + '/')


def floorFor(path, floorOf):
    best = None
    for folder in floorOf:
        if within(path, folder) and (best is None or len(folder) > len(best)):
            best = folder
    return best


def sourceFiles(roots):
    """Every file under the roots as (label, path relative to its root, full path)."""
    for number, root in enumerate(roots):
        label = 'src' if number == 0 else root.rstrip('/')
        for directory, subdirectories, files in os.walk(root):
            subdirectories.sort()
            for name in sorted(files):
                path = os.path.join(directory, name)
                yield label, os.path.relpath(path, root).replace(os.sep, '/'), path


def resolveInclude(form, included, relative, roots):
    """The path under the roots that an include names ('..' resolved), or None when it
    names a system header or reaches outside the roots. A quoted include is first looked
    for beside the including file."""
    if form == '"':
        beside = posixpath.normpath(posixpath.join(posixpath.dirname(relative), included))
        if not beside.startswith('../') and any(os.path.isfile(os.path.join(root, beside)) for root in roots):
            return beside
    if '/' not in included:
        return None  # the system's headers
    return posixpath.normpath(included)


def unitOf(path):
    """A file's unit: its path without the ending (X.h and X.cpp are one unit)."""
    return posixpath.splitext(path)[0]


def rawCalls(label, relative, lines):
    """The raw system calls of a file outside the host layer ('//' comments left out)."""
    found = []
    for number, text in enumerate(lines, 1):
        if RAW_CALL.search(text.split('//', 1)[0]):
            found.append('%s/%s:%d: calls the host kernel raw (syscall); outside the host layer a call takes '
                         'its named wrapper' % (label, relative, number))
    return found


def linkCalls(label, relative, lines):
    """The names of links tables in a file of a direct folder ('//' comments left out)."""
    found = []
    for number, text in enumerate(lines, 1):
        match = LINKS_NAME.search(text.split('//', 1)[0])
        if match:
            found.append('%s/%s:%d: names the links table %s; code under a direct folder calls what it needs '
                         'directly' % (label, relative, number, match.group(0)[:-2]))
    return found


def circles(standsOn):
    """One line per circle among units: the strongly connected groups of the include graph,
    each shown as one round through it with the site of every step."""
    order, lowest, stack, onStack, groups = {}, {}, [], set(), []
    for start in sorted(standsOn):
        if start in order:
            continue
        # Tarjan's walk, without recursion: (unit, its remaining targets)
        order[start] = lowest[start] = len(order)
        stack.append(start)
        onStack.add(start)
        walk = [(start, iter(sorted(standsOn.get(start, {}))))]
        while walk:
            unit, targets = walk[-1]
            advanced = False
            for target in targets:
                if target not in order:
                    order[target] = lowest[target] = len(order)
                    stack.append(target)
                    onStack.add(target)
                    walk.append((target, iter(sorted(standsOn.get(target, {})))))
                    advanced = True
                    break
                if target in onStack:
                    lowest[unit] = min(lowest[unit], order[target])
            if advanced:
                continue
            walk.pop()
            if walk:
                lowest[walk[-1][0]] = min(lowest[walk[-1][0]], lowest[unit])
            if lowest[unit] == order[unit]:
                group = []
                while True:
                    member = stack.pop()
                    onStack.discard(member)
                    group.append(member)
                    if member == unit:
                        break
                if len(group) > 1:
                    groups.append(set(group))
    found = []
    for group in sorted(groups, key=min):
        first = min(group)
        # The shortest round from the first unit back to it inside the group.
        before = {first: None}
        frontier = [first]
        while frontier and first not in [t for u in frontier for t in standsOn.get(u, {}) if t in group]:
            following = []
            for unit in frontier:
                for target in sorted(standsOn.get(unit, {})):
                    if target in group and target not in before:
                        before[target] = unit
                        following.append(target)
            frontier = following
        last = next(u for u in frontier if first in standsOn.get(u, {}))
        round_ = [last]
        while before[round_[-1]] is not None:
            round_.append(before[round_[-1]])
        round_.reverse()
        steps = ['%s (%s)' % (unit, standsOn[unit][target])
                 for unit, target in zip(round_, round_[1:] + [first])]
        found.append('include circle among %d units: %s -> %s' % (len(group), ' -> '.join(steps), first))
    return found


def shunnedIncludes(shuns, testRoot, roots):
    """The includes of test files that their folder's shuns lines forbid."""
    problems = []
    for _, relative, path in sourceFiles([testRoot]):
        relative = 'tests/' + relative
        shunned = [folder for tests, folders, _ in shuns if any(within(relative, test) for test in tests)
                   for folder in folders]
        if not shunned:
            continue
        with open(path, encoding='utf-8', errors='replace') as source:
            for number, text in enumerate(source, 1):
                match = INCLUDE.match(text)
                if not match:
                    continue
                written = match.group(2).strip()
                included = resolveInclude(match.group(1), written, relative, roots)
                found = next((folder for folder in shunned if included is not None and within(included, folder)),
                             None)
                if found is not None:
                    problems.append('%s:%d: includes "%s": %s shuns %s' %
                                    (relative, number, written, posixpath.dirname(relative), found))
    return problems


def check(tablePath, roots, testRoot=None):
    if isinstance(roots, str):
        roots = [roots]
    floorOf, allowed, temporary, rules = readTable(tablePath)
    topFolders = {folder.split('/')[0] for folder in floorOf}
    problems = []
    used = set()
    standsOn = {}  # unit -> {unit it includes: the first site}
    for label, relative, path in sourceFiles(roots):
        ownFolder = floorFor(posixpath.dirname(relative), floorOf)
        with open(path, encoding='utf-8', errors='replace') as source:
            lines = source.read().split('\n')
        if not any(within(relative, folder) for folder in rules['hostcalls']):
            problems += rawCalls(label, relative, lines)
        if any(within(relative, folder) for folder in rules['direct']):
            problems += linkCalls(label, relative, lines)
        acyclic = label == 'src' and any(within(relative, folder) for folder in rules['acyclic'])
        for number, text in enumerate(lines, 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            written = match.group(2).strip()
            included = resolveInclude(match.group(1), written, relative, roots)
            if included is None:
                continue
            site = '%s/%s:%d' % (label, relative, number)
            if acyclic and any(within(included, folder) for folder in rules['acyclic']):
                unit, target = unitOf(relative), unitOf(included)
                if unit != target:
                    standsOn.setdefault(unit, {}).setdefault(target, site)
            if included == '..' or included.startswith('../'):
                problems.append('%s: includes "%s", which lies outside the source tree' % (site, written))
                continue
            if match.group(1) == '<' and included.split('/')[0] not in topFolders:
                continue
            if ownFolder is None:
                problems.append('%s: folder %s is on no floor of %s' %
                                (site, posixpath.dirname(relative), tablePath))
                break
            shown = '"%s"' % written if written == included else '"%s" (%s)' % (written, included)
            target = floorFor(posixpath.dirname(included), floorOf)
            if target is None:
                problems.append('%s: includes %s, whose folder is on no floor' % (site, shown))
                continue
            if floorOf[target] in allowed[floorOf[ownFolder]]:
                continue
            allowance = next((t for t in temporary if within(relative, t[0]) and within(included, t[1])), None)
            if allowance is not None:
                used.add(allowance)
                continue
            problems.append('%s: includes %s: %s may not include %s' % (site, shown, ownFolder, target))
    problems += circles(standsOn)
    if testRoot is not None:
        problems += shunnedIncludes(rules['shuns'], testRoot, roots)
    for allowance in temporary:
        if allowance not in used:
            problems.append('%s:%d: temporary allowance %s -> %s is no longer needed; remove it' %
                            (tablePath, allowance[2], allowance[0], allowance[1]))
    return problems


def main(arguments):
    testRoot = None
    if '--tests' in arguments[:-1]:
        at = arguments.index('--tests')
        testRoot = arguments[at + 1]
        arguments = arguments[:at] + arguments[at + 2:]
    if len(arguments) < 2:
        print('usage: checkLayers.py <floor table> <source root> [<generated root> ...] [--tests <test root>]',
              file=sys.stderr)
        return 2
    try:
        problems = check(arguments[0], arguments[1:], testRoot)
    except TableError as error:
        print(error)
        return 1
    for problem in problems:
        print(problem)
    if problems:
        print('%d include(s) break the floors' % len(problems))
        return 1
    return 0


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
