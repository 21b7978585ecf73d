#!/usr/bin/env python3
"""The description's check catches what it is there to catch: a prototype,
a size constant or a largest output that differs between the header and
api/exports.json. Each case changes one thing in a copy and expects the
check (and, with $CC, the compiled check) to name it.

  CC=cc python3 api/test_generate.py
"""
import copy
import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import generate  # noqa: E402

HEADER = os.path.join(generate.ROOT, "include", "kavro_skp.h")
DEF = os.path.join(generate.ROOT, "src", "interface", "KAVRO_SKP.def")
CC = os.environ.get("CC")


def read(path):
    with open(path, encoding="utf-8") as f:
        return f.read()


class Check(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.desc = generate.load(os.path.join(generate.HERE, "exports.json"))
        cls.header = read(HEADER)
        cls.tmp = tempfile.TemporaryDirectory()

    @classmethod
    def tearDownClass(cls):
        cls.tmp.cleanup()

    def header_with(self, old, new):
        self.assertEqual(self.header.count(old), 1, old)
        folder = tempfile.mkdtemp(dir=self.tmp.name)
        path = os.path.join(folder, "kavro_skp.h")
        with open(path, "w", encoding="utf-8") as f:
            f.write(self.header.replace(old, new))
        return path

    def errors(self, desc=None, header=HEADER):
        return generate.check(desc or self.desc, header, DEF)

    def compiled_errors(self, desc=None, header=HEADER):
        return generate.compile_check(desc or self.desc, CC, os.path.dirname(header))

    def export(self, desc, name):
        return next(e for e in desc["exports"] if e["name"] == name)

    def test_the_description_matches_the_header(self):
        self.assertEqual(self.errors(), [])
        if CC:
            self.assertEqual(self.compiled_errors(), [])

    def test_an_argument_type_changed_in_the_header(self):
        header = self.header_with("TC_CheckPIN(unsigned char DiskType, const char* pin)",
                                  "TC_CheckPIN(unsigned char DiskType, char* pin)")
        self.assertTrue(any("TC_CheckPIN(pin)" in e and "C type" in e for e in self.errors(header=header)))
        if CC:
            self.assertTrue(any("TC_CheckPIN" in e for e in self.compiled_errors(header=header)))

    def test_a_length_type_changed_in_the_header(self):
        header = self.header_with("const unsigned char* data, unsigned long length);",
                                  "const unsigned char* data, unsigned int length);")
        self.assertTrue(any("TC_DataLinkWrite(length)" in e for e in self.errors(header=header)))
        if CC:
            self.assertTrue(any("TC_DataLinkWrite" in e for e in self.compiled_errors(header=header)))

    def test_an_argument_added_in_the_header(self):
        header = self.header_with("TC_API int TC_CALL TC_CloseDisk(unsigned char DiskType);",
                                  "TC_API int TC_CALL TC_CloseDisk(unsigned char DiskType, int force);")
        self.assertTrue(any("TC_CloseDisk: 1 arguments, the header 2" in e for e in self.errors(header=header)))
        if CC:
            self.assertTrue(any("TC_CloseDisk" in e for e in self.compiled_errors(header=header)))

    def test_a_return_type_changed_in_the_header(self):
        header = self.header_with("TC_API void TC_CALL TC_DisconnectProxy(void);",
                                  "TC_API int TC_CALL TC_DisconnectProxy(void);")
        self.assertTrue(any("TC_DisconnectProxy: returns void" in e for e in self.errors(header=header)))

    def test_a_size_constant_changed_in_the_header(self):
        header = self.header_with("#define KAVRO_SKP_MAX_GET_CLOCK_OUT 15", "#define KAVRO_SKP_MAX_GET_CLOCK_OUT 16")
        errors = self.errors(header=header)
        self.assertTrue(any("constant KAVRO_SKP_MAX_GET_CLOCK_OUT" in e for e in errors))
        self.assertTrue(any("TC_GetClock(out): largest" in e for e in errors))
        if CC:
            self.assertTrue(any("KAVRO_SKP_MAX_GET_CLOCK_OUT" in e for e in self.compiled_errors(header=header)))

    def test_a_formula_changed_in_the_header(self):
        header = self.header_with("#define KAVRO_SKP_GET_CHALLENGE_OUT(n) (2 * (n) + 1)",
                                  "#define KAVRO_SKP_GET_CHALLENGE_OUT(n) (2 * (n))")
        self.assertTrue(any("KAVRO_SKP_GET_CHALLENGE_OUT" in e for e in self.errors(header=header)))
        if CC:
            self.assertTrue(any("KAVRO_SKP_GET_CHALLENGE_OUT" in e for e in self.compiled_errors(header=header)))

    def test_the_comment_names_another_largest_output(self):
        header = self.header_with("/* both; out: KAVRO_SKP_MAX_GET_FACTOR_OUT */",
                                  "/* both; out: KAVRO_SKP_MAX_SMALL_ANSWER_OUT */")
        self.assertTrue(any("TC_GetFactor(out)" in e and "comment names" in e for e in self.errors(header=header)))

    def test_the_comment_names_another_generation(self):
        header = self.header_with("/* generation 1; out: KAVRO_SKP_MAX_QUERY_ALL_INVO_TYPE_OUT */",
                                  "/* generation 2; out: KAVRO_SKP_MAX_QUERY_ALL_INVO_TYPE_OUT */")
        self.assertTrue(any("TC_QueryAllInvoType: generation" in e for e in self.errors(header=header)))

    def test_a_largest_output_changed_in_the_description(self):
        desc = copy.deepcopy(self.desc)
        self.export(desc, "TC_GetClock")["arguments"][1]["output"]["largest"]["value"] = 16
        self.assertTrue(any("TC_GetClock(out): largest" in e for e in self.errors(desc)))
        if CC:
            self.assertTrue(any("TC_GetClock out: largest output" in e for e in self.compiled_errors(desc)))

    def test_a_largest_output_renamed_in_the_description(self):
        desc = copy.deepcopy(self.desc)
        largest = self.export(desc, "TC_OpenDisk")["arguments"][1]["output"]["largest"]
        largest["constant"] = "KAVRO_SKP_MAX_ANSWER_OUT"  # the same value, another name
        self.assertTrue(any("TC_OpenDisk(out)" in e and "comment names" in e for e in self.errors(desc)))

    def test_an_argument_type_changed_in_the_description(self):
        desc = copy.deepcopy(self.desc)
        arg = self.export(desc, "TC_SelectTaxApp")["arguments"][1]
        arg["c_type"] = "int"
        arg["width"] = desc["types"]["int"]["width"]
        self.assertTrue(any("TC_SelectTaxApp(app)" in e for e in self.errors(desc)))
        if CC:
            self.assertTrue(any("TC_SelectTaxApp" in e for e in self.compiled_errors(desc)))

    def test_a_width_changed_in_the_description(self):
        desc = copy.deepcopy(self.desc)
        desc["types"]["unsigned long"]["width"]["linux-x86_64"] = 4
        self.assertTrue(any("widths" in e for e in self.errors(desc)))
        if CC:
            self.assertTrue(any("unsigned long" in e for e in self.compiled_errors(desc)))

    def test_an_export_left_out_of_the_description(self):
        desc = copy.deepcopy(self.desc)
        desc["exports"] = [e for e in desc["exports"] if e["name"] != "TC_MD5"]
        self.assertTrue(any("TC_MD5: in the header, not in the description" in e for e in self.errors(desc)))

    def test_an_unknown_layout(self):
        desc = copy.deepcopy(self.desc)
        self.export(desc, "TC_OpenDisk")["arguments"][1]["output"]["layout"] = "no_such_layout"
        self.assertTrue(any("no_such_layout" in e for e in self.errors(desc)))

    def test_an_output_direction_for_a_const_pointer(self):
        desc = copy.deepcopy(self.desc)
        self.export(desc, "TC_CheckPIN")["arguments"][1]["direction"] = "out"
        self.assertTrue(any("TC_CheckPIN(pin): direction" in e for e in self.errors(desc)))


class Documents(unittest.TestCase):
    def test_every_export_has_a_page_with_a_name_line(self):
        desc = generate.load(os.path.join(generate.HERE, "exports.json"))
        with tempfile.TemporaryDirectory() as folder:
            generate.write_man(desc, folder, "1.0.0")
            pages = set(os.listdir(folder))
            self.assertEqual(pages, {e["name"] + ".3" for e in desc["exports"]} | {"kavro_skp.3"})
            for e in desc["exports"]:
                text = read(os.path.join(folder, e["name"] + ".3"))
                self.assertIn(".SH NAME\n" + e["name"] + " \\- ", text)

    def test_roff_text_cannot_start_a_request(self):
        self.assertEqual(generate.roff(".x"), "\\&.x")
        self.assertEqual(generate.roff("'x"), "\\&'x")
        self.assertEqual(generate.roff("a\\b -3"), "a\\eb \\-3")


if __name__ == "__main__":
    unittest.main(verbosity=2)
