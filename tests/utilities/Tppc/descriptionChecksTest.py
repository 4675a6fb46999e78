#!/usr/bin/env python3
"""A corrupted PowerPC description must stop the generator, naming the check and the row."""

import sys

sys.dont_write_bytecode = True
import unittest

sys.path.insert(0, sys.argv.pop(1))

import generate  # noqa: E402
import rows  # noqa: E402


class DescriptionChecks(unittest.TestCase):
    def failure(self, change):
        table = rows.rows()
        change(table)
        with self.assertRaises(generate.CheckFailure) as caught:
            generate.check(table)
        return str(caught.exception)

    def test_intact_description_passes(self):
        generate.check(rows.rows())

    def test_each_broken_row_names_its_check_and_row(self):
        def field(name, value):
            return lambda table: table[0].update({name: value})

        def duplicate(changes):
            def change(table):
                copy = dict(table[1])
                copy.update(changes)
                table.append(copy)
            return change

        cases = [
            (field("form", "Q"), "known form", "lbzx"),
            (field("primary", 64), "primary opcode range", "lbzx"),
            (field("extended", 1024), "extended opcode range", "lbzx"),
            (field("kind", "Jump"), "known kind", "lbzx"),
            (field("width", 3), "access width", "lbzx"),
            (field("reversed", True), "byte reversal needs two bytes", "lbzx"),
            (duplicate({"extended": 999}), "unique mnemonic", "lhzx"),
            (duplicate({"mnemonic": "lhzx2"}), "unique opcode", "lhzx2"),
            (field("address", "RB"), "known address rule", "lbzx"),
            (field("data", "Vector"), "known data", "lbzx"),
            (field("form", "D"), "form fits its opcode table", "lbzx"),
            (field("width", 16), "whole-vector access", "lbzx"),
            (lambda table: next(r for r in table if r["mnemonic"] == "lvx").update(address="RAOrZero"),
             "whole-vector access", "lvx"),
        ]
        for change, check, row in cases:
            with self.subTest(check=check):
                message = self.failure(change)
                self.assertIn("check '%s'" % check, message)
                self.assertIn("row '%s'" % row, message)

    def test_generated_files_are_deterministic(self):
        table = rows.rows()
        self.assertEqual(generate.render(table), generate.render(rows.rows()))
        samples = generate.render_samples(table)
        self.assertEqual(samples, generate.render_samples(rows.rows()))
        for row in table:
            if row["form"] == "X" and row["mnemonic"] not in rows.REGISTER_RANGE_ROWS:
                self.assertIn("\n\t%s 3, 4, 5\n" % row["mnemonic"], samples)
        # The D and DS forms take the displacement RB << 11; the register-range rows RT 30.
        for mnemonic, text in (("lwz", "lwz 3, 10240(4)"), ("stdu", "stdu 3, 10240(4)"), ("lmw", "lmw 30, 10240(4)"),
                               ("lswi", "lswi 30, 4, 5")):
            self.assertIn("\n\t%s\n" % text, samples, mnemonic)

    def test_decoder_claims_stop_naming_the_row(self):
        def encoding_failure(change):
            table = rows.encodings()
            change(next(row for row in table if row["mnemonic"] == change.row))
            with self.assertRaises(generate.CheckFailure) as caught:
                generate.check(rows.rows(), table)
            return str(caught.exception)

        def changing(row, **values):
            change = lambda found: found.update(values)  # noqa: E731
            change.row = row
            return change

        cases = [
            (changing("vmr", instruction="vand"), "one instruction per entry", "vmr"),
            (changing("fre", repeat=0), "instruction has an entry", "fre"),
            (changing("li", instruction="lix"), "instruction has a row", "li"),
        ]
        for change, check, row in cases:
            with self.subTest(check=check):
                message = encoding_failure(change)
                self.assertIn("check '%s'" % check, message)
                self.assertIn("row '%s'" % row, message)

    def test_decoder_header_is_deterministic(self):
        import decoder
        self.assertEqual(decoder.render(), decoder.render(rows.encodings()))

    def test_each_broken_encoding_row_names_its_check_and_row(self):
        def first(name):
            return lambda table: next(row for row in table if row["mnemonic"] == name)

        def change_row(name, changes):
            return lambda table: first(name)(table).update(changes)

        def add_copy(name, changes):
            def change(table):
                copy = dict(first(name)(table))
                copy.update(changes)
                table.append(copy)
            return change

        def drop(name):
            return lambda table: table.remove(first(name)(table))

        cases = [
            (change_row("addi", {"form": "Q"}), "known form", "addi"),
            (change_row("add", {"extended": 512}), "extended opcode range", "add"),
            (change_row("and", {"oe": True}), "form has the bit", "and"),
            (change_row("rlwinm", {"operands": ["RA", "RS", "SH6", "MB", "ME"]}), "field of the form", "rlwinm"),
            (change_row("or", {"operands": ["RA", "RS", "RB", "XYZ"]}), "known field", "or"),
            (change_row("cmpw", {"fixed": {"L": 2}}), "fixed value fits its field", "cmpw"),
            (change_row("cmpw", {"operands": ["BF", "RT", "RB"]}), "fields do not overlap", "cmpw"),
            (change_row("mr", {"copies": {"RB": "RT"}}), "copy of an operand", "mr"),
            (change_row("li", {"sample": {"SI": 40000}}), "sample fits its field", "li"),
            (add_copy("lwz", {"extended": 0}), "unique mnemonic", "lwz"),
            (add_copy("mflr", {"mnemonic": "mflr2"}), "unique encoding", "mflr2"),
            (drop("lbzx"), "access has an encoding", "lbzx"),
        ]
        for change, check, row in cases:
            with self.subTest(check=check):
                encodings = rows.encodings()
                change(encodings)
                with self.assertRaises(generate.CheckFailure) as caught:
                    generate.check(rows.rows(), encodings)
                self.assertIn("check '%s'" % check, str(caught.exception))
                self.assertIn("row '%s'" % row, str(caught.exception))

    def test_a_broken_form_or_field_names_its_check(self):
        import forms

        def widen_slot(shape):
            shape["slots"][1] = dict(shape["slots"][1], width=6)  # the D form's RA over its RT

        def push_out(shape):
            shape["slots"][0] = dict(shape["slots"][0], shift=28)

        cases = [
            (lambda: widen_slot(forms.FORMS["D"]), "slots apart", "form D"),
            (lambda: push_out(forms.FORMS["X"]), "slot inside the word", "form X"),
            (lambda: forms.FIELDS.update(BF=dict(forms.FIELDS["BF"], bits=4)), "field fits its slot", "field BF"),
        ]
        for change, check, row in cases:
            saved_forms = {name: dict(shape, slots=list(shape["slots"])) for name, shape in forms.FORMS.items()}
            saved_fields = dict(forms.FIELDS)
            try:
                change()
                with self.assertRaises(generate.CheckFailure) as caught:
                    generate.check(rows.rows())
                self.assertIn("check '%s'" % check, str(caught.exception))
                self.assertIn("row '%s'" % row, str(caught.exception))
            finally:
                forms.FORMS.clear()
                forms.FORMS.update(saved_forms)
                forms.FIELDS.clear()
                forms.FIELDS.update(saved_fields)
        generate.check(rows.rows())

    def test_encoders_and_samples_follow_the_rows(self):
        encodings = rows.encodings()
        header = generate.render_encoders(encodings)
        self.assertEqual(header, generate.render_encoders(rows.encodings()))
        # The fixed fields go into the opcode; the operands into their slots in the assembler's order.
        self.assertIn("constexpr std::uint32_t ppcMflr(std::uint32_t rt) {\n"
                      "  return powerPCFormXFX(0x7c0002a6u, (rt & 0x1fu), 256u);", header)
        self.assertIn("constexpr std::uint32_t ppcLwz(std::uint32_t rt, std::int32_t d, std::uint32_t ra)", header)
        self.assertIn("constexpr std::uint32_t ppcStwcxDot(", header)
        samples = generate.render_samples(rows.rows())
        for text in ("\n\tlwz 3, -8(4)\n", "\n\tb .-16\n", "\n\tcmpw 7, 4, 5\n", "\n\tblr\n",
                     "\n\tmr 4, 3\n", "\n\tlmw 30, -8(4)\n"):
            self.assertIn(text, samples)
        emitted = generate.render_encoding_samples(encodings)
        self.assertIn('{"lwz", PowerPCForm::D, ppcLwz(3, -8, 4)},', emitted)


if __name__ == "__main__":
    unittest.main()
