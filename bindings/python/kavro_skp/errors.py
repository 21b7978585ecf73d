"""Failures of the exports as exceptions."""
from . import _native


def result_meaning(export, rc):
    return _native.EXTRA_RESULTS.get((export, rc)) or _native.RESULTS.get(rc) or "result %d" % rc


def last_status_meaning(text):
    """The meaning of a TC_GetLastErr text: "00", "09" and a status word, or
    a proxy client code of 8 hexadecimal digits."""
    if text == "00":
        return "success"
    try:
        if len(text) == 6 and text.startswith("09"):
            v = int(text[2:], 16)
            m = _native.STATUS_MEANINGS.get(v)
            if m is None and (v & 0xFFF0) == 0x63C0:
                m = "wrong PIN, %d tries left" % (v & 15)
            return "status %04x" % v + (": " + m if m else "")
        if len(text) == 8:
            v = int(text, 16)
            m = _native.PROXY_MEANINGS.get(v)
            return "code " + text + (": " + m if m else "")
    except ValueError:
        pass
    return "code " + text


class KavroSkpError(Exception):
    """An export answered a failure. export: its name; result: what it
    returned; last_status: TC_GetLastErr's text right after it (None where the
    result leaves the status of an earlier call); status_meaning: what that
    status says."""

    def __init__(self, export, result, last_status=None, status_meaning=None):
        self.export = export
        self.result = result
        self.last_status = last_status
        self.status_meaning = status_meaning
        msg = "%s -> %d: %s" % (export, result, result_meaning(export, result))
        if last_status is not None:
            msg += "; TC_GetLastErr %s (%s)" % (last_status, status_meaning)
        super().__init__(msg)

    @property
    def status_word(self):
        """The disk's status word, or None when the last status is not one."""
        s = self.last_status
        if s and len(s) == 6 and s.startswith("09"):
            return int(s[2:], 16)
        return None

    @property
    def tries_left(self):
        """For a wrong PIN (status 0x63Cn): n, the tries left; else None."""
        w = self.status_word
        return w & 15 if w is not None and (w & 0xFFF0) == 0x63C0 else None

    @property
    def pin_locked(self):
        return self.status_word == 0x6983


class InvoiceFormError(ValueError):
    """An invoice's fields do not fit its template; key names the field."""

    def __init__(self, key, message):
        self.key = key
        super().__init__("%s: %s" % (key, message))
