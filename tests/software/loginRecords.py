#!/usr/bin/env python3
"""Writes one set of login records as a utmp file in either byte order.

  loginRecords.py little|big OUTPUT

The records: two users logged in on pseudo-terminals by process 1 (which exists in every
process namespace, so that readers that check their processes keep them)."""
import struct
import sys

LOGINS = [
    # type, pid, line, id, user, host, seconds
    (7, 1, "pts/1", "ts/1", "ann", "", 1700000000),
    (7, 1, "pts/2", "ts/2", "bob", "192.0.2.7", 1700003600),
]


def record(order, login):
    kind, pid, line, ident, user, host, seconds = login
    prefix = "<" if order == "little" else ">"
    text = lambda value, size: value.encode().ljust(size, b"\0")
    return (struct.pack(prefix + "hxxi", kind, pid) + text(line, 32) + text(ident, 4) + text(user, 32) +
            text(host, 256) + struct.pack(prefix + "hhiii", 0, 0, 0, seconds, 0) + bytes(16) + bytes(20))


def main():
    order, output = sys.argv[1], sys.argv[2]
    with open(output, "wb") as out:
        for login in LOGINS:
            data = record(order, login)
            assert len(data) == 384
            out.write(data)


if __name__ == "__main__":
    main()
