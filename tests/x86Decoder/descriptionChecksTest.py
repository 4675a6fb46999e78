#!/usr/bin/env python3
"""A corrupted description must stop the generator, naming the check and the slot."""

import sys

sys.dont_write_bytecode = True
import unittest

sys.path.insert(0, sys.argv.pop(1))

import forms  # noqa: E402
import familyforms  # noqa: E402
import frame  # noqa: E402
import generate  # noqa: E402
import handlerfamilies  # noqa: E402
import identity  # noqa: E402
import interpreter  # noqa: E402
import ir  # noqa: E402
import rows  # noqa: E402
import slotmap  # noqa: E402


_intact = {}


def intact_files():
    """The files the intact description generates, written once for every test that reads them."""
    if not _intact:
        _intact.update(generate.generate_all(*generate.build()))
    return _intact


class DescriptionChecks(unittest.TestCase):
    def setUp(self):
        self.saved = (rows.entered_rows, slotmap.invalid_slots, dict(slotmap.PREFIXES), slotmap.dispatchers,
                      dict(frame.PREFIX_RULES), handlerfamilies.families, ir.families)

    def tearDown(self):
        (rows.entered_rows, slotmap.invalid_slots, prefixes, slotmap.dispatchers, rules,
         handlerfamilies.families, ir.families) = self.saved
        slotmap.PREFIXES.clear()
        slotmap.PREFIXES.update(prefixes)
        frame.PREFIX_RULES.clear()
        frame.PREFIX_RULES.update(rules)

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
        self.assertIn("check '308 invalid slots' failed at block", self.failure())

    def test_moved_invalid_slot_names_its_section(self):
        original = slotmap.invalid_slots
        # D9 /1 moved to DA /1, whose row goes: the total stays 308, the x87 split does not.
        first_d9 = slotmap.group_first_slot("D9")
        slotmap.invalid_slots = lambda: sorted(set(original()) - {first_d9 + 1} | {first_d9 + 72 + 1})
        entered = rows.entered_rows
        rows.entered_rows = lambda: [r for r in entered() if r["slot"] != first_d9 + 72 + 1]
        self.assertIn("check 'invalid slots of x87 escape D9' failed at slot 664 (grpD9 mem/0)",
                      self.failure())

    def test_prefix_missing(self):
        del slotmap.PREFIXES[0xF2]
        self.assertIn("check 'prefix slots' failed at slot 242 (F2)", self.failure())

    def test_dispatcher_missing(self):
        original = slotmap.dispatchers
        slotmap.dispatchers = lambda: [d for d in original() if d[2] != "0FBA"]
        self.assertIn("check 'dispatcher slots' failed at slot 442 (0F BA)", self.failure())

    def with_families(self, *bodies, client=handlerfamilies):
        """Families f0, f1, ... of the client binding what each function returns a body for."""
        fake = []
        for number, body in enumerate(bodies):
            module = type("Family", (), {"HEADER": "h.h", "body": staticmethod(body)})
            fake.append(("f%d" % number, module))
        client.families = lambda: fake

    def generated_with_family(self, method, body, client):
        """The generated files with one family f0 binding `method` to `body`."""
        self.with_families(lambda m, c: body if m == method else None, client=client)
        block, entered = generate.build()
        generate.check(block, entered)
        return generate.generate_all(block, entered)

    def test_family_definitions_replace_stop_bodies(self):
        files = self.generated_with_family("interCmc", "run(this, operands);", handlerfamilies)
        self.assertIn("void X86VoskInterpreterDelegate::interCmc(OH_NoOH* operands) { run(this, operands); }",
                      files["X86Family_f0.cpp"])
        self.assertNotIn("::interCmc(", files["X86InterpreterDelegateStops.cpp"])
        self.assertNotIn("X86_STOPPING_METHOD(interCmc)", files["X86InterpreterStoppingMethods.h"])
        self.assertIn("X86_STOPPING_METHOD(interClc)", files["X86InterpreterStoppingMethods.h"])

    def test_family_binding_refusals(self):
        cases = [
            ((lambda m, c: "a;" if m == "interCmc" else None, lambda m, c: "b;" if m == "interCmc" else None),
             "check 'a method is bound by one family' failed at block: interCmc(OH_NoOH) again in f1"),
            ((lambda m, c: "a;" if m == "interFxsave" else None,),
             "check 'a bound method is not stop-only' failed at block: interFxsave in f0"),
            ((lambda m, c: "a;" if m == "interInt3" else None,),
             "check 'a bound method is not also written by hand' failed at block: interInt3 in f0"),
            ((lambda m, c: "a;" if m == "interCmc" else None, lambda m, c: None),
             "check 'every family binds a method' failed at block: f1"),
        ]
        # The IR builder families are held to the same rules.
        ir_cases = [
            ((lambda m, c: "a;" if m == "irCmc" else None, lambda m, c: "b;" if m == "irCmc" else None),
             "check 'a method is bound by one family' failed at block: irCmc(OH_NoOH) again in f1"),
            ((lambda m, c: "a;" if m == "irMov" and c == "OH_RM8_Reg8" else None,),
             "check 'a family binds a method for every class it serves' failed at block: irMov(OH_Reg8_RM8)"),
            ((lambda m, c: "a;" if m == "irCmc" else None, lambda m, c: None),
             "check 'every family binds a method' failed at block: f1"),
        ]
        for client, client_cases in ((handlerfamilies, cases), (ir, ir_cases)):
            for bodies, message in client_cases:
                with self.subTest(message=message):
                    handlerfamilies.families, ir.families = self.saved[5:7]
                    self.with_families(*bodies, client=client)
                    self.assertIn(message, self.failure())

    def replace_row(self, replacement):
        original = rows.entered_rows
        rows.entered_rows = lambda: [r for r in original() if r["slot"] != replacement["slot"]] + [replacement]

    def test_ir_family_definitions_replace_stand_ins(self):
        files = self.generated_with_family("irCmc", "run(this, handler);", ir)
        self.assertIn("void X86VoskIRDelegate::irCmc(OH_NoOH* handler) { run(this, handler); }",
                      files["X86IRFamily_f0.cpp"])
        self.assertNotIn("::irCmc(", files["X86IRStandIns.cpp"])
        self.assertNotIn("X86_IR_STAND_IN(irCmc,", files["X86IRStandIns.h"])
        self.assertIn("X86_IR_BUILDER(irCmc, OH_NoOH)", files["X86IRBuilders.h"])
        stand_ins = files["X86IRStandIns.cpp"]
        self.assertIn("void X86VoskIRDelegate::irClc(OH_NoOH* handler) { standIn(handler); }", stand_ins)
        self.assertIn("::irPaddb_PqQq(OH_MMXRM64* handler) { extensionStandIn(handler, MMX_ENABLED); }", stand_ins)
        self.assertIn("::irPaddb_VdqWdq(OH_XMMRM128* handler) { extensionStandIn(handler, SSE2_ENABLED); }", stand_ins)
        self.assertIn("::irFxrstor(OH_MemEnv* handler) { standIn(handler); }", stand_ins)

    def test_ir_instance_entries_and_port_byte(self):
        block, entered = generate.build()
        block.kinds[256 + 0xFF] = generate.ROW
        with self.assertRaises(generate.CheckFailure) as caught:
            ir.check_entries(block, generate.expect)
        self.assertIn("check 'the IR instance's entries' failed at block", str(caught.exception))
        original = rows.entered_rows
        rows.entered_rows = lambda: [dict(r, irPortByte=True) if r["slot"] == 0xEB else r for r in original()]
        self.assertIn("check 'only a port row takes the port byte' failed at slot 235 (EB)", self.failure())

    def test_ir_builder_names(self):
        def builders_at(slot):
            row = next(h for r in rows.entered_rows() for h in slotmap.handlers_of(r) if h["slot"] == slot)
            return ir.bind(row)["builders"]

        cases = [(0x01, ["irAdd_EwGw", "irAdd_EdGd"]), (0x88, ["irMov"]), (0x98, ["irCbw", "irCwde"]),
                 (0xC9, ["irLeave_o16", "irLeave_o32"]), (256 + 0xB7, ["irMovzx_GvEw", "irMovzx_GvEw"]),
                 (slotmap.group_first_slot("F7") + 6, ["irDiv", "irDiv"]), (0x8C, ["irMov_EvSw", "irMov_EvSw"]),
                 (slotmap.group_first_slot("FF") + 3, ["irCallf_Mp_o16", "irCallf_Mp_o32"])]
        for slot, want in cases:
            with self.subTest(slot=slot):
                self.assertEqual(builders_at(slot), want)
        row = rows.row(0x98, "Cbw", "eAX", method={16: "interCbw", 32: "interCwde"}, irMethod={32: "irCwdeIR"})
        self.assertEqual([ir.builder_name(row, size) for size in (16, 32)], ["irCbw", "irCwdeIR"])

    def test_ir_instance_names_and_presets(self):
        text = intact_files()["X86VoskIRDecoder.h"]
        self.assertIn("struct X86VoskIRDecoder {", text)
        for name in ["irDecode_0F_58_F2", "irDecode_0F_58_66", "irDecode_0F_58_body", "irDispatch_grp80",
                     "irDecodePrefix_ES", "irDecodePrefix_Rep", "irDecodeEscape0F", "irDecodeInvalid"]:
            self.assertTrue("static std::uint32_t %s(" % name in text, name)
        self.assertEqual(text.count("&X86VoskIRDecoder::irDecodeInvalid,"), 308)
        self.assertTrue("handler.regNumber = 5;\n      handler.destNumber = 4;\n      delegate->irLeave_o16(" in text)
        self.assertTrue("delegate->irIn_ALIb(&handler);\n    record->fetch8();" in text)

    def test_row_whose_form_has_no_class(self):
        self.replace_row(rows.row(0x62, "Bound", "Gv,Mq", variant=True))
        self.assertIn("check 'every referenced class exists' failed at slot 98 (62)", self.failure())

    def test_row_whose_form_does_not_parse(self):
        self.replace_row(rows.row(0x62, "Bound", "Gv,Kq"))
        self.assertIn("check 'row forms parse' failed at slot 98 (62)", self.failure())

    def test_x87_row_accepting_lock(self):
        first = slotmap.group_first_slot("D9")
        self.replace_row(rows.row(first, "Fld", "M32fp", lock=True, variant=True, method="interFld_mem"))
        self.assertIn("check 'no x87 row accepts LOCK' failed at slot 664 (grpD9 mem/0)", self.failure())

    def test_lock_without_unusual_method(self):
        self.replace_row(rows.row(0x86, "Xchg", "Eb,Gb", lock=True))
        self.assertIn("check 'LOCK reaches an _unusual method' failed at slot 134 (86)", self.failure())

    def test_hand_written_method_that_no_row_calls(self):
        interpreter.IMPLEMENTED_BY_HAND.add("interAdd_GwGw")
        try:
            self.assertIn("check 'every listed method is referenced by a row' failed at block: interAdd_GwGw",
                          self.failure())
        finally:
            interpreter.IMPLEMENTED_BY_HAND.discard("interAdd_GwGw")

    def test_ir_class_catalogue_corrupted(self):
        # Each corruption stops the generator at the check that names it (and the slot of a row).
        def drop_class(name):
            del ir.IR_CLASSES[name]

        def retarget(form, name):
            ir.IR_CLASS_OF_FORM[form] = name

        cases = [
            (lambda: ir.IR_CLASS_OF_FORM.pop("GdEb"),
             "check 'every entered row maps to an IR class' failed at slot 438 (0F B6): Movzx form GdEb at operand size 32"),
            (lambda: ir.IR_CLASS_OF_FORM.pop("STiST0"),
             "check 'every entered row maps to an IR class' failed at slot 888 (grpDC C0): Fadd form STiST0"),
            (lambda: drop_class("OH_Imm16"), "check '143 IR operand classes' failed at block"),
            (lambda: retarget("Jb", "OH_Rel64"), "check 'every mapped IR class exists' failed at block: Jb -> OH_Rel64"),
            (lambda: retarget("M80bcd", "OH_Mem64"), "check 'every IR class serves a form' failed at block: OH_Mem80"),
            (lambda: ir.IR_CLASSES.update(OH_Mem80=ir.IR_CLASSES["OH_Mem80"]._replace(argument=0, destination=64,
                                                                                         source=64)),
             "check 'one IR class per template' failed at block"),
            (lambda: ir.IR_CLASSES.update(OH_MMXRM64=ir.IR_CLASSES["OH_MMXRM64"]._replace(
                overrides=("getValue",) + tuple(ir.SIZES))),
             "check 'MMX and SSE IR classes carry only sizes' failed at block: OH_MMXRM64"),
        ]
        for corrupt, message in cases:
            with self.subTest(message=message):
                classes, forms_ = dict(ir.IR_CLASSES), dict(ir.IR_CLASS_OF_FORM)
                try:
                    corrupt()
                    self.assertIn(message, self.failure())
                finally:
                    ir.IR_CLASSES.clear()
                    ir.IR_CLASSES.update(classes)
                    ir.IR_CLASS_OF_FORM.clear()
                    ir.IR_CLASS_OF_FORM.update(forms_)

    def test_chooser_with_a_body_too_many(self):
        # 0F 52 given a 66 body (RSQRTPS again): the chooser shapes no longer hold.
        original = rows.entered_rows

        def with_66():
            entered = original()
            for r in entered:
                if r["slot"] == 256 + 0x52:
                    r["bodies"] = [dict(r["bodies"][-1], prefix="66")] + r["bodies"]
            return entered
        rows.entered_rows = with_66
        self.assertIn("check '101 choosers by shape' failed at block", self.failure())

    def test_direct_stopped_row_missing(self):
        original = rows.entered_rows
        rows.entered_rows = lambda: [r for r in original() if r["slot"] != 256 + 0x77]
        self.assertIn("check 'every listed method is referenced by a row' failed at block: interEmms", self.failure())

    def test_fence_with_a_twin(self):
        # LFENCE given an _unusual twin: one stop-only method too many.
        original = rows.entered_rows
        first = slotmap.group_first_slot("0FAE")
        rows.entered_rows = lambda: [dict(r, variant=True) if r["slot"] == first + 8 + 0x28 else r
                                     for r in original()]
        self.assertIn("check 'EMMS and the fences have no twin' failed at block: Lfence", self.failure())

    def test_stop_only_name_not_in_the_list(self):
        interpreter.STOP_ONLY_BASES.append("interPaddd_PqQq")
        try:
            self.assertIn("check '268 stop-only base names' failed at block", self.failure())
        finally:
            interpreter.STOP_ONLY_BASES.pop()

    def test_es_override_written_as_no_override(self):
        frame.PREFIX_RULES[0x26] = ("ES", frame.SEGMENT, 0)
        self.assertIn("check 'an override is told apart from none' failed at block", self.failure())


