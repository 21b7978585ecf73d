"""The invoice template as objects, and the invoice form: named fields to the
fixed-column invoice text of TC_MakeoutInvo and back from the records of
TC_ReadInvoDetail. Every width, alphabet, default and length comes from the
rules table (_rules.RULES, generated from bindings/invoice_rules.json, the
same table the C# and Java bindings read)."""
import datetime

from ._rules import RULES
from .errors import InvoiceFormError

_ITEM = RULES["item"]
_KINDS = {int(k): v for k, v in RULES["kinds"].items()}
_HEX = set("0123456789abcdefABCDEF")


def _is_hex(s):
    return all(c in _HEX for c in s)


class Item:
    """One item of a template: type, text units, record bytes, conversion flags."""

    def __init__(self, index, type_, text_units, record_bytes, conv_flags):
        self.index, self.type, self.text_units = index, type_, text_units
        self.record_bytes, self.conv_flags = record_bytes, conv_flags

    @property
    def converted(self):
        return bool(self.conv_flags & _ITEM["converted_flag"])

    @property
    def kind(self):
        return self.conv_flags & _ITEM["kind_mask"]

    @property
    def is_field(self):
        return self.type < _ITEM["first_non_field"]

    @property
    def in_long_code(self):
        return bool(self.conv_flags & _ITEM["in_long_flag"])

    @property
    def in_short_code(self):
        return bool(self.conv_flags & _ITEM["in_short_flag"])

    def _rule(self):
        return _KINDS.get(self.kind) if self.converted else _KINDS[64]

    @property
    def kind_name(self):
        if not self.is_field:
            return "-"
        r = self._rule()
        return r["name"] if r else "unknown kind %02X" % self.kind

    @property
    def text_width(self):
        """Characters of the field in the invoice text and the record."""
        if not self.is_field:
            return 0
        r = self._rule()
        if r is None or r.get("hex"):
            return 2 * self.record_bytes
        return self.text_units if r.get("units") == "single" else 2 * self.text_units

    @property
    def key(self):
        """The field's key in an invoice's map: field.02 for item type 0x02."""
        return "field.%02X" % self.type

    def __repr__(self):
        return "Item(%s, %d %s characters)" % (self.key, self.text_width, self.kind_name)


