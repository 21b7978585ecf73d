#!/usr/bin/env python3
"""Reads api/exports.json, the one description of the library's exports, and

  check     compares it with include/kavro_skp.h (prototypes, size constants,
            the largest output each comment names, families, generations) and
            with the .def export list; with --cc, also compiles a C file of
            static assertions against the real header (prototype types,
            constant values, type widths on the compiler's platform);
  c-check   writes that C file;
  markdown  writes docs/api.md (or, with --check, fails when it is stale);
  man       writes one section-3 page per export and kavro_skp.3.

Python 3 standard library only.
"""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

SECTIONS = {
    "Interface frame and disk selection.": "frame",
    "Text conversions": "conversions",
    "Device information and simple commands.": "device",
    "Proxy connection": "proxy_connection",
    "Security operations.": "security",
    "Keys, PINs and registrations.": "keys",
    "Digests and RSA.": "digests",
    "Invoices (generation 1).": "invoices",
    "Declaration data.": "declaration",
    "Management and login data.": "management",
    "Control data and distributed invoices (generation 2).": "control",
    "Tax control codes.": "codes",
    "RTC module.": "rtc",
}
GENERATIONS = {"both": "disk_type", "generation 1": "gen1", "generation 2": "gen2", "no disk": "none",
               "generation 1 and generation 2": "gen1_and_gen2"}
PLATFORMS = ("windows-x86", "windows-x64", "linux-x86_64")


def load(path):
    with open(path, encoding="utf-8") as f:
        return json.load(f)


# ---------------------------------------------------------------- the header

def is_size_constant(name):
    return name.startswith("KAVRO_SKP_") and (name.startswith("KAVRO_SKP_MAX_") or name.endswith("_OUT"))


def parse_header(text):
    """The header's size constants and its prototypes with their comments."""
    constants = {}
    for m in re.finditer(r"^#define (KAVRO_SKP_\w+)(\((\w+)\))? (.+?)(?:\s*/\*.*?\*/)?\s*$", text, re.M):
        name, _, param, body = m.groups()
        if not is_size_constant(name):
            continue
        body = body.strip()
        if param:
            constants[name] = {"parameters": [param], "expression": body}
        elif re.fullmatch(r"\d+", body):
            constants[name] = {"value": int(body)}
        else:
            constants[name] = {"alias": body}
    for c in constants.values():
        if "alias" in c:
            target = c
            while "alias" in target:
                target = constants[target["alias"]]
            c["value"] = target["value"]

    start = text.index("/* Interface frame and disk selection. */")
    protos = []
    section = None
    comment = []
    in_comment = False
    for line in text[start:].split("\n"):
        s = line.strip()
        if in_comment:
            comment.append(s)
            in_comment = not s.endswith("*/")
            continue
        if s.startswith("/*"):
            first = s[2:].strip()
            for k, v in SECTIONS.items():
                if first.startswith(k):
                    section = v
            comment = [s]
            in_comment = not s.endswith("*/")
            continue
        m = re.match(r"TC_API (int|void) TC_CALL (TC_\w+)\((.*)\);$", s)
        if m:
            text_c = re.sub(r"\s+", " ", re.sub(r"/\*|\*/|^\s*\*", " ", " ".join(comment))).strip()
            args = []
            if m.group(3).strip() != "void":
                for part in m.group(3).split(","):
                    pm = re.match(r"(.*?)(\w+)$", part.strip())
                    args.append((re.sub(r"\s+\*", "*", pm.group(1).strip()), pm.group(2)))
            # A prototype without its own comment shares the one above it
            # (the digests' paragraph describes three exports).
            if not text_c and protos and protos[-1]["section"] == section:
                text_c = protos[-1]["comment"]
            protos.append({"section": section, "returns": m.group(1), "name": m.group(2), "args": args,
                           "comment": text_c})
            comment = []
        elif s and not s.startswith("#"):
            comment = []
    return constants, protos


