#!/usr/bin/env python3
"""Checks that every #include under a source tree goes only where the floor table allows.

Usage: checkLayers.py <floor table> <source root> [<generated root> ...]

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

allows includes that the floors do not, until the move that cures them lands. Text after
'#' is a comment. Prints one line per disallowed include (file, line, what it includes and
why) and exits 1 when there is any, or when the table itself is unsound.
"""
import os
import posixpath
import re
import sys

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


class TableError(Exception):
    pass


def readTable(path):
    floors = []          # list of sets of folders, bottom first
    floorOf = {}         # folder -> index of its floor
    allowed = []         # per floor: set of floor indices it may include
    temporary = []       # (from prefix, to prefix, line)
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
    return floorOf, allowed, temporary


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


def check(tablePath, roots):
    if isinstance(roots, str):
        roots = [roots]
    floorOf, allowed, temporary = readTable(tablePath)
    topFolders = {folder.split('/')[0] for folder in floorOf}
    problems = []
    used = set()
    for label, relative, path in sourceFiles(roots):
        ownFolder = floorFor(posixpath.dirname(relative), floorOf)
        with open(path, encoding='utf-8', errors='replace') as source:
            lines = source.read().split('\n')
        for number, text in enumerate(lines, 1):
            match = INCLUDE.match(text)
            if not match:
                continue
            written = match.group(2).strip()
            included = resolveInclude(match.group(1), written, relative, roots)
            if included is None:
                continue
            site = '%s/%s:%d' % (label, relative, number)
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
    for allowance in temporary:
        if allowance not in used:
            problems.append('%s:%d: temporary allowance %s -> %s is no longer needed; remove it' %
                            (tablePath, allowance[2], allowance[0], allowance[1]))
    return problems


def main(arguments):
    if len(arguments) < 2:
        print('usage: checkLayers.py <floor table> <source root> [<generated root> ...]', file=sys.stderr)
        return 2
    try:
        problems = check(arguments[0], arguments[1:])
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
