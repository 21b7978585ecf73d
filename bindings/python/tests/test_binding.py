"""The Python binding against skp-emulator (the skp_emulator fixture of the
kavro_skp pytest plugin). KAVRO_SKP_LIBRARY names the library,
KAVRO_SKP_EMULATOR the emulator, KAVRO_SKP_SKPTOOL skptool (for the check
that the form follows skptool's rules)."""
import os
import shutil
import subprocess

import pytest

import kavro_skp
from kavro_skp import InvoiceFormError, KavroSkpError

SAMPLE = {"taxpayer1": "91110108MA01ABCDE1", "taxpayer3": "0123456789ABCDEFGHIJ", "field.02": "12345",
          "field.03": "abc", "field.05": "Widget-42", "closing": "Thank you"}


def test_open_and_a_wrong_pin_counts_down(skp_emulator):
    with kavro_skp.Disk(1) as disk:
        assert len(disk.number) == 12 and disk.number.isdigit()
        for left in (2, 1):
            with pytest.raises(KavroSkpError) as e:
                disk.check_pin("12345678")
            assert (e.value.export, e.value.result, e.value.tries_left) == ("TC_CheckPIN", -1, left)
            assert "wrong PIN" in str(e.value)
        pin = bytearray(b"88888888")
        disk.check_pin(pin)
        assert pin == bytearray(8), "the PIN's bytes are wiped after the call"


def test_the_third_wrong_pin_locks_it(skp_emulator):
    with kavro_skp.Disk(1) as disk:
        for _ in range(3):
            with pytest.raises(KavroSkpError) as e:
                disk.check_pin("00000000")
        assert e.value.tries_left == 0 or e.value.pin_locked
        with pytest.raises(KavroSkpError) as e:
            disk.check_pin("88888888")
        assert e.value.pin_locked and "locked" in e.value.status_meaning


def test_issue_read_back_check_and_verify(skp_emulator):
    kavro_skp.set_proxy(skp_emulator.proxy_host, skp_emulator.proxy_port)
    with kavro_skp.Disk(1) as disk:
        disk.check_pin("88888888")
        template = disk.select_invoice_type(2)
        assert template.long_code_chars == 144 and [it.key for it in template.fields][:2] == ["field.00", "field.01"]
        issued = disk.issue(SAMPLE)
        assert (issued.code, issued.number) == ("144000002001", "00000001")
        [record] = disk.read_invoice(issued.code, issued.number)
        for key, value in issued.fields.items():
            assert record[key] == value, key
        assert record["long_code"] == issued.long_code and record["short_code"] == issued.short_code
        assert record["field.05"].rstrip() == "Widget-42" and record["field.03"] == "AAAABC"
        assert kavro_skp.check_code(2, issued.long_code).sound
        broken = issued.long_code[:42] + ("1" if issued.long_code[42] == "0" else "0") + issued.long_code[43:]
        check = kavro_skp.check_code(2, broken)
        assert (check.result, check.block) == (1, 2)
        content = disk.verify_long_code(issued, "144000000000", "demo")
        assert content.startswith(issued.number)
        second = disk.issue(SAMPLE)
        assert second.number == "00000002"


@pytest.mark.parametrize("fields, key", [
    ({"field.03": "ab1"}, "field.03"),           # a digit in a letters field
    ({"field.02": "1234567890123"}, "field.02"),  # wider than the field
    ({"field.05": " lead"}, "field.05"),          # a printable field may not start blank
    ({"date": "20240231"}, "date"),               # not a day of the calendar
    ({"taxpayer1": "91-1"}, "taxpayer1"),
    ({"code_version": "4"}, "code_version"),
    ({"detail": "ABC"}, "detail"),                # not whole bytes
    ({"closing": "caf\u00e9"}, "closing"),
    ({"nonsense": "1"}, "nonsense"),
])
def test_a_field_that_does_not_fit_is_named_and_nothing_is_issued(skp_emulator, fields, key):
    with kavro_skp.Disk(1) as disk:
        disk.check_pin("88888888")
        disk.select_invoice_type(2)
        with pytest.raises(InvoiceFormError) as e:
            disk.issue(fields)
        assert e.value.key == key
        assert disk.issue(SAMPLE).number == "00000001", "the refused invoice took no number"