def comment_generation(proto):
    c = proto["comment"]
    if proto["section"] in ("conversions", "proxy_connection"):
        return "none"
    m = re.search(proto["name"] + r"\([^)]*\): (no disk|generation 1)", c)
    if m:
        return GENERATIONS[m.group(1)]
    m = re.match(r"(generation 1 and generation 2|both|generation 1|generation 2|no disk)\b", c)
    return GENERATIONS[m.group(1)] if m else None


def comment_largest(proto, arg):
    """The constant or macro the header's comment names for an output."""
    c = proto["comment"]
    at = c.find(proto["name"] + "(")
    if at >= 0:  # a paragraph on several exports: this export's part
        rest = re.search(r"TC_\w+\(", c[at + len(proto["name"]) + 1:])
        c = c[at:at + len(proto["name"]) + 1 + rest.start()] if rest else c[at:]
    m = re.search(r"\b" + re.escape(arg) + r"(?: =[^(]*?\(| ?: ?)(KAVRO_SKP_\w+)(\(([^)]*)\))?", c)
    if not m:
        return None
    return {"name": m.group(1), "argument": m.group(3)}


def def_exports(path):
    names = []
    with open(path, encoding="utf-8") as f:
        for line in f:
            s = line.strip()
            if s.startswith("TC_"):
                names.append(s.split()[0])
    return names


def check(desc, header_path, def_path):
    with open(header_path, encoding="utf-8") as f:
        constants, protos = parse_header(f.read())
    errors = []
    err = errors.append
    exports = {e["name"]: e for e in desc["exports"]}
    header = {p["name"]: p for p in protos}
    if len(desc["exports"]) != len(exports):
        err("the description names an export twice")
    for n in sorted(set(header) - set(exports)):
        err(f"{n}: in the header, not in the description")
    for n in sorted(set(exports) - set(header)):
        err(f"{n}: in the description, not in the header")
    if def_path:
        listed = def_exports(def_path)
        for n in sorted(set(listed) ^ set(exports)):
            err(f"{n}: the .def list and the description differ")

    # Size constants: the same names, values and formulas.
    described = {c["name"]: c for c in desc["constants"] if is_size_constant(c["name"])}
    for n in sorted(set(constants) ^ set(described)):
        err(f"constant {n}: only in the {'header' if n in constants else 'description'}")
    for n in sorted(set(constants) & set(described)):
        h, d = constants[n], described[n]
        if "expression" in h:
            if h["expression"] != d.get("expression") or h["parameters"] != d.get("parameters"):
                err(f"constant {n}: header {h['parameters']} {h['expression']}, description "
                    f"{d.get('parameters')} {d.get('expression')}")
        elif h["value"] != d.get("value") or h.get("alias") != d.get("alias"):
            err(f"constant {n}: header {h.get('alias', '')} {h['value']}, description "
                f"{d.get('alias', '')} {d.get('value')}")

    families = {f["id"] for f in desc["families"]}
    layouts = set(desc["layouts"])
    types = desc["types"]
    for n, e in exports.items():
        p = header.get(n)
        if not p:
            continue
        if e["family"] not in families:
            err(f"{n}: family {e['family']} is not described")
        if e["family"] != p["section"]:
            err(f"{n}: family {e['family']}, the header's section {p['section']}")
        g = comment_generation(p)
        if g != e["generation"]:
            err(f"{n}: generation {e['generation']}, the header's comment says {g}")
        if e["returns"] != p["returns"]:
            err(f"{n}: returns {e['returns']}, the header {p['returns']}")
        stack = sum(max(4, a["width"]["windows-x86"]) for a in e["arguments"])
        if e.get("stdcall_stack_bytes") != stack:
            err(f"{n}: stdcall_stack_bytes {e.get('stdcall_stack_bytes')}, the arguments take {stack}")
        if len(e["arguments"]) != len(p["args"]):
            err(f"{n}: {len(e['arguments'])} arguments, the header {len(p['args'])}")
            continue
        for a, (ctype, name) in zip(e["arguments"], p["args"]):
            where = f"{n}({a['name']})"
            if a["name"] != name:
                err(f"{where}: the header names it {name}")
            if a["c_type"] != ctype:
                err(f"{where}: C type {a['c_type']}, the header {ctype}")
            t = types.get(a["c_type"])
            if not t:
                err(f"{where}: type {a['c_type']} is not described")
                continue
            if a["width"] != t["width"]:
                err(f"{where}: widths {a['width']} differ from the type's {t['width']}")
            writable = t["kind"] == "pointer" and not t["const"]
            if writable != (a["direction"] in ("out", "inout")):
                err(f"{where}: direction {a['direction']} for a {a['c_type']}")
            if a.get("input", {}).get("layout") and a["input"]["layout"] not in layouts:
                err(f"{where}: layout {a['input']['layout']} is not described")
            if a["direction"] == "in":
                if "output" in a:
                    err(f"{where}: an input with an output")
                continue
            o = a.get("output")
            if not o:
                err(f"{where}: an output without its largest size and form")
                continue
            if o["form"] == "layout" and o.get("layout") not in layouts:
                err(f"{where}: layout {o.get('layout')} is not described")
            big = o["largest"]
            if "constant" in big:
                c = constants.get(big["constant"])
                if c is None or c.get("value") != big["value"]:
                    err(f"{where}: largest {big['constant']} = {big['value']}, the header "
                        f"{c.get('value') if c else 'has no such constant'}")
            if "macro" in big:
                c = constants.get(big["macro"])
                if c is None or c.get("expression") != big["expression"]:
                    err(f"{where}: largest {big['macro']}{big['expression']} differs from the header")
                at_most = big.get("at_most")
                if at_most and constants.get(at_most["constant"], {}).get("value") != at_most["value"]:
                    err(f"{where}: at most {at_most['constant']} = {at_most['value']} differs from the header")
            named = comment_largest(p, a["name"])
            if named:
                mine = big.get("constant") or big.get("macro")
                if named["name"] != mine:
                    err(f"{where}: largest {mine}, the header's comment names {named['name']}")
                if named["argument"] and named["argument"] != big.get("argument"):
                    err(f"{where}: largest of {big.get('argument')}, the header's comment of {named['argument']}")
    return errors


