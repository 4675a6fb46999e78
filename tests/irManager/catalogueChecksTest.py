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
        nodes.row("Neg32ImmLike", "Expression", 144, 2, 2, "a", "k", nodes.SHARED, value="a",
                  generator=("IntegerGenerates", "plantNegate"))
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

    def test_an_atomic_builder_on_a_shared_row(self):
        message = self.failure((("Locked32Expr", "Expression", 996, 2, 2, "address value", "", nodes.SHARED),
                                {"value": "special", "builders": [("createLocked32Expr", "atomic")]}))
        self.assertIn("check 'a shaped builder makes a new node of an immediate-free row' failed at row Locked32Expr",
                      message)

    def test_class_words_and_operations_are_declared_in_the_class(self):
        nodes.row("Marked32Expr", "Expression", 997, 2, 2, "a", "", nodes.NEW, value="a",
                  words=["std::uint32_t mark"], overrides=["void generate()"])
        try:
            text = generate.class_definition(nodes.ROWS[-1], len(nodes.ROWS) - 1)
        finally:
            nodes.ROWS.pop()
        self.assertIn("  void generate() override;\n", text)
        self.assertIn("  std::uint32_t mark;\n};", text)

    def test_a_class_without_value(self):
        message = self.failure((("Mute32Expr", "Expression", 998, 2, 2, "a", "", nodes.SHARED), {}))
        self.assertIn("check 'every class has a value' failed at row Mute32Expr", message)

    def checked(self, rows):
        with self.assertRaises(generate.CheckFailure) as caught:
            generate.check(rows)
        return str(caught.exception)

    def vector_row(self, name):
        return next(r for r in nodes.ROWS if r["name"] == name)

    def test_numbered_ranges_refuse_a_number_twice_and_a_gap(self):
        message = self.failure((("VectorTwinExpr", "Expression", 250, 2, 5, "a b", "", nodes.NEW), {"value": "A"}))
        self.assertIn("check 'a numbered range uses each number once' failed at row VectorTwinExpr", message)
        self.assertIn("250 is VectorMergeHigh32Expr's too (AltiVec, 206 to 322)", message)
        without = [r for r in nodes.ROWS if r["name"] != "VectorSplat32Expr"]
        message = self.checked(without)
        self.assertIn("check 'a numbered range leaves no number out' failed at row AltiVec: [294] of 206 to 322",
                      message)

    def test_instruction_classes_follow_their_mnemonics(self):
        # vsumsws comes before vsum2sws; otherwise the alphabet rules.
        self.assertLess(self.vector_row("VectorSumSigned32SaturateExpr")["type"],
                        self.vector_row("VectorSum2Signed32SaturateExpr")["type"])
        rows = [dict(r) for r in nodes.ROWS]
        for r in rows:
            if r["name"] == "VectorAdd8Expr":
                r["instruction"] = "vadduhm"
            elif r["name"] == "VectorAdd16Expr":
                r["instruction"] = "vaddubm"
        message = self.checked(rows)
        self.assertIn("check 'instruction classes are numbered in the order of their mnemonics' failed at row "
                      "VectorAddSaturateUnsigned8Expr: vaddubs (211) comes after vadduhm (210)", message)

    def test_mmx_classes_follow_their_mnemonics_widths_and_forms(self):
        # Width letters order mnemonics that differ only in them; a shift's register form
        # comes just before its immediate form.
        for first, second in (("MmxPacksswbExpr", "MmxPackssdwExpr"), ("MmxPsllwExpr", "MmxPsllwImmExpr")):
            rows = [dict(r) for r in nodes.ROWS]
            one = next(r for r in rows if r["name"] == first)
            other = next(r for r in rows if r["name"] == second)
            one["type"], other["type"] = other["type"], one["type"]
            message = self.checked(rows)
            self.assertIn("check 'MMX classes are numbered by mnemonic, widths in order, the register form first' "
                          "failed at row %s" % first, message)

    def test_an_instruction_class_names_a_host_row_with_its_operands(self):
        message = self.failure((("VectorPopExpr", "Expression", 999, 2, 5, "a", "", nodes.SHARED),
                                {"value": "A", "instruction": "vpopcntb"}))
        self.assertIn("check 'an instruction class names a row of the host description' failed at row VectorPopExpr",
                      message)
        message = self.failure((("VectorAddLikeExpr", "Expression", 999, 2, 5, "a", "", nodes.SHARED),
                                {"value": "A", "instruction": "vaddubm"}))
        self.assertIn("check 'an instruction class has its row's operands' failed at row VectorAddLikeExpr", message)

    def test_every_class_that_can_reach_code_generation_names_its_generator(self):
        plain = (("Spare32Expr", "Expression", 995, 2, 2, "a", "", nodes.NEW), {"value": "a"})
        cases = [
            ({}, "check 'every class that can reach code generation names its generator' failed at row Spare32Expr: "
                 "no generator column"),
            ({"generator": nodes.LOWERED}, "check 'a lowered class has the rewrite that replaces it' failed at row "
                                           "Spare32Expr"),
            ({"generator": ("SpareGenerates", "plantSpare")},
             "check 'a generator's file is one file of src/codeGenerator' failed at row Spare32Expr: "
             "SpareGenerates.cpp: no such file"),
            ({"generator": ("BlockDrivers", "plantSpare")},
             "check 'a generator's file includes its table' failed at row Spare32Expr: "
             "src/codeGenerator/common/BlockDrivers.cpp has no "
             '#include "codeGenerator/Tppc-autogen/BlockDriversTable.inc"'),
            ({"generator": nodes.own("RegisterNodes")},
             "check 'an own generate is written in its file' failed at row Spare32Expr: "
             "src/irManager/common/RegisterNodes.cpp has no Spare32Expr::generate()"),
            ({"overrides": ["void generate()"], "generator": ("IntegerGenerates", "plantNegate")},
             "check 'a class overrides generate only as its generator column says (own)' failed at row Spare32Expr"),
            ({"instruction": "vaddubm", "generator": ("IntegerGenerates", "plantAdd")},
             "check 'an instruction or one-to-one lowered class takes its generator from its row' failed at row "
             "Spare32Expr"),
        ]
        for keywords, expected in cases:
            arguments, value = plain
            if "instruction" in keywords:
                arguments = ("Spare32Expr", "Expression", 995, 2, 5, "a b", "", nodes.NEW)
            message = self.failure((arguments, dict(value, **keywords)))
            self.assertIn(expected, message)

    def test_the_registration_comes_from_the_generator_column(self):
        table = generate.generate_table(nodes.ROWS, "UnimplementedGenerates")
        self.assertIn("void registerUnimplementedGenerates() {", table)
        self.assertIn("{&typeid(Ne32Expr), &reportUnimplemented<Ne32Expr, NODE_GENERATES>},", table)
        self.assertIn("{&typeid(Mul64ImmExpr), &reportUnimplemented<Mul64ImmExpr, NODE_GENERATES_64>},", table)
        self.assertIn("{&typeid(VectorAdd8Expr), &binaryVectorWord<&ppcVaddubm>},",
                      generate.generate_table(nodes.ROWS, "VectorGenerates"))
        tables = "".join(generate.generate_table(nodes.ROWS, stem) for stem in generate.generator_stems(nodes.ROWS))
        for lowered in ("SsePaddwExpr", "AddExtendedExpr", "SseAddpsExpr"):
            self.assertNotIn("(%s)" % lowered, tables)
        self.assertNotIn("(RegisterDefinitionDest)", tables)
        registration = generate.generate_registration(nodes.ROWS)
        self.assertIn("  registerRoutineCalls();\n", registration)
        self.assertIn("codeGenerator/Tppc-autogen/RoutineCallsTable.inc", generate.outputs(nodes.ROWS))
        self.assertEqual(generate.where(nodes.ROWS, "Add32Expr"),
                         "Add32Expr: plantAdd in src/codeGenerator/Tppc/nodeGenerates/IntegerGenerates.cpp")
        self.assertEqual(generate.where(nodes.ROWS, "X86FclexExpr"),
                         "X86FclexExpr: X86FclexExpr::generate() in src/irManager/common/X86SpecificNodes.cpp")


if __name__ == "__main__":
    unittest.main()