class Template:
    """An invoice type's template, from TC_QueryCurInvoTemp's hexadecimal text."""

    def __init__(self, hex_text):
        t = RULES["template"]
        self.hex = hex_text
        if len(hex_text) % 2 or not _is_hex(hex_text):
            raise ValueError("the template is not hexadecimal text")
        b = bytes.fromhex(hex_text)
        if len(b) < t["head_bytes"] or b[0] != t["marker"]:
            raise ValueError("the disk's answer is not an invoice template (its first byte is not C0)")
        self.declared_items = ((b[1] << 8) | b[2]) // t["item_bytes"]
        self.kind, self.long_flags, self.short_flags = b[3], b[4], b[5]
        count = min(self.declared_items, (len(b) - t["head_bytes"]) // t["item_bytes"])
        self.items = []
        seen = {}
        for k in range(count):
            p = b[t["head_bytes"] + t["item_bytes"] * k:]
            it = Item(k, p[0], p[1], p[2], p[3])
            self.items.append(it)
            if it.type in (_ITEM["code"], _ITEM["number"], _ITEM["short_code"], _ITEM["long_code"]) \
                    and it.type not in seen:
                seen[it.type] = it
        keys = [it.key for it in self.items if it.is_field]
        for k in keys:
            if keys.count(k) > 1:
                raise ValueError("the template lists item type %s twice" % k[6:])

        def rec(t_):
            return seen[t_].record_bytes if t_ in seen else 0

        def txt(t_):
            return seen[t_].text_units if t_ in seen else 0
        self.code_record_bytes, self.number_record_bytes = rec(_ITEM["code"]), rec(_ITEM["number"])
        self.code_digits, self.number_digits = 2 * txt(_ITEM["code"]), 2 * txt(_ITEM["number"])
        self.short_record_bytes, self.short_text_units = rec(_ITEM["short_code"]), txt(_ITEM["short_code"])
        self.long_record_bytes, self.long_block = rec(_ITEM["long_code"]), txt(_ITEM["long_code"])

    @property
    def fields(self):
        return [it for it in self.items if it.is_field]

    @property
    def code_params_offset(self):
        return RULES["code_params"]["offset_by_kind"].get(str(self.kind), 0)

    @property
    def short_code_chars(self):
        return 2 * self.short_text_units if self.short_record_bytes else 0

    @property
    def long_code_chars(self):
        if not self.long_record_bytes or not self.long_block:
            return 0
        n = (2 * self.long_record_bytes) // self.long_block + 1
        return n * (self.long_block + RULES["long_code_check_chars"])


# ---------------------------------------------------------------- the form

def _value(fields, key):
    v = fields.get(key)
    if v is None:
        return None
    return str(v)


def _hex_field(fields, key, width, default=""):
    v = _value(fields, key)
    s = default if v is None else v
    if not _is_hex(s):
        raise InvoiceFormError(key, "'%s' is not hexadecimal (%d digits 0-9 A-F)" % (s, width))
    if len(s) > width:
        raise InvoiceFormError(key, "'%s' has %d characters, the field holds %d hexadecimal digits"
                               % (s, len(s), width))
    return "0" * (width - len(s)) + s.upper()


def is_calendar_date(d):
    if len(d) != 8 or not d.isdigit():
        return False
    try:
        datetime.date(int(d[:4]), int(d[4:6]), int(d[6:]))
        return True
    except ValueError:
        return False


def _number(fields, key, lo, hi, default):
    v = _value(fields, key)
    if v is None:
        return default
    if not v or len(v) > 3 or not v.isdigit() or not lo <= int(v) <= hi:
        raise InvoiceFormError(key, "'%s' is not a number from %d to %d" % (v, lo, hi))
    return int(v)


def _taxpayer(fields, key, width):
    v = _value(fields, key)
    s = ("0" * width) if v is None else v.upper()
    s = s.rstrip(" ") or "0" * width
    if not all(c.isascii() and c.isalnum() for c in s):
        raise InvoiceFormError(key, "'%s' is not a taxpayer number (up to %d digits and letters A-Z)" % (s, width))
    if len(s) > width:
        raise InvoiceFormError(key, "'%s' has %d characters, a taxpayer number at most %d" % (s, len(s), width))
    return s + " " * (width - len(s))


def _what(it):
    return "item %d (%s): %d %s characters in %d record bytes" % (it.index, it.key, it.text_width,
                                                                  it.kind_name, it.record_bytes)


def _template_field(fields, it):
    width = it.text_width
    rule = it._rule()
    if not it.converted or (rule and rule.get("hex")):
        return _hex_field(fields, it.key, width)
    key = it.key
    if rule is None:
        raise InvoiceFormError(key, "conversion kind %02X of %s is not one the library converts" % (it.kind, _what(it)))
    s = _value(fields, key) or ""
    if rule.get("printable"):
        if rule.get("no_leading_space") and s.startswith(" "):
            raise InvoiceFormError(key, "'%s' starts with a space, which the record does not keep" % s)
        digits = []
        for c in s:
            if not 0x20 <= ord(c) <= 0x7E:
                raise InvoiceFormError(key, "'%s' holds a character that is not printable ASCII" % s)
            digits.append(ord(c) - 0x20)
    else:
        if rule.get("upper"):
            s = s.upper()
        digits = []
        for c in s:
            d = rule["alphabet"].find(c)
            if d < 0:
                raise InvoiceFormError(key, "'%s' does not fit %s" % (s, _what(it)))
            digits.append(d)
    if len(s) > width:
        raise InvoiceFormError(key, "'%s' has %d characters; %s" % (s, len(s), _what(it)))
    value = 0
    for d in digits:
        value = value * rule["base"] + d
    if value >= 256 ** it.record_bytes:
        raise InvoiceFormError(key, "'%s' is too large for %s" % (s, _what(it)))
    if rule.get("pad") == "right":
        return s + rule["zero"] * (width - len(s))
    return rule["zero"] * (width - len(s)) + s


def build_invoice_text(template, fields, today=None):
    """The invoice text for TC_MakeoutInvo from a map of named fields (the
    keys of template.fields, date, head2..head4, code, taxpayer1..3,
    middle1, middle2, detail_lead, code_variant, code_version, detail,
    closing; type and mode are taken elsewhere). Returns (text, normalized):
    normalized holds each field as the read-back will show it. Raises
    InvoiceFormError naming the field."""
    t = template
    lr = RULES["length_rule"]
    known = set(RULES["other_keys"]) | {f["key"] for f in RULES["fixed_fields"]}
    known.discard("closing_length")
    for key in fields:
        if key not in known and key not in {it.key for it in t.fields}:
            raise InvoiceFormError(key, "not a field of this invoice template")
    if t.declared_items > RULES["template"]["max_items"]:
        raise InvoiceFormError("type", "the template has more than %d items; the library refuses it"
                               % RULES["template"]["max_items"])
    if t.code_record_bytes + t.number_record_bytes > RULES["template"]["max_code_and_number_bytes"]:
        raise InvoiceFormError("type", "the template's invoice code and number exceed %d bytes"
                               % RULES["template"]["max_code_and_number_bytes"])
    closing = _value(fields, "closing") or ""
    if any(not 0x20 <= ord(c) <= 0x7E for c in closing):
        raise InvoiceFormError("closing", "holds a character that is not printable ASCII")
    if len(closing) > RULES["closing_max"]:
        raise InvoiceFormError("closing", "longer than %d characters" % RULES["closing_max"])
    text = []
    normalized = {}
    for f in RULES["fixed_fields"]:
        key, form, width = f["key"], f["form"], f["width"]
        if form == "hex":
            default = (today or datetime.date.today().strftime("%Y%m%d")) if f.get("default") == "today" else ""
            part = _hex_field(fields, key, width, default)
            if f.get("calendar") and not is_calendar_date(part):
                raise InvoiceFormError(key, "'%s' is not a calendar date (YYYYMMDD)" % part)
        elif form == "digits":
            s = _value(fields, key) or ""
            if len(s) > width or not all(c in "0123456789" for c in s):
                raise InvoiceFormError(key, "'%s' is not an invoice code (up to %d decimal digits)" % (s, width))
            part = "0" * (width - len(s)) + s
        elif form == "taxpayer":
            part = _taxpayer(fields, key, width)
        else:  # the closing text's length
            text.append("%0*X" % (width, len(closing)))
            continue
        text.append(part)
        normalized[key] = part
    text = "".join(text)
    record_bytes = lr["record_base_bytes"]
    detail_done = detail_given = False
    detail_at = 0
    cp = RULES["code_params"]
    for it in t.items:
        if it.is_field:
            part = _template_field(fields, it)
            text += part
            normalized[it.key] = part
            record_bytes += it.record_bytes
        elif it.type == _ITEM["code_params"] and not detail_done:
            detail_done = True
            lead = _hex_field(fields, "detail_lead", t.code_params_offset)
            normalized["detail_lead"] = lead
            text += lead
            variant = _number(fields, "code_variant", *cp["variant"])
            version = _number(fields, "code_version", *cp["version"])
            text += "%02X0000%02X" % (variant, version)
            normalized["code_variant"] = str(variant)
            normalized["code_version"] = str(version)
            d = _value(fields, "detail")
            detail = (d or "").upper()
            if not _is_hex(detail) or len(detail) % 2:
                raise InvoiceFormError("detail", "'%s' is not whole bytes of hexadecimal text" % detail)
            detail_at = len(text)
            detail_given = d is not None
            text += detail
            normalized["detail"] = detail
            record_bytes += len(lead) // 2 + 4 + len(detail) // 2
    if not detail_done:
        for k in ("detail_lead", "code_variant", "code_version", "detail"):
            if k in fields:
                raise InvoiceFormError(k, "this template has no code-parameters item (FD) to hold it")
    text += closing.encode("ascii").hex().upper()
    normalized["closing"] = closing
    units = sum(it.text_units for it in t.fields)
    least = lr["base_chars"] + lr["chars_per_unit"] * units
    # A detail left out is as many zero bytes as the length rule needs (and
    # two more where the record would end 64 or 65 past a multiple of 512).
    if detail_done and not detail_given:
        pad = (least - len(text) + 1) // 2 if len(text) < least else 0
        if (record_bytes + len(closing) + pad) % lr["block"] in lr["refused_remainders"]:
            pad += lr["pad_more"]
        zeros = "00" * pad
        text = text[:detail_at] + zeros + text[detail_at:]
        normalized["detail"] += zeros
        record_bytes += pad
    where = "detail" if detail_done else "closing"
    if len(text) < least:
        missing = (least - len(text) + 1) // 2
        raise InvoiceFormError(where, "the invoice text is %d characters, the library asks for %d with this "
                               "template: give %d more bytes of %s" % (len(text), least, missing,
                                                                       "detail" if detail_done else "closing text"))
    record_bytes += len(closing)
    if record_bytes % lr["block"] in lr["refused_remainders"]:
        raise InvoiceFormError(where, "the record would be %d bytes, 64 or 65 past a multiple of 512, which the "
                               "disk cannot take: add two bytes" % record_bytes)
    return text, normalized


class IssuedInvoice:
    """What TC_MakeoutInvo answered, split: code, number, short_code,
    long_code, time (14 digits), and the fields as issued (normalized)."""

    def __init__(self, code, number, short_code, long_code, time, fields):
        self.code, self.number, self.short_code, self.long_code = code, number, short_code, long_code
        self.time, self.fields = time, fields

    def __repr__(self):
        return "IssuedInvoice(code=%s, number=%s)" % (self.code, self.number)


def split_issue_result(template, result, fields=None):
    t = template
    s, l = t.short_code_chars, t.long_code_chars
    c, n, tm = t.code_digits, t.number_digits, RULES["issue_time_chars"]
    if len(result) != s + l + c + n + tm:
        raise ValueError("the result has %d characters, the template asks for %d" % (len(result), s + l + c + n + tm))
    return IssuedInvoice(result[s + l:s + l + c], result[s + l + c:s + l + c + n], result[:s],
                         result[s:s + l], result[s + l + c + n:], dict(fields or {}))


def _item_chars(t, it, closing=0):
    if it.is_field:
        return it.text_width
    if it.type == _ITEM["short_code"]:
        return t.short_code_chars
    if it.type == _ITEM["long_code"]:
        return t.long_code_chars
    return 0


def split_records(template, text):
    """TC_ReadInvoDetail's records as a list of dicts (keys as in an invoice's
    map, plus lead, status, length, closing_length, short_code, long_code,
    code_reserved). Raises ValueError when the text does not fit the template."""
    t = template
    out = []
    p = 0
    fixed = RULES["record_fixed_chars"]
    layout = RULES["record_head"] + [f for f in RULES["fixed_fields"]]
    while p < len(text):
        rec = {}
        n = len(out) + 1
        start = p
        if len(text) - p < fixed:
            raise ValueError("record %d is shorter than the fixed part" % n)
        for f in layout:
            rec[f["key"]] = text[p:p + f["width"]]
            if f["key"] == "length":
                after_length = p + f["width"]
            p += f["width"]
        if not _is_hex(rec["length"]) or not _is_hex(rec["status"]):
            raise ValueError("record %d has no hexadecimal length" % n)
        half = int(rec["length"], 16)
        state = int(rec["status"], 16) & 0x7F
        closing = int(rec["closing_length"], 16) if _is_hex(rec["closing_length"]) else 0
        walked = []
        odd = closing
        for it in t.items:
            if state == 2 and it.type > 1:
                break
            walked.append(it)
            odd += _item_chars(t, it)
        # The length holds half the decoded characters, rounded down; only
        # printable fields, the codes and the closing text can be odd.
        end = after_length + 2 * half + (odd % 2)
        if end > len(text) or end < p:
            raise ValueError("record %d claims more characters than the answer holds" % n)
        for k, it in enumerate(walked):
            if it.is_field:
                rec[it.key] = text[p:p + it.text_width]
                p += it.text_width
            elif it.type == _ITEM["code_params"]:
                after = closing + sum(_item_chars(t, f) for f in walked[k + 1:])
                if end < p + after:
                    raise ValueError("record %d does not match the template" % n)
                region = end - p - after
                lead = min(region, t.code_params_offset)
                rec["detail_lead"] = text[p:p + lead]
                p += lead
                if region - lead >= 8:
                    params = text[p:p + 8]
                    p += 8
                    rec["code_variant"] = str(int(params[:2], 16)) if _is_hex(params[:2]) else params[:2]
                    rec["code_reserved"] = params[2:6]
                    rec["code_version"] = str(int(params[6:8], 16)) if _is_hex(params[6:8]) else params[6:8]
                    rec["detail"] = text[p:p + region - lead - 8]
                    p += region - lead - 8
                else:
                    rec["detail"] = text[p:p + region - lead]
                    p += region - lead
            elif it.type == _ITEM["short_code"]:
                rec["short_code"] = text[p:p + t.short_code_chars]
                p += t.short_code_chars
            elif it.type == _ITEM["long_code"]:
                rec["long_code"] = text[p:p + t.long_code_chars]
                p += t.long_code_chars
        if end < p or end - p != closing:
            raise ValueError("record %d does not match the template (%d characters)" % (n, end - start))
        rec["closing"] = text[p:p + closing]
        p += closing
        out.append(rec)
    return out