# ---------------------------------------------------------------- the C check

def c_type_of(a):
    return a["c_type"]


def prototype_type(e):
    args = ", ".join(c_type_of(a) for a in e["arguments"]) or "void"
    return f"{e['returns']} (TC_CALL *)({args})"


def macro_value(expression, parameter, value):
    py = expression.replace("/", "//")
    return eval(re.sub(r"\b" + parameter + r"\b", str(value), py), {"__builtins__": {}})


def c_check(desc):
    out = ["/* Generated by api/generate.py c-check from api/exports.json: the description",
           " * matched against the real header by the compiler. */",
           "#include \"kavro_skp.h\"", "",
           "#define SKP_SAME(f, T) _Generic(&(f), T: 1, default: 0)", ""]
    for e in desc["exports"]:
        out.append(f"_Static_assert(SKP_SAME({e['name']}, {prototype_type(e)}),")
        out.append(f"               \"{e['name']}: the header's prototype differs from api/exports.json\");")
    out.append("")
    for c in desc["constants"]:
        if not is_size_constant(c["name"]):
            continue
        if "expression" in c:
            p = c["parameters"][0]
            for v in (0, 1, 2, 7, 255, 16383, 16384, 100000):
                out.append(f"_Static_assert({c['name']}({v}) == {macro_value(c['expression'], p, v)},"
                           f" \"{c['name']}({v}) differs from api/exports.json\");")
        else:
            out.append(f"_Static_assert({c['name']} == {c['value']}, \"{c['name']} differs from api/exports.json\");")
    for e in desc["exports"]:
        for a in e["arguments"]:
            big = a.get("output", {}).get("largest", {})
            if "constant" in big:
                out.append(f"_Static_assert({big['constant']} == {big['value']},"
                           f" \"{e['name']} {a['name']}: largest output differs from api/exports.json\");")
            for bound in [big.get("at_most")] if big.get("at_most") else []:
                out.append(f"_Static_assert({bound['constant']} == {bound['value']},"
                           f" \"{e['name']} {a['name']}: largest output differs from api/exports.json\");")
    out.append("")
    conditions = {
        "windows-x86": "defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))",
        "windows-x64": "defined(_WIN32) && (defined(_M_X64) || defined(__x86_64__))",
        "linux-x86_64": "defined(__linux__) && defined(__x86_64__)",
    }
    for platform in PLATFORMS:
        out.append(f"#if {conditions[platform]}")
        for t, d in desc["types"].items():
            out.append(f"_Static_assert(sizeof({t}) == {d['width'][platform]}, \"{t} on {platform}\");")
        out.append("#endif")
    out.append("")
    out.append("int skp_api_description_checked;")
    return "\n".join(out) + "\n"


