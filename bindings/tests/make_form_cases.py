#!/usr/bin/env python3
"""Writes bindings/tests/form_cases.txt: invoice maps, the templates of the
virtual disk's invoice types 2-5, and the invoice text (or the refused
field) the form makes of each. The Python tests check the form against
skptool itself; the C# and Java tests check theirs against this file, so the
three follow one set of rules. Run with the built library and emulator:

    KAVRO_SKP_LIBRARY=build/default/libKAVRO_SKP.so \\
    KAVRO_SKP_EMULATOR=build/default/emulator/skp-emulator \\
    /usr/bin/python3 bindings/tests/make_form_cases.py
"""
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "python"))

import kavro_skp  # noqa: E402

SAMPLE = {"taxpayer1": "91110108MA01ABCDE1", "taxpayer3": "0123456789ABCDEFGHIJ", "field.02": "12345",
          "field.03": "abc", "field.05": "Widget-42", "closing": "Thank you"}

CASES = [
    ("defaults", 2, {}),
    ("sample", 2, SAMPLE),
    ("detail given, code parameters", 2, dict(SAMPLE, detail="55" * 300, code_variant="3", code_version="1")),
    ("kind 1, a closing text that needs the two more bytes", 3, {"closing": "x" * 61}),
    ("kind 2, short values padded", 4, {"field.02": "7", "head3": "abc"}),
    ("long closing, lower-case taxpayer", 5, {"closing": "y" * 200, "taxpayer2": "abc"}),
    ("printable field at its width", 2, {"field.05": "0123456789"}),
    ("base-36 in lower case", 2, {"field.04": "zz09"}),
    ("a digit among letters", 2, {"field.03": "ab1"}),
    ("too wide", 2, {"field.02": "1234567890123"}),
    # a template of our own: 12 decimal digits in 4 record bytes
    ("too large for its record bytes", "C000100000000006050801040408020604" "08FD000000", {"field.02": "999999999999"}),
    ("fits its record bytes", "C000100000000006050801040408020604" "08FD000000", {"field.02": "4294967295"}),
    ("base-36 at its width", 2, {"field.04": "ZZZZZZZZ"}),
    ("a leading blank", 2, {"field.05": " x"}),
    ("not a day", 2, {"date": "20240230"}),
    ("hexadecimal too long", 2, {"head2": "0" * 13}),
    ("a taxpayer number with a dash", 2, {"taxpayer1": "91-1"}),
    ("code version out of range", 2, {"code_version": "4"}),
    ("detail not whole bytes", 2, {"detail": "ABC"}),
    ("closing not ASCII", 2, {"closing": "caf\u00e9"}),
    ("a key of no field", 2, {"field.7F": "1"}),
    ("detail that breaks the length rule", 2, {"detail": "00"}),
]


def main():
    lines = ["# Made by bindings/tests/make_form_cases.py; the C# and Java tests read it."]
    with kavro_skp.Emulator() as e:
        os.environ.update(e.environment)
        templates = {}
        with kavro_skp.Disk(1) as disk:
            for t in (2, 3, 4, 5):
                templates[t] = disk.select_invoice_type(t)
    for name, t, fields in CASES:
        fields = dict({"date": "20240517"}, **fields)
        lines.append("case " + name)
        template = templates[t] if isinstance(t, int) else kavro_skp.Template(t)
        lines.append("template " + template.hex)
        for k, v in fields.items():
            lines.append("field %s %s" % (k, v))
        try:
            text, _ = kavro_skp.build_invoice_text(template, fields)
            lines.append("text " + text)
        except kavro_skp.InvoiceFormError as err:
            lines.append("error " + err.key)
        lines.append("end")
    with open(os.path.join(HERE, "form_cases.txt"), "w", encoding="utf-8", newline="\n") as f:
        f.write("\n".join(lines) + "\n")


if __name__ == "__main__":
    main()