class Outputs(unittest.TestCase):
    """What the generator writes."""

    def setUp(self):
        self.files = intact_files()

    def test_neutral_code_includes_no_interpreter_header(self):
        for name in ["X86SlotMap.h", "X86FormCatalogue.h", "X86DecoderFrame.h", "X86OperandClasses.h",
                     "X86InterpreterMethods.h", "X86InterpreterDecoder.h"]:
            with self.subTest(file=name):
                self.assertNotIn('#include "interpreter/', self.files[name])

    def test_deterministic(self):
        block, entered = generate.build()
        self.assertEqual(generate.generate_all(block, entered), self.files)

    def test_stop_bodies_for_every_method_not_written(self):
        stops = self.files["X86InterpreterDelegateStops.cpp"]
        bound, _ = handlerfamilies.bindings(interpreter.methods(rows.entered_rows()))
        for method, cls in interpreter.methods(rows.entered_rows()):
            if method in interpreter.IMPLEMENTED_BY_HAND or (method, cls) in bound:
                self.assertNotIn("X86VoskInterpreterDelegate::%s(" % method, stops)
                continue
            self.assertIn("X86VoskInterpreterDelegate::%s(%s*) { stopBeforeInstruction(); }" % (method, cls), stops)

    def test_the_stop_only_list(self):
        # 268 base names, 532 methods with the twins: every twin but those of EMMS and the fences.
        listed = [line for line in self.files["X86InterpreterStopOnly.h"].splitlines()
                  if line.startswith("X86_STOP_ONLY_METHOD(")]
        names = [line[len("X86_STOP_ONLY_METHOD("):].split(",")[0] for line in listed]
        self.assertEqual(len(names), 532)
        bases = {n for n in names if not n.endswith("_unusual")}
        self.assertEqual(len(bases), 268)
        self.assertEqual(sorted(b for b in bases if b + "_unusual" not in names),
                         ["interEmms", "interLfence", "interMfence", "interSfence"])
        self.assertIn("X86_STOP_ONLY_METHOD(interAddps, OH_XMMRM128)", listed)
        self.assertIn("X86_STOP_ONLY_METHOD(interFxsave_unusual, OH_MemEnv)", listed)

    def test_choosers_and_their_bodies(self):
        decoder = self.files["X86InterpreterDecoder.h"]
        choosers = [r for r in rows.entered_rows() if "bodies" in r]
        self.assertEqual(len(choosers), 101)
        self.assertEqual(decoder.count("static std::uint32_t interDecodeBody_0F_"), 238)
        for name in ["interDecodeBody_0F_58_66", "interDecodeBody_0F_58_F2", "interDecodeBody_0F_58_F3",
                     "interDecodeBody_0F_58_noprefix", "interDecodeBody_0F_D6_F3", "interDecodeBody_0F_52_noprefix"]:
            self.assertIn("static std::uint32_t %s(" % name, decoder)
        for name in ["interDecodeBody_0F_D6_noprefix", "interDecodeBody_0F_52_66", "interDecodeBody_0F_6C_66"]:
            self.assertNotIn(name, decoder)