def compile_check(desc, cc, include):
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "api_check.c")
        with open(path, "w", encoding="utf-8") as f:
            f.write(c_check(desc))
        cmd = cc.split() + ["-std=c11", "-Wall", "-Wextra", "-Werror", "-fsyntax-only", "-I", include, path]
        r = subprocess.run(cmd, capture_output=True, text=True)
        if r.returncode != 0:
            return [f"the C check does not compile against the header with {cc}:\n" + r.stdout + r.stderr]
    return []


# ---------------------------------------------------------------- shared text

def widths_text(w):
    return " / ".join(str(w[p]) for p in PLATFORMS)


def largest_text(o):
    big = o["largest"]
    unit = "bytes" if o["unit"] == "bytes" else "characters with the NUL"
    if "constant" in big:
        return f"{big['constant']} ({big['value']:,} {unit})"
    if "macro" in big:
        t = f"{big['macro']}({big['argument']}) = {big['expression'].replace(big['parameters'][0], big['argument'])} {unit}"
        if "at_most" in big:
            t += f", at most {big['at_most']['constant']} ({big['at_most']['value']:,})"
        return t
    return f"{big['value']} {unit}"


def form_text(o, link=False):
    f = o["form"]
    if f == "layout":
        return f"layout [{o['layout']}](#layout-{o['layout']})" if link else f"layout {o['layout']}"
    if f == "hex":
        return f"hexadecimal ({o.get('case', 'upper')})"
    return {"digits": "decimal digits", "bits": "characters 0/1", "text": "text", "bytes": "raw bytes",
            "count": "a byte count"}.get(f, f)


GEN_TEXT = {"disk_type": "both (by DiskType: 0 generation 1, 1 generation 2)", "gen1": "generation 1",
            "gen2": "generation 2", "gen1_and_gen2": "generation 1 and generation 2 (both open)", "none": "no disk"}


def needs_text(n):
    parts = []
    if n["open_disk"]:
        parts.append("an open disk")
    for key, what in (("pin", "the checked PIN"), ("proxy", "the proxy (TC_SetAddr)"),
                      ("template", "the cached template (TC_SelectInvoType)"),
                      ("tax_app", "a selected tax application (TC_SelectTaxApp)")):
        if n[key] is True:
            parts.append(what)
        elif n[key] == "depends":
            parts.append(what + " for some modes")
    return ", ".join(parts) if parts else "nothing"


def prototype_text(e, name_style=None):
    args = ", ".join(f"{a['c_type']} {a['name']}" for a in e["arguments"]) or "void"
    return f"{e['returns']} {e['name']}({args});"


def stores_text(st):
    if not st["stores"]:
        return "never changed"
    return "the " + " and the ".join({"device": "status of each device command",
                                      "proxy": "code of each proxy request"}[s] for s in st["stores"])


