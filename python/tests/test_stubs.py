"""The type stubs name what the extension module has, so that editors complete real names."""

import ast
from pathlib import Path

import ostrel
from ostrel import _core


def test_stub_names_match_the_module():
    tree = ast.parse((Path(ostrel.__file__).parent / "_core.pyi").read_text())
    classes = {n.name: n for n in tree.body if isinstance(n, ast.ClassDef)}
    assert set(classes) == {n for n in dir(_core) if not n.startswith("__") and
                            isinstance(getattr(_core, n), type)}
    for name, node in classes.items():
        stubbed = {m.name for m in node.body if isinstance(m, ast.FunctionDef)}
        stubbed |= {m.target.id for m in node.body if isinstance(m, ast.AnnAssign)}
        # pybind11's own members (newer versions add _pybind11_conduit_v1_) are not the module's.
        runtime = {m for m in vars(getattr(_core, name))
                   if not m.startswith(("__", "_pybind11"))}
        assert stubbed - {"__init__"} == runtime, name


def test_help_shows_real_types():
    import pydoc

    for what in (ostrel.Mesh, ostrel.Locator, ostrel):
        text = pydoc.render_doc(what, renderer=pydoc.plaintext)
        assert "handle" not in text and ": object" not in text, what
