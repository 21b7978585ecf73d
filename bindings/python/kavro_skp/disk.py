"""The tax disk as an object, and the calls that need no disk."""
from ._library import Library
from .errors import KavroSkpError
from .invoice import Template, build_invoice_text, split_issue_result, split_records
from ._rules import RULES

CODE_ALPHABET = "0123456789+-*/<>"


class CodeCheck:
    """TC_CheckSKM's answer: result 0 sound, 1 a block broken (block, the
    byte index in it and the right value are in `out`), 2 the whole-code
    check differs."""

    def __init__(self, result, out):
        self.result, self.out = result, out
        self.sound = result == 0
        self.block = int(out[:2], 16) if result == 1 and len(out) == 8 else None

    def __repr__(self):
        return "CodeCheck(result=%d, out=%r)" % (self.result, self.out)


def check_code(invoice_type, code, library=None):
    """Checks an invoice's long code offline (TC_CheckSKM). Raises
    KavroSkpError when the library refuses the code (its version or length
    does not fit the invoice type), ValueError for a character outside the
    code's alphabet."""
    for i, c in enumerate(code):
        if c not in CODE_ALPHABET:
            raise ValueError("character %d of the code, %r, is not in the code's alphabet (0-9 + - * / < >)"
                             % (i + 1, c))
    lib = library if isinstance(library, Library) else Library.load(library)
    rc, out = lib.call("TC_CheckSKM", invoice_type, code)
    if rc not in (0, 1, 2):
        raise lib.error("TC_CheckSKM", rc)
    return CodeCheck(rc, out)


def set_proxy(host, port, library=None):
    """The security proxy's address (TC_SetAddr); the key table comes from
    KAVRO_SKP_KEY_FILE, read afresh by this call."""
    lib = library if isinstance(library, Library) else Library.load(library)
    lib.call("TC_SetAddr", host, int(port))


def verify_long_code(long_code, disk_number, invoice_date, tax_number, authority_code, layout,
                     user_name="", system_id="00", app_type=1, library=None):
    """Verifies a long code through the security proxy (TC_VerifyLongSKM);
    returns the invoice content the proxy decoded."""
    lib = library if isinstance(library, Library) else Library.load(library)
    return lib.check("TC_VerifyLongSKM", user_name, system_id, disk_number, invoice_date, app_type, tax_number,
                     authority_code, long_code, layout)