# ---------------------------------------------------------------- markdown

def md_escape(s):
    return str(s).replace("|", "\\|")


def layout_md(name, lay):
    out = [f'<a id="layout-{name}"></a>', "", f"### {name}: {lay['title']}", ""]
    if "description" in lay:
        out += [lay["description"], ""]
    for key, title in (("head", "Head"), ("item", "Item (4 bytes)")):
        if key in lay:
            out += [f"{title}:", "", "| Byte | Name | Meaning |", "|---|---|---|"]
            out += [f"| {r['byte']} | {r['name']} | {md_escape(r['meaning'])} |" for r in lay[key]]
            out.append("")
    if "fields" in lay:
        out += ["| Field | Characters | Form | Meaning |", "|---|---|---|---|"]
        out += [f"| {f['name']} | {f['chars']} | {f['form']} | {md_escape(f['meaning'])} |" for f in lay["fields"]]
        out.append("")
    if "items" in lay:
        out += ["Then per template item, in the template's order:", "", "| Item | Text |", "|---|---|"]
        out += [f"| {md_escape(i['type'])} | {md_escape(i['text'])} |" for i in lay["items"]]
        out.append("")
    if "width" in lay:
        out += ["Width of a field in a text:", "", "| Field | Characters | Form |", "|---|---|---|"]
        out += [f"| {md_escape(w['when'])} | {w['chars']} | {md_escape(w['form'])} |" for w in lay["width"]]
        out.append("")
    if "derived" in lay:
        out += ["Lengths that follow from the template:", ""]
        out += [f"- `{k}`: {v}" for k, v in lay["derived"].items()]
        out.append("")
    if "cases" in lay:
        out += ["| When | Text |", "|---|---|"]
        out += [f"| {md_escape(c['when'])} | {md_escape(c['text'])} |" for c in lay["cases"]]
        out.append("")
    if "closing" in lay:
        out += [f"Closing: {lay['closing']}.", ""]
    if "length_rule" in lay:
        out += ["Length rule:", ""] + [f"- {r}" for r in lay["length_rule"]] + [""]
    return out


def export_md(e):
    out = [f'<a id="{e["name"]}"></a>', "", f"### {e['name']}", "", "```c", prototype_text(e), "```", "",
           e["summary"], ""]
    out += [f"- Disk: {GEN_TEXT[e['generation']]}", f"- Needs: {needs_text(e['needs'])}",
            f"- Windows x86: `__stdcall`, decorated `_{e['name']}@{e['stdcall_stack_bytes']}`"]
    st = e["last_status"]
    out.append(f"- Last status: {stores_text(st)}" + (f"; unchanged on {'; '.join(st['keeps'])}" if st["keeps"] else ""))
    for c in st["codes"]:
        out.append(f"  - {c['value']}: {c['when']}")
    for r in e["results"]:
        out.append(f"- Also returns {r['value']}: {r['meaning']}")
    if e.get("notes"):
        out.append(f"- Notes: {e['notes']}")
    out += ["", "| Argument | Direction | C type | Width x86 / x64 / Linux x86-64 | Largest output | Form |",
            "|---|---|---|---|---|---|"]
    for a in e["arguments"]:
        o = a.get("output") or a.get("input")
        form = md_escape(form_text(o, link=True)) if o else ""
        if a.get("input", {}).get("part"):
            form += f", field {a['input']['part']}"
        out.append(f"| {a['name']} | {a['direction']} | `{a['c_type']}` | {widths_text(a['width'])} | "
                   f"{md_escape(largest_text(o)) if a.get('output') else ''} | {form} |")
    out.append("")
    return out


