"""Reads the description of the exports (api/exports.json) into bindings/model.py's form, and, for
the check of the description against the header, include/kavro_skp.h."""
import json
import os
import re

import model

CAMEL = re.compile(r"(?<=[a-z0-9])(?=[A-Z])|(?<=[A-Z])(?=[A-Z][a-z])")
MACRO_USE = re.compile(r"(KAVRO_SKP_\w+)\(((?:[^()]|\([^()]*\))*)\)")


def snake(name):
    return CAMEL.sub("_", name[3:]).upper()


def from_header(root):
    """The model from include/kavro_skp.h alone: its prototypes, its size
    constants and the comment before each prototype."""
    path = os.path.join(root, "include", "kavro_skp.h")
    protos = model.header_prototypes(path)
    defines = model.header_defines(path)
    with open(path, encoding="utf-8") as f:
        text = f.read()
    m = model.Model()
    last_end = 0
    for pm in model.PROTO.finditer(text):
        name = pm.group(2)
        # The comment lines right above the prototype.
        lines = text[last_end:pm.start()].rstrip("\n").split("\n")
        block = []
        while lines and lines[-1].lstrip().startswith(("/*", "*")):
            block.insert(0, lines.pop())
        comment = "\n".join(block)
        last_end = pm.end()
        ret, args = protos[name]
        names = [a[1] for a in args]
        params = []
        for ctype, aname in args:
            kind = model.KIND_OF_CTYPE[ctype]
            if name == "TC_RTCOperate" and aname == "lead":
                kind = "inout_u8"
            params.append(model.Param(aname, ctype, kind))
        outs = [p for p in params if p.kind in ("out_text", "out_bytes")]
        for p in outs:
            size = None
            for mm in MACRO_USE.finditer(comment):
                mparams, body = defines.get(mm.group(1), (None, None))
                if mparams:
                    expr = body
                    for formal, actual in zip(mparams, [mm.group(2)]):
                        expr = re.sub(r"\b%s\b" % formal, "(%s)" % actual, expr)
                    size = model.parse_size(expr, names)
                    break
            if size is None:
                mm = re.search(r"KAVRO_SKP_MAX_\w+", comment)
                if mm and mm.group(0) in defines:
                    size = model.resolve_constant(mm.group(0), defines)
            if size is None:
                for cand in ("KAVRO_SKP_MAX_%s_OUT" % snake(name), "KAVRO_SKP_MAX_%s_ANSWER" % snake(name)):
                    if cand in defines:
                        size = model.resolve_constant(cand, defines)
                        break
            if size is None:
                raise ValueError("no largest output for %s.%s" % (name, p.name))
            p.size = size
        gen = "no disk"
        for g in ("generation 1 and generation 2", "both", "generation 1", "generation 2", "no disk"):
            if re.search(r"/\*\s*%s\b" % g, comment):
                gen = g
                break
        m.exports.append(model.Export(name, ret, params, gen))
    return m


TARGET_OF_PLATFORM = {"windows-x86": "win-x86", "windows-x64": "win-x64", "linux-x86_64": "linux-x64"}


def _value(text):
    """A status value of the description: "0x6A88" -> 0x6A88; None for a
    family such as "0x63Cn" or "0xFF00 + reason"."""
    try:
        return int(text, 16) if isinstance(text, str) else int(text)
    except ValueError:
        return None


def _balanced(expr):
    # The description's C expression of a macro's argument, with any
    # closing parenthesis it lacks.
    return expr + ")" * (expr.count("(") - expr.count(")"))


def _size(export, arg, names):
    largest = arg["output"]["largest"]
    if "expression" in largest:
        expr = largest["expression"]
        actual = _balanced(largest["argument"])
        formal = largest["parameters"]
        if len(formal) != 1:
            raise ValueError("%s.%s: a size macro of %d parameters" % (export, arg["name"], len(formal)))
        expr = re.sub(r"\b%s\b" % re.escape(formal[0]), "(%s)" % actual, expr)
        return model.parse_size(expr, names)
    if "value" in largest:
        return int(largest["value"])
    raise ValueError("%s.%s: no largest output" % (export, arg["name"]))


def from_api(root):
    """The model from api/exports.json."""
    path = os.path.join(root, "api", "exports.json")
    with open(path, encoding="utf-8") as f:
        d = json.load(f)
    if d.get("schema") != "kavro-skp-exports" or d.get("schema_version") != 1:
        raise SystemExit("bindings: %s is not a version-1 description of the exports" % path)
    m = model.Model()
    for x in d["exports"]:
        names = [a["name"] for a in x["arguments"]]
        params = []
        for a in x["arguments"]:
            kind = model.KIND_OF_CTYPE[a["c_type"]]
            if a["direction"] == "inout":
                if a["c_type"] != "unsigned char*" or a["output"]["largest"].get("value") != 1:
                    raise ValueError("%s.%s: an in-and-out argument other than one byte" % (x["name"], a["name"]))
                kind = "inout_u8"
            elif a["direction"] == "out" and kind not in ("out_text", "out_bytes"):
                raise ValueError("%s.%s: an output of type %s" % (x["name"], a["name"], a["c_type"]))
            p = model.Param(a["name"], a["c_type"], kind)
            p.widths = {TARGET_OF_PLATFORM[k]: v for k, v in a["width"].items()}
            if kind in ("out_text", "out_bytes"):
                p.size = _size(x["name"], a, names)
                p.unit = a["output"].get("unit")
                p.form = a["output"].get("form")
            params.append(p)
        e = model.Export(x["name"], x["returns"], params, x["generation"])
        e.needs = x.get("needs", {})
        m.exports.append(e)
        for r in x.get("results", []):
            m.extra_results.append((x["name"], int(r["value"]), r["meaning"]))
    m.results = [(int(r["value"]), r["meaning"]) for r in d["result_codes"]]
    for s in d["status_codes"]:
        v = _value(s["value"])
        if v is None:
            continue
        if s.get("kind") == "proxy" or v > 0xFFFF:
            m.proxy_codes.append((v, s["meaning"]))
        else:
            m.statuses.append((v, s["meaning"]))
    for c in d.get("constants", []):
        if "value" in c:
            m.constants.append((c["name"], int(c["value"])))
    m.platforms = {TARGET_OF_PLATFORM[k]: v for k, v in d["platforms"].items()}
    return m
