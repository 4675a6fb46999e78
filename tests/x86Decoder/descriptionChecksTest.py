#!/usr/bin/env python3
"""A corrupted description must stop the generator, naming the check and the slot."""

import sys

sys.dont_write_bytecode = True
import unittest

sys.path.insert(0, sys.argv.pop(1))

import generate  # noqa: E402
import rows  # noqa: E402
import slotmap  # noqa: E402


class DescriptionChecks(unittest.TestCase):
    def setUp(self):
        self.saved = (rows.entered_rows, slotmap.invalid_slots, dict(slotmap.PREFIXES), slotmap.dispatchers)

    def tearDown(self):
        rows.entered_rows, slotmap.invalid_slots, prefixes, slotmap.dispatchers = self.saved
        slotmap.PREFIXES.clear()
        slotmap.PREFIXES.update(prefixes)

    def failure(self):
        with self.assertRaises(generate.CheckFailure) as caught:
            block, entered = generate.build()
            generate.check(block, entered)
        return str(caught.exception)

    def test_intact_description_passes(self):
        block, entered = generate.build()
        generate.check(block, entered)

    def test_row_on_a_prefix_slot(self):
        original = rows.entered_rows
        rows.entered_rows = lambda: original() + [rows.row(0x66, "Nop", "")]
        self.assertIn("check 'every slot defined once' failed at slot 102 (66)", self.failure())

    def test_row_on_an_invalid_slot(self):
        original = rows.entered_rows
        rows.entered_rows = lambda: original() + [rows.row(256 + 0x05, "Syscall", "")]
        self.assertIn("check 'every slot defined once' failed at slot 261 (0F 05)", self.failure())

    def test_missing_invalid_slot(self):
        original = slotmap.invalid_slots
        slotmap.invalid_slots = lambda: [s for s in original() if s != 256 + 0xFF]
        self.assertIn("check '280 invalid slots' failed at block", self.failure())

    def test_moved_invalid_slot_names_its_section(self):
        original = slotmap.invalid_slots
        # D9 /1 moved to DA /1: the total stays 280, the x87 split does not.
        first_d9 = slotmap.group_first_slot("D9")
        slotmap.invalid_slots = lambda: sorted(set(original()) - {first_d9 + 1} | {first_d9 + 72 + 1})
        self.assertIn("check 'invalid slots of x87 escape D9' failed at slot 664 (grpD9 mem/0)",
                      self.failure())

    def test_prefix_missing(self):
        del slotmap.PREFIXES[0xF2]
        self.assertIn("check 'prefix slots' failed at slot 242 (F2)", self.failure())

    def test_dispatcher_missing(self):
        original = slotmap.dispatchers
        slotmap.dispatchers = lambda: [d for d in original() if d[0] != "interDispatch_grp0FBA"]
        self.assertIn("check 'dispatcher slots' failed at slot 442 (0F BA)", self.failure())


if __name__ == "__main__":
    unittest.main(verbosity=2)