def markdown(desc):
    out = ["# The KAVRO_SKP exports", "",
           "Generated from `api/exports.json` by `api/generate.py markdown`; do not edit by hand.",
           "The same description gives the section-3 man pages and the bindings.", ""]
    for f in desc["families"]:
        names = [e["name"] for e in desc["exports"] if e["family"] == f["id"]]
        out.append(f"- {f['title']}: " + ", ".join(f"[{n}](#{n})" for n in names))
    out.append("- Layouts: " + ", ".join(f"[{n}](#layout-{n})" for n in desc["layouts"]))
    out += ["", "## Conventions", ""]
    conv = desc["conventions"]
    out += [f"- Texts: {conv['texts']}.", f"- Largest outputs: {conv['largest']}."]
    out += [f"- Last status: {conv['last_status']}", ""]
    out += ["Platforms:", "", "| Platform | Calling convention | unsigned long | pointer |", "|---|---|---|---|"]
    for p, d in desc["platforms"].items():
        out.append(f"| {p} | {d['calling_convention']} | {d['unsigned_long']} | {d['pointer']} |")
    out += ["", "Generations: " + "; ".join(f"`{k}` {v}" for k, v in conv["generation"].items()) + ".", ""]
    out += ["Needs: " + "; ".join(f"`{k}` {v}" for k, v in conv["needs"].items()) + ".", ""]
    out += ["## Result codes", "", "| Name | Value | Meaning |", "|---|---|---|"]
    out += [f"| {r['name']} | {r['value']} | {md_escape(r['meaning'])} |" for r in desc["result_codes"]]
    out += ["", "## Status codes (TC_GetLastErr)", "", "| Value | Kind | Name | Meaning |", "|---|---|---|---|"]
    out += [f"| {s['value']} | {s['kind']} | {s.get('name', '')} | {md_escape(s['meaning'])} |" for s in desc["status_codes"]]
    out += ["", "## Size constants", "", "| Constant | Value | Meaning |", "|---|---|---|"]
    for c in desc["constants"]:
        if "expression" in c:
            v = f"`{c['parameters'][0]}` -> `{c['expression']}`"
        else:
            v = f"{c['value']:,}" + (f" (= {c['alias']})" if "alias" in c else "")
        out.append(f"| {c['name']} | {v} | {md_escape(c.get('meaning', ''))} |")
    out.append("")
    for f in desc["families"]:
        out += [f"## {f['title']}", ""]
        for e in desc["exports"]:
            if e["family"] == f["id"]:
                out += export_md(e)
    out += ["## Layouts", ""]
    for name, lay in desc["layouts"].items():
        out += layout_md(name, lay)
    return "\n".join(out).rstrip("\n") + "\n"


# ---------------------------------------------------------------- man pages

def roff(s):
    s = str(s).replace("\\", "\\e")
    s = re.sub(r"(?<![\w])-(?=\d)", r"\\-", s)
    s = s.replace("\n", " ")
    if s.startswith((".", "'")):
        s = "\\&" + s
    return s


def th(title, version):
    return f'.TH {title} 3 2026 "KAVRO_SKP {version}" "KAVRO_SKP Library Functions"'


def layout_man(name, lay):
    out = [f".SS {roff(name)}: {roff(lay['title'])}"]
    if "description" in lay:
        out += [roff(lay["description"])]
    for key in ("head", "item"):
        for r in lay.get(key, []):
            out += [".TP", f"byte {roff(r['byte'])} \\(em {roff(r['name'])}", roff(r["meaning"])]
    for f in lay.get("fields", []):
        out += [".TP", f".B {roff(f['name'])}", f"{roff(f['chars'])} characters, {roff(f['form'])}: {roff(f['meaning'])}"]
    for i in lay.get("items", []):
        out += [".TP", f"item {roff(i['type'])}", roff(i["text"])]
    for w in lay.get("width", []):
        out += [".TP", f"width, {roff(w['when'])}", f"{roff(w['chars'])} characters: {roff(w['form'])}"]
    for k, v in lay.get("derived", {}).items():
        out += [".TP", f".I {roff(k)}", roff(v)]
    for c in lay.get("cases", []):
        out += [".TP", roff(c["when"]), roff(c["text"])]
    if "closing" in lay:
        out += [".PP", "Closing: " + roff(lay["closing"]) + "."]
    for r in lay.get("length_rule", []):
        out += [".IP \\(bu 2", roff(r)]
    out.append(".PP")
    return out


