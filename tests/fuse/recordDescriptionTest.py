#!/usr/bin/env python3
"""A broken i386 record description must stop the generator, naming the check and the record.

Usage: recordDescriptionTest.py <tools/syscalls> <i386 C compiler>
"""

import copy
import os
import subprocess
import sys
import tempfile

sys.dont_write_bytecode = True
import unittest

sys.path.insert(0, sys.argv.pop(1))
I386_CC = sys.argv.pop(1)

import generateRecords  # noqa: E402
import records  # noqa: E402


class RecordChecks(unittest.TestCase):
    def setUp(self):
        self.records = copy.deepcopy(records.RECORDS)

    def record(self, name):
        return next(record for record in self.records if record.name == name)

    def test_the_description_passes(self):
        generateRecords.check(self.records)

    def test_broken_descriptions_name_the_check_and_the_record(self):
        def duplicate_name(r):
            self.record("TIMEVAL").name = "TIMESPEC"

        def overlap(r):
            self.record("FLOCK64").fields[2].offset = 2

        def outside_extent(r):
            self.record("TIMEX").fields[-1].offset = 80

        def odd_size(r):
            self.record("POLLFD").fields[0].size = 3

        def unknown_kind(r):
            self.record("RUSAGE").fields[0].kind = "FLOAT"

        def extent_beyond_size(r):
            self.record("TIMESPEC").extent = 9

        def long_name(r):
            self.record("USTAT").fields[2].size = 257

        def wrong_holder(r):
            self.record("PLAIN_FRAME").fields[2].holds = "FPSTATE"

        cases = [
            (duplicate_name, "record names are unique", "TIMESPEC"),
            (overlap, "fields do not overlap", "FLOCK64"),
            (outside_extent, "fields lie inside the extent", "TIMEX"),
            (odd_size, "field sizes are 1, 2, 4 or 8 bytes", "POLLFD"),
            (unknown_kind, "fields have a known kind", "RUSAGE"),
            (extent_beyond_size, "the extent lies inside the record", "TIMESPEC"),
            (long_name, "opaque fields are 1 to 256 bytes", "USTAT"),
            (wrong_holder, "a field holding a record is its extent", "PLAIN_FRAME"),
        ]
        for breaker, check, record in cases:
            with self.subTest(check=check):
                self.setUp()
                breaker(self.records)
                with self.assertRaises(generateRecords.CheckFailure) as caught:
                    generateRecords.check(self.records)
                self.assertIn("check '%s' failed at row %s" % (check, record), str(caught.exception))

    def test_the_probe_asserts_every_field_of_a_record_with_a_c_type(self):
        probe = generateRecords.render_probe(self.records)
        self.assertIn('_Static_assert(offsetof(struct stat64, st_ino) == 88, "STAT64.st_ino: offset");', probe)
        self.assertIn('_Static_assert(sizeof(struct stat64) == 96, "STAT64: size");', probe)
        self.assertNotIn("KERNEL_SIGACTION", probe)
        self.assertIn('_Static_assert(offsetof(struct sigcontext, cr2) == 84, "SIGCONTEXT.cr2: offset");', probe)

    def compile_probe(self):
        with tempfile.TemporaryDirectory() as directory:
            source = os.path.join(directory, "probe.c")
            with open(source, "w") as out:
                out.write(generateRecords.render_probe(self.records))
            return subprocess.run([I386_CC, "-c", "-o", os.path.join(directory, "probe.o"), source],
                                  capture_output=True, text=True)

    def test_the_i386_compiler_refuses_a_planted_wrong_offset_or_size(self):
        self.assertEqual(self.compile_probe().returncode, 0)

        def swap_key_and_flags():
            fields = self.record("IOCB").fields
            fields[1].offset, fields[2].offset = fields[2].offset, fields[1].offset

        def signal_record_field_moved():
            self.record("SIGNALFD_SIGINFO").fields[5].offset += 4

        def header_type_widened():
            self.record("NLMSGHDR").fields[1].size = 4

        def record_shortened():
            self.record("IO_EVENT").size = 24

        cases = [(swap_key_and_flags, "IOCB.aio_key: offset"),
                 (signal_record_field_moved, "SIGNALFD_SIGINFO.ssi_fd: offset"),
                 (header_type_widened, "NLMSGHDR.nlmsg_type: size"),
                 (record_shortened, "IO_EVENT: size")]
        for breaker, message in cases:
            with self.subTest(message=message):
                self.setUp()
                breaker()
                result = self.compile_probe()
                self.assertNotEqual(result.returncode, 0)
                self.assertIn(message, result.stderr)

    def test_layouts_give_offsets_by_name_and_by_index_and_no_conversion_table(self):
        header = generateRecords.render_header(self.records)
        self.assertIn("static constexpr std::uint32_t esp_at_signal = 68;", header)
        self.assertIn("static constexpr std::uint32_t st_exponent[8] = {36, 46, 56, 66, 76, 86, 96, 106};", header)
        self.assertIn("static constexpr std::uint32_t uc_sigmask_val[2] = {108, 112};", header)
        self.assertNotIn("SIGCONTEXT_FIELDS", generateRecords.render_tables(self.records))


if __name__ == "__main__":
    unittest.main()
