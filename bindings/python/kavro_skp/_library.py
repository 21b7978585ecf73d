"""Finding and loading the library, and calling its exports with every output
buffer of its largest size."""
import ctypes
import ctypes.util
import os
import sys
import threading

from . import _native
from .errors import KavroSkpError, last_status_meaning

ENV_LIBRARY = "KAVRO_SKP_LIBRARY"


def _candidates():
    if sys.platform == "win32":
        return ["KAVRO_SKP.dll"]
    if sys.platform == "darwin":
        return ["libKAVRO_SKP.dylib"]
    # The runtime package has only the versioned name; the unversioned link
    # comes with the development package.
    names = ["libKAVRO_SKP.so.1", "libKAVRO_SKP.so"]
    found = ctypes.util.find_library("KAVRO_SKP")
    if found and found not in names:
        names.append(found)
    return names


def _loader():
    return getattr(ctypes, _native.loader_name(sys.platform, ctypes.sizeof(ctypes.c_void_p) * 8))


_loaded = {}
_lock = threading.Lock()
_END = object()


class Library:
    """The loaded library: its exports declared, called through call()."""

    def __init__(self, handle, path):
        self.path = path
        self._handle = handle
        self._functions = {}
        for name, (res, params, _gen) in _native.EXPORTS.items():
            f = getattr(handle, name)
            f.restype = res
            f.argtypes = [t for _n, _k, t in params]
            self._functions[name] = f

    @classmethod
    def load(cls, path=None):
        """The library at `path`, else at KAVRO_SKP_LIBRARY, else the one the
        platform's loader finds. Loaded once per file."""
        explicit = path or os.environ.get(ENV_LIBRARY) or None
        tried = []
        names = [explicit] if explicit else _candidates()
        for name in names:
            with _lock:
                if name in _loaded:
                    return _loaded[name]
                try:
                    handle = _loader()(name)
                except OSError as e:
                    tried.append("%s (%s)" % (name, e))
                    continue
                lib = cls(handle, name)
                _loaded[name] = lib
                return lib
        where = ("the file named by the argument" if path else
                 "the file named by %s" % ENV_LIBRARY if explicit else "the platform's library search")
        raise FileNotFoundError(
            "cannot load the KAVRO_SKP library from %s: %s. Give its path as an argument or in %s"
            % (where, "; ".join(tried), ENV_LIBRARY))

    def last_error(self):
        """TC_GetLastErr's text."""
        return self.call("TC_GetLastErr")[0]

    def call(self, name, *inputs):
        """Calls one export. `inputs`: the arguments that are not outputs and
        not byte counts, in order (numbers, texts as str or bytes/bytearray,
        bytes; the lead byte of TC_RTCOperate as a number). Returns the
        outputs, after the result when the export returns one: (rc, out...).
        Texts come back as str; a bytearray input is wiped after the call."""
        res, params, _gen = _native.EXPORTS[name]
        given = iter(inputs)
        values = [None] * len(params)
        sizes = [0] * len(params)
        for i, (pname, kind, _t) in enumerate(params):
            if kind in ("out_text", "out_bytes") or (name, pname) in _native.LENGTH_OF:
                continue
            try:
                v = next(given)
            except StopIteration:
                raise TypeError("%s: the argument %s is missing" % (name, pname)) from None
            if kind == "in_text":
                if isinstance(v, str):
                    v = v.encode("latin-1")
                if not isinstance(v, (bytes, bytearray)):
                    raise TypeError("%s: %s is a text" % (name, pname))
                if b"\0" in v:
                    raise ValueError("%s: %s holds a NUL character" % (name, pname))
                sizes[i] = len(v)
            elif kind == "in_bytes":
                v = bytes(v)
                sizes[i] = len(v)
            else:
                v = int(v)
            values[i] = v
        if next(given, _END) is not _END:
            raise TypeError("%s: too many arguments" % name)
        for (n, pname), of in _native.LENGTH_OF.items():
            if n == name:
                i = [p[0] for p in params].index(pname)
                j = [p[0] for p in params].index(of)
                values[i] = sizes[j]
        args, wipe, outs = [], [], []
        for i, (pname, kind, _t) in enumerate(params):
            v = values[i]
            if kind in ("out_text", "out_bytes"):
                size = _native.OUTPUT_SIZES[(name, pname)]([sizes[k] if params[k][1] in ("in_text", "in_bytes")
                                                            else values[k] for k in range(len(params))])
                buf = ctypes.create_string_buffer(size)
                outs.append((kind, buf))
                args.append(buf)
            elif kind == "in_text":
                if isinstance(v, bytearray):
                    held = bytearray(len(v) + 1)
                    held[:len(v)] = v
                    buf = (ctypes.c_char * len(held)).from_buffer(held)
                    wipe.append(held)
                    wipe.append(v)
                    args.append(buf)
                else:
                    args.append(v)
            elif kind == "inout_u8":
                lead = ctypes.create_string_buffer(bytes([v & 0xFF]), 1)
                outs.append((kind, lead))
                args.append(lead)
            else:
                args.append(v)
        try:
            rc = self._functions[name](*args)
        finally:
            for b in wipe:
                b[:] = bytes(len(b))
        result = []
        lead = None
        for kind, buf in outs:
            if kind == "inout_u8":
                lead = buf.raw[0]
        for kind, buf in outs:
            if kind == "out_text":
                result.append(buf.value.decode("latin-1"))
            elif kind == "out_bytes":
                result.append(buf.raw[:lead or 0])
            else:
                result.append(lead)
        return tuple(([rc] if res is not None else []) + result)

    def check(self, name, *inputs):
        """call(), raising KavroSkpError for a result other than 0; returns the
        outputs alone (one value, or a tuple of several)."""
        r = self.call(name, *inputs)
        if r[0] != 0:
            raise self.error(name, r[0])
        return r[1] if len(r) == 2 else r[1:]

    def error(self, name, rc):
        status = None
        if rc not in _native.KEEPS_LAST_STATUS and rc < 0:
            status = self.last_error()
        return KavroSkpError(name, rc, status, last_status_meaning(status) if status is not None else None)