def man_export(e, desc, version):
    out = [th(e["name"], version), ".SH NAME", f"{e['name']} \\- {roff(e['summary'][0].lower() + e['summary'][1:])}",
           ".SH LIBRARY", "KAVRO_SKP (\\fIlibKAVRO_SKP\\fP, \\fI\\-lKAVRO_SKP\\fP)",
           ".SH SYNOPSIS", ".nf", ".B #include <kavro_skp.h>", ".PP"]
    args = ", ".join(f"{a['c_type']} {a['name']}" for a in e["arguments"]) or "void"
    out += [f".B {roff(e['returns'] + ' ' + e['name'] + '(' + args + ');')}", ".fi",
            ".SH DESCRIPTION", roff(e["summary"]), ".PP", f"Disk: {roff(GEN_TEXT[e['generation']])}.",
            f"Needs: {roff(needs_text(e['needs']))}.",
            f"On Windows x86 it is __stdcall, decorated _{e['name']}@{e['stdcall_stack_bytes']}."]
    if e.get("notes"):
        out += [".PP", roff(e["notes"])]
    if e["arguments"]:
        out.append(".SH ARGUMENTS")
        for a in e["arguments"]:
            out += [".TP", f".I {a['name']}",
                    f"{a['direction']}, {roff(a['c_type'])}, {widths_text(a['width'])} bytes on windows-x86 / windows-x64 / linux-x86_64."]
            o = a.get("output")
            if o:
                out.append(f"Largest output: {roff(largest_text(o))}. Form: {roff(form_text(o))}.")
            i = a.get("input")
            if i:
                out.append(f"Form: layout {roff(i['layout'])}" + (f", its field {roff(i['part'])}" if i.get("part") else "") + ".")
            if a.get("note"):
                out.append(roff(a["note"]) + ".")
    out.append(".SH RETURN VALUE")
    if e["returns"] == "void":
        out.append("None.")
    else:
        out.append("One of the common result codes (see \\fBkavro_skp\\fP(3)).")
        for r in e["results"]:
            out += [".TP", f".B {r['value']}", roff(r["meaning"]) + "."]
    st = e["last_status"]
    out += [".SH LAST STATUS", f"TC_GetLastErr afterwards: {roff(stores_text(st))}."]
    if st["keeps"]:
        out.append("Unchanged on " + roff("; ".join(st["keeps"])) + ".")
    for c in st["codes"]:
        out += [".TP", f".B {roff(c['value'])}", roff(c["when"]) + "."]
    layouts = [a.get("input", {}).get("layout") for a in e["arguments"]]
    layouts += [a.get("output", {}).get("layout") for a in e["arguments"]]
    layouts = list(dict.fromkeys(n for n in layouts if n))
    if layouts:
        out.append(".SH FORMATS")
        for name in layouts:
            out += layout_man(name, desc["layouts"][name])
    out += [".SH SEE ALSO", ".BR kavro_skp (3)"]
    return "\n".join(out) + "\n"


