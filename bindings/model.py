"""The description of the exports read into the one form the generator and
the checks use. Standard library only.

Export: name, ret ("int" or "void"), generation, params.
Param: name, ctype (as the C prototype spells it), kind, size (for outputs:
an int, or a tree ("+", a, b) / ("arg", name) / ("strlen", name)),
length_of (the argument whose byte count it carries), secret (never kept).

Kinds: u8 (unsigned char), int, ulong (unsigned long), in_text (const char*),
out_text (char*), in_bytes (const unsigned char*), out_bytes (unsigned char*),
inout_u8 (unsigned char* of one byte, in and out).
"""
import json
import os
import re

KIND_OF_CTYPE = {
    "unsigned char": "u8",
    "int": "int",
    "unsigned long": "ulong",
    "const char*": "in_text",
    "char*": "out_text",
    "const unsigned char*": "in_bytes",
    "unsigned char*": "out_bytes",
}

# Widths in bytes of each kind per target, as C defines them there.
TARGETS = ("win-x86", "win-x64", "linux-x64")
WIDTHS = {
    "u8": {"win-x86": 1, "win-x64": 1, "linux-x64": 1},
    "int": {"win-x86": 4, "win-x64": 4, "linux-x64": 4},
    "ulong": {"win-x86": 4, "win-x64": 4, "linux-x64": 8},
    "pointer": {"win-x86": 4, "win-x64": 8, "linux-x64": 8},
}
CONVENTION = {"win-x86": "stdcall", "win-x64": "cdecl", "linux-x64": "cdecl"}


def width(kind, target):
    return WIDTHS.get(kind, WIDTHS["pointer"])[target]


class Param:
    def __init__(self, name, ctype, kind, size=None, length_of=None, secret=False):
        self.name, self.ctype, self.kind = name, ctype, kind
        self.size, self.length_of, self.secret = size, length_of, secret


class Export:
    def __init__(self, name, ret, params, generation):
        self.name, self.ret, self.params, self.generation = name, ret, params, generation


class Model:
    def __init__(self):
        self.exports = []
        self.results = []         # (code, meaning)
        self.extra_results = []   # (export, code, meaning)
        self.statuses = []        # (value, meaning)
        self.proxy_codes = []     # (value, meaning)
        self.keeps_last_status = set()
        self.constants = []       # (name, value)

    def export(self, name):
        for x in self.exports:
            if x.name == name:
                return x
        raise KeyError(name)


# ---------------------------------------------------------------- size expressions

TOKEN = re.compile(r"\s*(?:(\d+)|(strlen)\s*\(\s*(\w+)\s*\)|(\w+)|(.))")


def parse_size(text, names):
    """A C integer expression over argument names, strlen(name), numbers,
    + - * / and parentheses, into the tree form."""
    toks = []
    for m in TOKEN.finditer(text):
        if m.group(1):
            toks.append(("num", int(m.group(1))))
        elif m.group(2):
            toks.append(("strlen", m.group(3)))
        elif m.group(4):
            if m.group(4) not in names:
                raise ValueError("size %r names %r, not an argument" % (text, m.group(4)))
            toks.append(("arg", m.group(4)))
        elif m.group(5) and m.group(5).strip():
            toks.append(("op", m.group(5)))
    pos = [0]

    def peek():
        return toks[pos[0]] if pos[0] < len(toks) else ("end", None)

    def take():
        t = peek()
        pos[0] += 1
        return t

    def atom():
        t = take()
        if t[0] == "num":
            return t[1]
        if t[0] in ("arg", "strlen"):
            return t
        if t == ("op", "("):
            e = expr()
            if take() != ("op", ")"):
                raise ValueError("size %r: ')' missing" % text)
            return e
        raise ValueError("size %r: unexpected %r" % (text, t))

    def term():
        e = atom()
        while peek() in (("op", "*"), ("op", "/")):
            e = (take()[1], e, atom())
        return e

    def expr():
        e = term()
        while peek() in (("op", "+"), ("op", "-")):
            e = (take()[1], e, term())
        return e

    e = expr()
    if peek()[0] != "end":
        raise ValueError("size %r: trailing %r" % (text, peek()))
    return e


