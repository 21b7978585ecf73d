#!/usr/bin/env python3
"""Checks the bindings' declarations of the 96 exports against the
description (api/exports.json) and the public header, for every target
(Windows x86, Windows x64, Linux x86-64), so that the declarations of a
target that cannot run here are checked too.

    python3 bindings/tests/check_declarations.py [--dotnet CMD] [--java CMD]

CMD prints the binding's own listing (its tests program with
--declarations). Each listing line: target, export, result, calling
convention, every argument as name:kind.width, every output's largest size
for two sample calls (numbers and text lengths 3; then unsigned char 200,
the others 40000). Exit 1 on any difference, naming it.
"""
import argparse
import ctypes
import os
import shlex
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
BINDINGS = os.path.dirname(HERE)
ROOT = os.path.dirname(BINDINGS)
sys.path.insert(0, BINDINGS)
sys.path.insert(0, os.path.join(BINDINGS, "python"))

import api_adapter  # noqa: E402
import generate  # noqa: E402
import model  # noqa: E402

KIND_CLASS = {"u8": "u8", "int": "int", "ulong": "ulong"}


def samples(kinds):
    return [3] * len(kinds), [200 if k == "u8" else 40000 for k in kinds]


def expected(m, widths_of, convention_of):
    """The listing a model asks for. widths_of(param, target) and
    convention_of(target) say what the C declarations mean there."""
    lines = []
    for target in model.TARGETS:
        for x in sorted(m.exports, key=lambda e: e.name):
            parts = [target, x.name, x.ret, convention_of(target)]
            for p in x.params:
                parts.append("%s:%s.%d" % (p.name, KIND_CLASS.get(p.kind, "pointer"), widths_of(p, target)))
            kinds = [p.kind for p in x.params]
            for p in x.params:
                if p.size is None:
                    continue
                got = []
                for s in samples(kinds):
                    got.append(str(model.eval_size(p.size, {q.name: v for q, v in zip(x.params, s)})))
                parts.append("%s=%s" % (p.name, "/".join(got)))
            lines.append(" ".join(parts))
    return lines


def from_description(m):
    conv = {t: ("stdcall" if "stdcall" in m.platforms[t]["calling_convention"] else "cdecl") for t in model.TARGETS}
    return expected(m, lambda p, t: p.widths[t], lambda t: conv[t])


def from_header(m):
    return expected(m, lambda p, t: model.width(p.kind, t), lambda t: model.CONVENTION[t])


def python_listing():
    """The ctypes declarations: c_ubyte and c_int are fixed; c_ulong is C's
    unsigned long (32 bits on Windows, 64 on Linux x86-64); c_char_p is a
    pointer. WinDLL is __stdcall on Windows x86 and the only convention on
    x64; CDLL is the C convention."""
    from kavro_skp import _native
    width = {ctypes.c_ubyte: lambda t: 1, ctypes.c_int: lambda t: 4,
             ctypes.c_ulong: lambda t: 4 if t.startswith("win") else 8,
             ctypes.c_char_p: lambda t: 4 if t == "win-x86" else 8}
    kind = {ctypes.c_ubyte: "u8", ctypes.c_int: "int", ctypes.c_ulong: "ulong", ctypes.c_char_p: "pointer"}
    lines = []
    for target in model.TARGETS:
        system = "win32" if target.startswith("win") else "linux"
        loader = _native.loader_name(system, 32 if target == "win-x86" else 64)
        conv = "stdcall" if loader == "WinDLL" and target == "win-x86" else "cdecl"
        for name in sorted(_native.EXPORTS):
            res, params, _gen = _native.EXPORTS[name]
            parts = [target, name, "int" if res is ctypes.c_int else "void" if res is None else "?", conv]
            for pname, _k, t in params:
                parts.append("%s:%s.%d" % (pname, kind.get(t, t.__name__), width[t](target) if t in width else -1))
            kinds = [k for _n, k, _t in params]
            for pname, k, _t in params:
                f = _native.OUTPUT_SIZES.get((name, pname))
                if f is None:
                    continue
                got = []
                for s in samples(kinds):
                    got.append(str(f(s)))
                parts.append("%s=%s" % (pname, "/".join(got)))
            lines.append(" ".join(parts))
    return lines


def command_listing(cmd):
    out = subprocess.run(shlex.split(cmd), check=True, stdout=subprocess.PIPE, text=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def compare(what, got, want):
    if got == want:
        print("ok      %s: %d declarations agree" % (what, len(want)))
        return True
    missing = [w for w in want if w not in got]
    extra = [g for g in got if g not in want]
    print("FAILED  %s: %d differ" % (what, len(missing) + len(extra)))
    for w in missing[:8]:
        print("   want " + w)
    for g in extra[:8]:
        print("   got  " + g)
    return False


def stale_files(root=ROOT):
    """The generated files that differ from what the root's description makes."""
    return [rel for rel, text in generate.outputs(root).items()
            if not os.path.exists(os.path.join(ROOT, rel))
            or open(os.path.join(ROOT, rel), encoding="utf-8").read() != text]


def main(argv):
    ap = argparse.ArgumentParser()
    ap.add_argument("--dotnet", help="command printing the C# binding's listing")
    ap.add_argument("--java", help="command printing the Java binding's listing")
    a = ap.parse_args(argv)
    results = []
    stale = stale_files()
    if stale:
        print("FAILED  generated files are stale (python3 bindings/generate.py): " + ", ".join(stale))
    else:
        print("ok      generated files are those the description makes")
    results.append(not stale)
    desc = model.load(ROOT)
    want = from_description(desc)
    head = api_adapter.from_header(ROOT)
    model.apply_overlay(head, {})
    results.append(compare("the description against the header's prototypes and size constants", want, from_header(head)))
    results.append(compare("Python (ctypes)", python_listing(), want))
    if a.dotnet:
        results.append(compare("C# (P/Invoke)", command_listing(a.dotnet), want))
    if a.java:
        results.append(compare("Java (JNA)", command_listing(a.java), want))
    print("%d passed, %d failed" % (results.count(True), results.count(False)))
    return 0 if all(results) else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
