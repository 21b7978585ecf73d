"""The declarations check catches what it is for: a description whose
largest output is smaller, or one of whose arguments has the wrong width,
than the header and the bindings say (run with pytest)."""
import json
import os
import shutil
import sys

import pytest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_declarations as cd  # noqa: E402


@pytest.fixture
def root(tmp_path):
    """A copy of what the generator reads: api/, include/, bindings' tables."""
    shutil.copytree(os.path.join(cd.ROOT, "api"), tmp_path / "api")
    shutil.copytree(os.path.join(cd.ROOT, "include"), tmp_path / "include")
    (tmp_path / "bindings").mkdir()
    for f in ("overlay.json", "invoice_rules.json"):
        shutil.copy(os.path.join(cd.BINDINGS, f), tmp_path / "bindings" / f)
    return tmp_path


def edit(root, export, change):
    path = root / "api" / "exports.json"
    d = json.loads(path.read_text(encoding="utf-8"))
    for x in d["exports"]:
        if x["name"] == export:
            change(x)
    path.write_text(json.dumps(d, indent=1), encoding="utf-8")


def verdicts(root):
    m = cd.model.load(str(root))
    head = cd.api_adapter.from_header(str(root))
    want = cd.from_description(m)
    return {"current": not cd.stale_files(str(root)),
            "header": want == cd.from_header(head),
            "python": want == cd.python_listing()}


def test_the_description_as_it_stands_passes(root):
    assert verdicts(root) == {"current": True, "header": True, "python": True}


def smaller_clock(x):
    [out] = [a for a in x["arguments"] if a["direction"] == "out"]
    out["output"]["largest"]["value"] -= 1


def narrow_width(x):
    [w] = [a for a in x["arguments"] if a["name"] == "width"]
    w["width"]["linux-x86_64"] = 4


def smaller_formula(x):
    [out] = [a for a in x["arguments"] if a["direction"] == "out"]
    out["output"]["largest"]["expression"] = "((width) + 0)"


@pytest.mark.parametrize("export, change", [
    ("TC_GetClock", smaller_clock),
    ("TC_Asc2Hex", narrow_width),
    ("TC_Asc2Hex", smaller_formula),
])
def test_a_wrong_description_fails(root, export, change):
    edit(root, export, change)
    v = verdicts(root)
    assert not v["header"], "the description no longer matches the header"
    if change is narrow_width:
        assert not v["python"], "ctypes.c_ulong is 8 bytes on Linux x86-64, the description says 4"
    else:
        assert not v["current"], "the generated files are stale"