def man_overview(desc, version):
    out = [th("kavro_skp", version), ".SH NAME", "kavro_skp \\- the exports of the KAVRO_SKP tax control disk library",
           ".SH LIBRARY", "KAVRO_SKP (\\fIlibKAVRO_SKP\\fP, \\fI\\-lKAVRO_SKP\\fP)",
           ".SH SYNOPSIS", ".nf", ".B #include <kavro_skp.h>", ".fi", ".SH DESCRIPTION"]
    conv = desc["conventions"]
    out += ["The library through which invoicing software drives a tax control disk (generations 1 and 2), "
            "its RTC module and the security proxy. Each export has its own page; this page holds what they "
            "share: the conventions, the result and status codes, and the layouts of the texts.",
            ".TP", ".B Texts", roff(conv["texts"]) + ".",
            ".TP", ".B Largest outputs", roff(conv["largest"]) + ".",
            ".TP", ".B Last status", roff(conv["last_status"])]
    out.append(".SS Platforms")
    for p, d in desc["platforms"].items():
        out += [".TP", f".B {p}", f"{roff(d['calling_convention'])}; unsigned long {d['unsigned_long']} bytes, pointers {d['pointer']}."]
    out.append(".SH RESULT CODES")
    for r in desc["result_codes"]:
        out += [".TP", f".BR {r['name']} \" ({roff(r['value'])})\"", roff(r["meaning"]) + "."]
    out.append(".SH STATUS CODES")
    for s in desc["status_codes"]:
        out += [".TP", f".B {roff(s['value'])}", f"{roff(s['kind'])}: {roff(s['meaning'])}."]
    out.append(".SH EXPORTS")
    for f in desc["families"]:
        out += [f".SS {roff(f['title'])}"]
        names = [e["name"] for e in desc["exports"] if e["family"] == f["id"]]
        out.append(", ".join(f"\\fB{n}\\fP(3)" for n in names))
    out.append(".SH FORMATS")
    for name, lay in desc["layouts"].items():
        out += layout_man(name, lay)
    out += [".SH SEE ALSO", ".BR skptool (1),", ".BR skp-emulator (1)"]
    return "\n".join(out) + "\n"


def write_man(desc, folder, version):
    os.makedirs(folder, exist_ok=True)
    pages = {"kavro_skp.3": man_overview(desc, version)}
    for e in desc["exports"]:
        pages[e["name"] + ".3"] = man_export(e, desc, version)
    for name, text in pages.items():
        with open(os.path.join(folder, name), "w", encoding="utf-8") as f:
            f.write(text)


# ---------------------------------------------------------------- main

def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("mode", choices=("check", "c-check", "markdown", "man"))
    ap.add_argument("--description", default=os.path.join(HERE, "exports.json"))
    ap.add_argument("--header", default=os.path.join(ROOT, "include", "kavro_skp.h"))
    ap.add_argument("--def", dest="def_file", default=os.path.join(ROOT, "src", "interface", "KAVRO_SKP.def"))
    ap.add_argument("--cc", action="append", default=[],
                    help="C compiler for the compiled check (repeat for several, e.g. the MinGW ones)")
    ap.add_argument("--out", help="output file (c-check, markdown) or folder (man)")
    ap.add_argument("--check", action="store_true", help="markdown: fail when --out differs")
    ap.add_argument("--version", default="1.0.0", help="the library version for the man pages")
    args = ap.parse_args()
    desc = load(args.description)

    if args.mode == "check":
        errors = check(desc, args.header, args.def_file)
        for cc in args.cc if not errors else []:
            errors += compile_check(desc, cc, os.path.dirname(args.header))
        for e in errors:
            print("api/exports.json: " + e, file=sys.stderr)
        if not errors:
            print(f"api/exports.json matches {args.header}: {len(desc['exports'])} exports"
                  + (", compiled check passed" if args.cc else ""))
        return 1 if errors else 0
    if args.mode == "c-check":
        text = c_check(desc)
    elif args.mode == "markdown":
        text = markdown(desc)
        if args.check:
            with open(args.out, encoding="utf-8") as f:
                if f.read() != text:
                    print(f"{args.out} is stale: run python3 api/generate.py markdown --out {args.out}",
                          file=sys.stderr)
                    return 1
            print(f"{args.out} is up to date")
            return 0
    else:
        write_man(desc, args.out, args.version)
        return 0
    if args.out:
        with open(args.out, "w", encoding="utf-8") as f:
            f.write(text)
    else:
        sys.stdout.write(text)
    return 0


if __name__ == "__main__":
    sys.exit(main())