class Catalogue(unittest.TestCase):
    """What the form catalogue makes of operand codes."""

    def test_facts(self):
        cases = [
            # forms, size, port, modRM, rm, reg, immediate bytes, sign-extended, moffs, port bytes
            ("Ev,Ib", 32, False, True, 0, -1, 1, True, False, 0),
            ("Ev,Ib", 16, False, True, 0, -1, 1, True, False, 0),
            ("Eb,Ib", 16, False, True, 0, -1, 1, False, False, 0),
            ("Gv,Ev,Iz", 16, False, True, 1, 0, 2, False, False, 0),
            ("Jz", 32, False, False, -1, -1, 4, True, False, 0),
            ("Jb", 16, False, False, -1, -1, 1, True, False, 0),
            ("Ap", 16, False, False, -1, -1, 4, False, False, 0),
            ("Ap", 32, False, False, -1, -1, 6, False, False, 0),
            ("eAX,Ov", 32, False, False, -1, -1, 0, False, True, 0),
            ("Iw,Ib", 16, False, False, -1, -1, 3, False, False, 0),
            ("eAX,Ib", 32, True, False, -1, -1, 1, False, False, 4),
            ("Ib,AL", 16, True, False, -1, -1, 1, False, False, 1),
            ("AX,DX", 16, True, False, -1, -1, 0, False, False, 2),
            ("Sw,Ew", 16, False, True, 1, 0, 0, False, False, 0),
            ("Rd,Cd", 32, False, True, 0, 1, 0, False, False, 0),
            ("ST0,STi", 16, False, True, 1, -1, 0, False, False, 0),
            ("STi", 16, False, True, 0, -1, 0, False, False, 0),
            ("M80bcd", 16, False, True, 0, -1, 0, False, False, 0),
            ("AX", 16, False, False, -1, -1, 0, False, False, 0),
        ]
        for forms_, size, port, modrm, rm, reg, imm, sx, moffs, port_bytes in cases:
            with self.subTest(forms=forms_, size=size):
                d = forms.describe(forms_, size, port)
                self.assertEqual((d["modRM"], d["rmOperand"], d["regOperand"], d["immediateBytes"],
                                  d["immediateSignExtended"], d["moffs"], d["portBytes"]),
                                 (modrm, rm, reg, imm, sx, moffs, port_bytes))

    def test_fixed_registers(self):
        self.assertEqual(forms.describe("eAX,Iz", 16)["fixedRegisters"], [(0, 16)])
        self.assertEqual(forms.describe("eAX,Iz", 32)["fixedRegisters"], [(0, 32)])
        self.assertEqual(forms.describe("Eb,CL", 16)["fixedRegisters"], [(1, 8)])
        self.assertEqual(forms.describe("FS", 16)["segments"], [4])

    def test_port_bytes_are_the_accumulators(self):
        # IN AL,DX and OUT DX,AL move one byte, whatever the width of DX.
        self.assertEqual(forms.describe("AL,DX", 16, True)["portBytes"], 1)
        self.assertEqual(forms.describe("DX,AL", 32, True)["portBytes"], 1)
        self.assertEqual(forms.describe("DX,eAX", 32, True)["portBytes"], 4)

    def test_most_trailing_bytes(self):
        # Group rows have their ModRM byte read by the dispatcher.
        ev_iz = forms.describe("Ev,Iz", 32)
        self.assertEqual(forms.max_trailing_bytes(ev_iz, 32, True), 9)
        self.assertEqual(forms.max_trailing_bytes(ev_iz, 16, False), 7)
        self.assertEqual(forms.max_trailing_bytes(forms.describe("AL,Ob", 16), 32, False), 4)

    def test_interpreter_names(self):
        self.assertEqual(interpreter.resolve_form("eAX,Iz", 16), "AXIw")
        self.assertEqual(interpreter.resolve_form("eAX,Iz", 32), "EAXId")
        self.assertEqual(interpreter.resolve_form("Zv", 16), "r16")
        self.assertEqual(interpreter.resolve_form("STi,ST0", 16), "STiST0")
        self.assertEqual(forms.describe("M64int", 16)["operands"][0]["bits"], 64)
        self.assertEqual(interpreter.handler_name(0x8B), "interDecode_1byte_8B")
        self.assertEqual(interpreter.handler_name(256 + 0xA2), "interDecode_0F_A2")
        self.assertEqual(interpreter.handler_name(732), "interDecode_grpD9_FC")
        self.assertEqual(interpreter.handler_name(671), "interDecode_grpD9_7")
        self.assertEqual(interpreter.handler_name(1266), "interDecode_grp0F71_66_2")

    def test_forms_that_read_the_same_at_both_sizes_take_the_size(self):
        cases = [(rows.row(0x9A, "Callf", "Ap"), ["Ap_o16", "Ap_o32"]),
                 (rows.row(0x100 + 0xC7, "Cmpxchg8b", "Mq", pair=True), ["Mq_o16", "Mq_o32"]),
                 (rows.row(0xC9, "Leave", "", pair=True), ["o16", "o32"]),
                 (rows.row(0xC4, "Les", "Gv,Mp"), ["GwMp", "GdMp"]),
                 (rows.row(0x90, "Nop", ""), [""])]
        for row, want in cases:
            with self.subTest(forms=row["forms"]):
                self.assertEqual([interpreter.row_form(row, size) for size in forms.row_sizes(row)], want)