class Disk:
    """One tax disk, opened by generation (1 or 2); close() or `with`.

        with Disk(1) as disk:
            disk.check_pin(bytearray(b"88888888"))
            template = disk.select_invoice_type(2)
            issued = disk.issue({"field.02": "0123"})
            records = disk.read_invoice(issued.code, issued.number)
    """

    def __init__(self, generation=1, library=None):
        if generation not in (1, 2):
            raise ValueError("a disk's generation is 1 or 2")
        self.library = library if isinstance(library, Library) else Library.load(library)
        self.generation = generation
        self.disk_type = generation - 1
        self.open_answer = self.library.check("TC_OpenDisk", self.disk_type)
        self.number = self.open_answer[:12]
        self.template = None
        self.invoice_type = None
        self._open = True

    def close(self):
        if self._open:
            self._open = False
            rc = self.library.call("TC_CloseDisk", self.disk_type)[0]
            if rc != 0:
                raise self.library.error("TC_CloseDisk", rc)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        if exc[0] is not None:
            try:
                self.close()
            except KavroSkpError:
                pass  # the first failure is the one to see
            return False
        self.close()
        return False

    def _gen1(self, what):
        if self.generation != 1:
            raise ValueError("%s needs the generation-1 disk" % what)

    def check_pin(self, pin):
        """Checks the PIN (TC_CheckPIN). Pass a bytearray to have it wiped
        after the call; the binding's own copy always is. A wrong PIN raises
        KavroSkpError with tries_left."""
        if isinstance(pin, str):
            pin = bytearray(pin.encode("latin-1"))
        elif not isinstance(pin, bytearray):
            pin = bytearray(pin)
        self.library.check("TC_CheckPIN", self.disk_type, pin)

    def status(self):
        return self.library.check("TC_GetCurStatus", self.disk_type)

    def clock(self):
        return self.library.check("TC_GetClock", self.disk_type)

    def invoice_types(self):
        """The invoice types the disk holds (TC_QueryAllInvoType)."""
        self._gen1("invoice types")
        b = bytes.fromhex(self.library.check("TC_QueryAllInvoType"))
        return list(b[1:1 + b[0]]) if b else []

    def select_invoice_type(self, invoice_type):
        """Selects the invoice type and returns its Template."""
        self._gen1("an invoice type")
        lo, hi = RULES["type"]
        if not lo <= int(invoice_type) <= hi:
            raise ValueError("invoice types run from %d to %d" % (lo, hi))
        self.library.check("TC_SelectInvoType", invoice_type)
        self.template = Template(self.library.check("TC_QueryCurInvoTemp"))
        self.invoice_type = int(invoice_type)
        return self.template

    def invoice_text(self, fields):
        """The invoice text and the normalized fields the map gives, checked
        against the selected template; nothing is sent."""
        if self.template is None:
            raise ValueError("select an invoice type first")
        fields = {k: v for k, v in fields.items() if k not in ("type", "mode")}
        return build_invoice_text(self.template, fields)

    def issue(self, fields, mode=None):
        """Issues one invoice from a map of fields that follows the template
        (TC_MakeoutInvo); returns an IssuedInvoice."""
        self._gen1("issuing")
        if self.template is None:
            raise ValueError("select an invoice type first")
        if "type" in fields and int(fields["type"]) != self.invoice_type:
            raise ValueError("the invoice is of type %s, the selected type is %d" % (fields["type"], self.invoice_type))
        if mode is None:
            mode = fields.get("mode", 0)
        lo, hi = RULES["mode"]
        if not lo <= int(mode) <= hi:
            raise ValueError("an issue mode runs from %d to %d" % (lo, hi))
        text, normalized = self.invoice_text(fields)
        result = self.library.check("TC_MakeoutInvo", int(mode), 0, text)
        issued = split_issue_result(self.template, result, normalized)
        issued.fields["field.00"] = issued.code
        issued.fields["field.01"] = issued.number
        return issued

    def read_invoice(self, code, number):
        """The stored records of one invoice by code and number
        (TC_ReadInvoDetail), decoded with the selected template."""
        self._gen1("reading invoices")
        t = self.template
        if t is None:
            raise ValueError("select the invoice type first: its template decodes the records")
        code, number = str(code), str(number)
        if len(code) != t.code_digits or not code.isdigit() or not number.isdigit() or \
                not 1 <= len(number) <= t.number_digits:
            raise ValueError("an invoice code has %d digits and a number 1 to %d for this type"
                             % (t.code_digits, t.number_digits))
        key = code + number.rjust(t.number_digits, "0") + "0000"
        return split_records(t, self.library.check("TC_ReadInvoDetail", 0, 0, key))

    def read_invoices_between(self, first_day, last_day):
        """The stored records of the invoices of a date range (YYYYMMDD each)."""
        self._gen1("reading invoices")
        if self.template is None:
            raise ValueError("select the invoice type first: its template decodes the records")
        return split_records(self.template, self.library.check("TC_ReadInvoDetail", 1, 0, first_day + last_day))

    def verify_long_code(self, issued, authority_code, user_name="", system_id="00", app_type=1):
        """Verifies an issued invoice's long code through the security proxy
        (set_proxy first); returns the content the proxy decoded."""
        return verify_long_code(issued.long_code, self.number, issued.time[:8],
                                issued.fields.get("taxpayer3", "").rstrip(" "), authority_code,
                                self.template.hex, user_name, system_id, app_type, self.library)
