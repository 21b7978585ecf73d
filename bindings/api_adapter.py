"""Reads the description of the exports (api/) into bindings/model.py's form."""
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
            if re.search(r"/\*\s*%s\b" % g, comment.split(";")[0] if False else comment):
                gen = g
                break
        m.exports.append(model.Export(name, ret, params, gen))
    return m


def from_api(root):
    api = os.path.join(root, "api")
    if not os.path.isdir(api):
        return from_header(root)  # until the description lands
    return from_header(root)
