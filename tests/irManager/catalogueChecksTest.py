#!/usr/bin/env python3
"""A faulty node catalogue must stop the generator, naming the check and the row."""

import sys

sys.dont_write_bytecode = True
import unittest

sys.path.insert(0, sys.argv.pop(1))

import generate  # noqa: E402
import nodes  # noqa: E402


class CatalogueChecks(unittest.TestCase):
    def failure(self, *extra):
        saved = list(nodes.ROWS)
        for arguments, keywords in extra:
            nodes.row(*arguments, **keywords)
        rows = list(nodes.ROWS)
        nodes.ROWS[:] = saved
        with self.assertRaises(generate.CheckFailure) as caught:
            generate.check(rows)
        return str(caught.exception)

    def test_intact_catalogue_passes(self):
        generate.check(nodes.ROWS)

    def test_two_shared_rows_with_one_key_signature(self):
        message = self.failure((("Twin32Expr", "Expression", 144, 2, 2, "a", "", nodes.SHARED), {"value": "a"}))
        self.assertIn("check 'two shared rows never have one key signature' failed at row Twin32Expr", message)
        self.assertIn("Neg32Expr has the key (144, 2, 2, 1, 0) too", message)

    def test_rows_that_differ_in_an_immediate_count_are_apart(self):
        nodes.row("Neg32ImmLike", "Expression", 144, 2, 2, "a", "k", nodes.SHARED, value="a")
        try:
            generate.check(nodes.ROWS)
        finally:
            nodes.ROWS.pop()

    def test_a_shared_row_of_an_unshareable_type(self):
        message = self.failure((("LoadLike", "Expression", 89, 2, 2, "a", "", nodes.SHARED), {"value": "a"}))
        self.assertIn("check 'shared classes have a shareable type' failed at row LoadLike", message)

    def test_a_builder_that_places_an_operand_twice(self):
        message = self.failure((("Pair32Expr", "Expression", 999, 2, 2, "a b", "", nodes.SHARED),
                                {"value": "a", "builders": [("createPair32Expr", (0, 0))]}))
        self.assertIn("check 'a builder places every operand once' failed at row Pair32Expr", message)

    def test_class_words_and_operations_are_declared_in_the_class(self):
        nodes.row("Marked32Expr", "Expression", 997, 2, 2, "a", "", nodes.NEW, value="a",
                  words=["std::uint32_t mark"], overrides=["void generate()"])
        try:
            text = generate.class_definition(nodes.ROWS[-1])
        finally:
            nodes.ROWS.pop()
        self.assertIn("  void generate() override;\n", text)
        self.assertIn("  std::uint32_t mark;\n};", text)

    def test_a_class_without_value(self):
        message = self.failure((("Mute32Expr", "Expression", 998, 2, 2, "a", "", nodes.SHARED), {}))
        self.assertIn("check 'every class has a value' failed at row Mute32Expr", message)


if __name__ == "__main__":
    unittest.main()
