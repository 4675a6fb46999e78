#!/usr/bin/env python3
"""A broken system-call description must stop the generator, naming the check and the row.

Usage: syscallDescriptionTest.py <tools/syscalls> <asm/unistd_32.h>
"""

import copy
import sys

sys.dont_write_bytecode = True
import unittest

sys.path.insert(0, sys.argv.pop(1))
HEADER = sys.argv.pop(1)

import generate  # noqa: E402
import i386  # noqa: E402


class DescriptionChecks(unittest.TestCase):
    def setUp(self):
        self.kernel = generate.read_header(HEADER)
        self.parts = {
            "rows": dict(i386.ROWS),
            "groups": copy.deepcopy(i386.GROUPS),
            "others": copy.deepcopy(i386.OTHER_LAYERS),
            "enosys": list(i386.ENOSYS),
            "unimplemented": list(i386.UNIMPLEMENTED),
            "pending": list(i386.PENDING),
            "beside": dict(i386.BESIDE_TABLE),
        }

    def run_checks(self):
        p = self.parts
        generate.check_description(p["rows"], p["groups"], p["others"], p["enosys"], p["unimplemented"],
                                   p["pending"], p["beside"])
        generate.check_against_header(p["rows"], p["beside"], self.kernel)

    def failure(self):
        with self.assertRaises(generate.CheckFailure) as caught:
            self.run_checks()
        return str(caught.exception)

    def test_the_description_passes(self):
        self.run_checks()
        self.assertEqual(len(i386.ENOSYS), 25)
        self.assertEqual(len(i386.UNIMPLEMENTED), 11)

    def test_broken_descriptions_name_the_check_and_the_row(self):
        def swap_rows(p):
            p["rows"][3], p["rows"][4] = p["rows"][4], p["rows"][3]

        def misspell(p):
            p["rows"][45] = "brk2"

        def plain_name_for_16_bit_call(p):
            p["rows"][16] = "lchown32"

        def drop_row(p):
            del p["rows"][100]

        def named_twice(p):
            p["groups"]["thread areas"].append(2)

        def named_nowhere(p):
            p["groups"]["thread areas"].remove(243)

        def enosys_and_group(p):
            p["enosys"].append(3)

        def unassigned_outside_enosys(p):
            p["enosys"].remove(222)
            p["groups"]["ioctl"].append(222)

        def assigned_marked_unassigned(p):
            p["rows"][17] = "-"

        def beside_inside(p):
            p["beside"] = {20: "getpid"}

        def beside_misnumbered(p):
            p["beside"] = {341: "prlimit64"}

        def unknown_pending(p):
            p["pending"].append("no such group")

        cases = [
            (swap_rows, "every number is the kernel's", "row 3"),
            (misspell, "every name is the kernel's", "row 45"),
            (plain_name_for_16_bit_call, "every number is the kernel's", "row 16"),
            (drop_row, "the rows are the numbers 0 to 332", "missing [100]"),
            (named_twice, "each number is named once", "row 2"),
            (named_nowhere, "each number is named once", "row 243"),
            (enosys_and_group, "each number is named once", "row 3"),
            (unassigned_outside_enosys, "unassigned numbers answer ENOSYS", "row 222"),
            (assigned_marked_unassigned, "unassigned numbers are not defined by the kernel", "row 17"),
            (beside_inside, "rows beside the table lie above it", "row 20"),
            (beside_misnumbered, "every number is the kernel's", "row 341"),
            (unknown_pending, "pending groups exist", "row no such group"),
        ]
        for breaker, check, row in cases:
            with self.subTest(breaker.__name__):
                self.setUp()
                breaker(self.parts)
                message = self.failure()
                self.assertIn("check '%s'" % check, message)
                self.assertIn(row, message)

    def test_pending_rows_and_shared_rows_get_the_shared_handlers(self):
        table = generate.entries(i386.ROWS, i386.GROUPS, i386.OTHER_LAYERS, i386.ENOSYS, i386.UNIMPLEMENTED,
                                 ["ioctl"])
        self.assertEqual(table[54][0], "returnEnosys")
        self.assertIn("ioctl, still to come", table[54][1])
        self.assertEqual(table[17][0], "returnEnosys")
        self.assertEqual(table[0][0], "unimplemented")
        self.assertEqual(table[3], ("read", "3"))


if __name__ == "__main__":
    unittest.main()