def test_device_errors_carry_the_result_and_the_status(skp_emulator):
    with kavro_skp.Disk(1) as disk:
        with pytest.raises(KavroSkpError) as e:
            disk.select_invoice_type(99)
        assert (e.value.result, e.value.status_word) == (-1, 0x6A88)
        disk.select_invoice_type(2)
        with pytest.raises(KavroSkpError) as e:
            disk.issue(SAMPLE)          # no PIN checked on this open
        assert e.value.status_word == 0x6982 and "PIN" in e.value.status_meaning
    with pytest.raises(KavroSkpError) as e:
        kavro_skp.check_code(2, "0123")  # the length does not fit the type
    assert e.value.result == -3 and e.value.last_status is None
    with pytest.raises(ValueError):
        kavro_skp.check_code(2, "01AB")


def test_no_disk_on_the_bus(skp_emulator, monkeypatch):
    monkeypatch.setenv("KAVRO_SKP_DISK_BUS", "127.0.0.1:1")
    with pytest.raises(KavroSkpError) as e:
        kavro_skp.Disk(1)
    assert e.value.export == "TC_OpenDisk" and e.value.result == -1


def test_a_missing_library_is_named(tmp_path):
    with pytest.raises(FileNotFoundError) as e:
        kavro_skp.Library.load(str(tmp_path / "libKAVRO_SKP.so"))
    assert "KAVRO_SKP_LIBRARY" in str(e.value) and "libKAVRO_SKP.so" in str(e.value)


def test_outputs_take_the_described_sizes():
    lib = kavro_skp.Library.load()
    assert lib.call("TC_Int2Hex", "255", 4)[0].upper() == "00FF"
    assert lib.call("TC_Hex2Asc", "4142") == ("AB",)
    assert lib.call("TC_MD5", 0, "abc")[1] == "902FBDD2B1DF0C4F70B4A5D23525E932"
    with pytest.raises(ValueError):
        lib.call("TC_Hex2Asc", "41\x0042")


SKPTOOL = os.environ.get("KAVRO_SKP_SKPTOOL") or shutil.which("skptool")


@pytest.mark.skipif(not SKPTOOL, reason="skptool not found (KAVRO_SKP_SKPTOOL)")
@pytest.mark.parametrize("invoice_type, fields", [
    (2, {}),
    (2, SAMPLE),
    (2, dict(SAMPLE, detail="55" * 300, code_variant="3")),
    (3, {"closing": "x" * 61}),
    (4, {"field.02": "7", "head3": "ABC"}),
    (5, {"closing": "y" * 200, "taxpayer2": "abc"}),
])
def test_the_form_follows_skptool(skp_emulator, tmp_path, invoice_type, fields):
    """skptool check prints the normalized fields and the text's length; the
    binding's form gives the same from the same map."""
    with kavro_skp.Disk(1) as disk:
        template = disk.select_invoice_type(invoice_type)
    fields = dict(fields, date="20240517")
    text, normalized = kavro_skp.build_invoice_text(template, fields)
    path = tmp_path / "invoice.txt"
    path.write_text("".join('%s = "%s"\n' % kv for kv in fields.items()))
    out = subprocess.run([SKPTOOL, "check", "--library", os.environ["KAVRO_SKP_LIBRARY"], "--type", str(invoice_type),
                          str(path)], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert out.returncode == 0, out.stdout
    lines = out.stdout.splitlines()
    shown = {line[2:17].strip(): line[18:] for line in lines if line.startswith("  ")}
    # skptool writes an empty letters field (A-Z) as zeros, which the library
    # takes as the value 0 and the record reads back as AAA...; the binding
    # writes what the record holds.
    for it in template.fields:
        if it.converted and it.kind == 0x10 and not fields.get(it.key) and shown.get(it.key) == "0" * it.text_width:
            shown[it.key] = "A" * it.text_width
    assert shown == normalized
    assert "invoice text %d characters" % len(text) in out.stdout


def _form_cases():
    path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "form_cases.txt")
    path = os.environ.get("KAVRO_SKP_FORM_CASES", path)
    cases, case = [], None
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            word, _, rest = line.partition(" ")
            if word == "case":
                case = {"name": rest, "fields": {}}
            elif word == "template":
                case["template"] = rest
            elif word == "field":
                k, _, v = rest.partition(" ")
                case["fields"][k] = v
            elif word in ("text", "error"):
                case["expect"] = word + " " + rest
            elif word == "end":
                cases.append(case)
    return cases


@pytest.mark.parametrize("case", _form_cases(), ids=lambda c: c["name"])
def test_the_shared_form_cases_are_current(case):
    """form_cases.txt, which the C# and Java tests read, is what this form
    makes (remake it with make_form_cases.py when the rules change)."""
    try:
        got = "text " + kavro_skp.build_invoice_text(kavro_skp.Template(case["template"]), case["fields"])[0]
    except InvoiceFormError as e:
        got = "error " + e.key
    assert got == case["expect"]