class NeutralCore(unittest.TestCase):
    """The parts both bindings read, and the IR binding apart from the interpreter's."""

    def test_the_ir_binding_imports_no_interpreter_module(self):
        import ast
        tree = ast.parse(open(ir.__file__).read())
        imported = {alias.name for node in ast.walk(tree) if isinstance(node, ast.Import) for alias in node.names}
        imported |= {node.module for node in ast.walk(tree) if isinstance(node, ast.ImportFrom)}
        self.assertFalse(imported & {"interpreter", "handlerfamilies"}, imported)

    def test_both_bindings_read_one_family_table(self):
        add_ebib = next(r for r in rows.entered_rows() if r["mnemonic"] == "Add" and r["forms"] == "Eb,Ib")
        additive = dict(handlerfamilies.families())["additive"]

        def bound():
            return additive.body("interAdd_EbIb", "OH_RM8_Imm8"), ir.bind(add_ebib)["shapes"]

        body, shapes = bound()
        self.assertIn("FORM_EI, 8,", body)
        self.assertEqual(shapes, [("EI", 8)])
        saved = familyforms.FAMILIES["additive"]["Add"]
        try:
            familyforms.FAMILIES["additive"]["Add"] = dict(saved, EbIb=("ACCUMULATOR", 16))
            body, shapes = bound()
            self.assertIn("FORM_ACCUMULATOR, 16,", body)
            self.assertEqual(shapes, [("ACCUMULATOR", 16)])
            del familyforms.FAMILIES["additive"]["Add"]["EbIb"]
            self.assertIsNone(bound()[0])
            with self.assertRaises(generate.CheckFailure) as caught:
                generate.check(*generate.build())
            self.assertIn("check 'a family row has its form's shape'", str(caught.exception))
        finally:
            familyforms.FAMILIES["additive"]["Add"] = saved

    def test_ir_classes_by_form(self):
        # Row at each operand size -> IR class; sizes, placement, fields and decoding of a few.
        def row_at(slot):
            return next(h for r in rows.entered_rows() for h in slotmap.handlers_of(r) if h["slot"] == slot)

        cases = [(0x01, ["OH_RM16_Reg16", "OH_RM32_Reg32"]), (0x8A, ["OH_Reg8_RM8"]), (0x9F, ["OH_OpReg8"]),
                 (0xD6, ["OH_OpReg8"]), (0xC9, ["OH_OpReg16_OpReg16", "OH_NoOH"]),
                 (0xA1, ["OH_AX_Moffs16", "OH_EAX_Moffs32"]), (0xA7, ["OH_DstStr16_SrcStr16", "OH_DstStr32_SrcStr32"]),
                 (0x8E, ["OH_Seg_RM16"]), (0x8C, ["OH_RM16_Seg", "OH_RM16_Seg"]),
                 (256 + 0xB6, ["OH_Reg16_RM8", "OH_Reg32_RM8"])]
        for slot, want in cases:
            row = row_at(slot)
            with self.subTest(slot=slot):
                self.assertEqual([ir.class_of(row, size) for size in forms.row_sizes(row)], want)
        c = ir.IR_CLASSES
        self.assertEqual((c["OH_RM16_Imm8"].destination, c["OH_RM16_Imm8"].source), (16, 8))
        self.assertEqual(c["OH_Reg32_RM32"].operands, ("reg", "rm"))
        self.assertIn("getAddress", c["OH_Reg32_RM32"].overrides)
        self.assertEqual(c["OH_OpReg16_OpReg16"].fields, ("regNumber", "destNumber"))
        self.assertEqual(c["OH_DX_SrcStr8"].fields, ("segment",))
        self.assertEqual((c["OH_XMM128_XMMRM32"].decoding, c["OH_XMM128_XMMRM32"].overrides),
                         (ir.PREDECODED, ("getSourceSize", "getDestinationSize")))
        self.assertEqual(c["OH_X87Register"].decoding, ir.LAZY)
        self.assertEqual(c["OH_NoOH"].decoding, ir.NONE)
        self.assertEqual(sorted(n for n, k in c.items() if "decodeForm" in k.overrides),
                         ["OH_Mem16_Reg16", "OH_Mem32_Reg32", "OH_MemFar16", "OH_MemFar32", "OH_RM16_Imm16",
                          "OH_RM32_Imm32", "OH_RM8_Imm8"])
        header = intact_files()["X86IROperandClasses.h"]
        self.assertIn("X86_IR_OPERAND_CLASS(OH_RM16_Imm8, 4, 16, 8, 0)", header)
        self.assertIn("X86_IR_SIMD_OPERAND_CLASS(OH_MMXRM64_MMX64, 18, 64, 64, 34)", header)
        self.assertEqual(header.count("X86_IR_OPERAND_CLASS(OH_"), 108)

    def test_the_feature_word_is_written_once(self):
        header = intact_files()["X86ProcessorIdentity.h"]
        self.assertIn("constexpr std::uint32_t X86_FIXED_FEATURES = 0x000BF1FF;", header)
        self.assertIn("  if (mmx || sse) features |= X86_FEATURE_FXSR;", header)
        saved = list(identity.FIXED_FEATURES)
        try:
            identity.FIXED_FEATURES.append(("SSE", 25))
            with self.assertRaises(generate.CheckFailure) as caught:
                identity.check(generate.expect)
            self.assertIn("check 'feature bits distinct'", str(caught.exception))
        finally:
            identity.FIXED_FEATURES[:] = saved


if __name__ == "__main__":
    unittest.main(verbosity=2)