def eval_size(e, values):
    """values: argument name -> number (texts: their length)."""
    if isinstance(e, int):
        return e
    if e[0] in ("arg", "strlen"):
        return values[e[1]]
    a, b = eval_size(e[1], values), eval_size(e[2], values)
    return {"+": a + b, "-": a - b, "*": a * b, "/": a // b if b else 0}[e[0]]


def size_text(e):
    if isinstance(e, int):
        return str(e)
    if e[0] == "arg":
        return e[1]
    if e[0] == "strlen":
        return "strlen(%s)" % e[1]
    return "(%s %s %s)" % (size_text(e[1]), e[0], size_text(e[2]))


# ---------------------------------------------------------------- the header

PROTO = re.compile(r"TC_API\s+(int|void)\s+TC_CALL\s+(TC_\w+)\s*\(([^)]*)\)\s*;")
DEFINE = re.compile(r"#define\s+(KAVRO_SKP_\w+|TC_\w+)(\([^)]*\))?\s+(.+?)\s*(?:/\*.*)?$")


def header_prototypes(path):
    """name -> (result, [(ctype, name)]) from the public header."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    out = {}
    for m in PROTO.finditer(text):
        args = []
        body = m.group(3).strip()
        if body and body != "void":
            for a in body.split(","):
                a = " ".join(a.replace("*", "* ").split())
                ctype, name = a.rsplit(" ", 1)
                args.append((ctype.replace(" *", "*").replace("* ", "*").strip(), name))
        out[m.group(2)] = (m.group(1), args)
    return out


def header_defines(path):
    """name -> (parameters or None, body) of every #define of the header."""
    out = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            m = DEFINE.match(line.strip())
            if m:
                params = m.group(2)
                out[m.group(1)] = ([p.strip() for p in params[1:-1].split(",")] if params else None,
                                   m.group(3).strip())
    return out


def resolve_constant(name, defines, seen=()):
    params, body = defines[name]
    if params:
        raise ValueError(name + " takes arguments")
    body = body.rstrip("uU") if re.fullmatch(r"\(?-?\d+\)?[uU]?|0x[0-9A-Fa-f]+[uU]?", body) else body
    if body in defines and body not in seen:
        return resolve_constant(body, defines, seen + (name,))
    return int(body.strip("()"), 0)


# ---------------------------------------------------------------- the description

def _read_json(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


def load(root):
    """The model from the description in api/ and the bindings' overlay."""
    from api_adapter import from_api  # bindings/api_adapter.py: the description's own form
    overlay = _read_json(os.path.join(root, "bindings", "overlay.json"))
    m = from_api(root)
    apply_overlay(m, overlay)
    return m


def apply_overlay(m, overlay):
    for key, of in overlay.get("length_of", {}).items():
        name, arg = key.split(".")
        for p in m.export(name).params:
            if p.name == arg and not p.length_of:
                p.length_of = of
    for key in overlay.get("secret", []):
        name, arg = key.split(".")
        for p in m.export(name).params:
            if p.name == arg:
                p.secret = True
    if not m.results:
        m.results = sorted((int(k), v) for k, v in overlay.get("results", {}).items())[::-1]
    if not m.extra_results:
        for k, v in overlay.get("extra_results", {}).items():
            name, code = k.split()
            m.extra_results.append((name, int(code), v))
    if not m.keeps_last_status:
        m.keeps_last_status = set(overlay.get("keeps_last_status", []))
    known = {v for v, _ in m.statuses}
    for v, text in overlay.get("statuses", {}).items():
        if int(v, 16) not in known:
            m.statuses.append((int(v, 16), text))
    m.statuses.sort()
    known = {v for v, _ in m.proxy_codes}
    for v, text in overlay.get("proxy_codes", {}).items():
        if int(v, 16) not in known:
            m.proxy_codes.append((int(v, 16), text))
    m.proxy_codes.sort()
