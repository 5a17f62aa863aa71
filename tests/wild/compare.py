#!/usr/bin/python3
"""Reads mesh files that Debian packages ship with ostrel and with meshio, and compares.

Not part of CI; run by hand after a build of the default preset (which builds the Python
package when Debian's python3, pybind11 and NumPy are there):

    apt-get install python3-meshio libcgal-dev assimp-testmodels python3-tinyobjloader
    /usr/bin/python3 tests/wild/compare.py [--build build/default] [--json out.json]
        [--timeout SECONDS] [PATH ...]

PATH is a mesh file, a folder (searched for .off, .obj, .stl, .ply in any letter case) or a
.tar.gz (its mesh members are taken); without any, the data of the packages below. Files of
equal content are taken once. For every file, the script reports:
  - whether ostrel and meshio accept it (and the first line of the refusal),
  - for a file both read: whether the positions and the triangles agree exactly (as numbers:
    -0 equals +0): "same"
    (equal positions in equal order and equal triangles in equal order), "same-set" (the
    triangles as corner coordinates are the same multiset and the distinct positions the same
    set: numbering or order differ, as meshio groups cells by type and welds STL corners its
    own way), or "differ";
    meshio's polygons are fanned (p0, pj, pj+1) as ostrel does; its lines and points are left
    out;
  - for a file ostrel reads: the mesh written by ostrel to .off, .obj, .ply, .stl (binary) and
    .stla (text STL), read back by meshio and by ostrel, and compared exactly with what the
    format holds (binary STL: positions rounded to float32).
Each file is handled in a child process with a time limit, so a crash or a hang is reported
as such. The exit code is 0 whatever the outcome; the report says what differed.
"""

from __future__ import annotations

import argparse
import collections
import hashlib
import json
import os
import subprocess
import sys
import tarfile
import tempfile
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
MESH_EXT = {".off", ".obj", ".stl", ".ply"}
# (package, path): the data shipped by general geometry libraries in Debian.
SOURCES = [
    ("libcgal-dev", "/usr/share/doc/libcgal-dev/data.tar.gz"),
    ("libcgal-dev", "/usr/share/doc/libcgal-dev/demo.tar.gz"),
    ("libcgal-dev", "/usr/share/doc/libcgal-dev/examples.tar.gz"),
    ("assimp-testmodels", "/usr/share/assimp/models"),
    ("python3-tinyobjloader", "/usr/share/doc/python3-tinyobjloader/examples"),
]
WRITE_FORMATS = [".off", ".obj", ".ply", ".stl", ".stla"]
TIMEOUT = 120  # seconds for one file, its reading and all its exports (--timeout)


# ---- gathering --------------------------------------------------------------------------------


def gather(sources, workdir: Path):
    """(package, shown name, path) of every distinct mesh file of the sources."""
    seen = set()
    out = []

    def take(pkg, shown, path):
        digest = hashlib.sha256(Path(path).read_bytes()).hexdigest()
        if digest not in seen:
            seen.add(digest)
            out.append((pkg, shown, str(path)))

    for pkg, src in sources:
        p = Path(src)
        if not p.exists():
            print(f"missing: {src} ({pkg} not installed?)", file=sys.stderr)
        elif p.is_dir():
            for f in sorted(p.rglob("*")):
                if f.is_file() and f.suffix.lower() in MESH_EXT:
                    take(pkg, str(f.relative_to(p.parent)), f)
        elif src.endswith(".tar.gz"):
            dest = workdir / hashlib.sha256(src.encode()).hexdigest()[:12]
            with tarfile.open(src) as tar:
                members = [m for m in tar.getmembers()
                           if m.isfile() and Path(m.name).suffix.lower() in MESH_EXT]
                tar.extractall(dest, members=members)
            for m in members:
                take(pkg, f"{p.name}:{m.name}", dest / m.name)
        else:
            take(pkg, src, p)
    return out


# ---- the child: one file ---------------------------------------------------------------------


def first_line(exc: BaseException) -> str:
    text = str(exc).strip().splitlines()
    return f"{type(exc).__name__}: {text[0] if text else ''}"[:200]


class Refused(Exception):
    """meshio's refusal: it prints why and exits; the printed text becomes the message."""


def meshio_arrays(path: str):
    """meshio's points (float64) and triangles (polygons fanned); lines and points are left out."""
    import contextlib
    import io

    import meshio
    import numpy as np

    fmt = {".stla": "stl"}.get(Path(path).suffix.lower(), Path(path).suffix.lower()[1:])
    printed = io.StringIO()
    try:
        with contextlib.redirect_stdout(printed), contextlib.redirect_stderr(printed):
            m = meshio.read(path, file_format=fmt)
    except SystemExit:
        raise Refused(printed.getvalue().strip().replace("\n", "; ")) from None
    tris = []
    for block in m.cells:
        data = np.asarray(block.data)
        if data.ndim != 2 or data.shape[1] < 3:
            continue
        for j in range(1, data.shape[1] - 1):
            tris.append(data[:, [0, j, j + 1]])
    T = np.concatenate(tris).astype(np.int64) if tris else np.zeros((0, 3), np.int64)
    P = np.asarray(m.points, dtype=np.float64)
    return (P if P.size else np.zeros((0, 3))), T


def compare(P1, T1, P2, T2, used_only: bool = False) -> str:
    """'same', 'same-set' or 'differ: <why>' for two meshes as positions and triangles (the
    first is ostrel's); with `used_only`, the positions no triangle uses are left out (STL
    holds none)."""
    import numpy as np

    if P1.shape == P2.shape and np.array_equal(P1, P2) and T1.shape == T2.shape and \
            np.array_equal(T1, T2):
        return "same"
    for who, P, T in (("the first", P1, T1), ("the second", P2, T2)):
        if len(T) and (T.min() < 0 or T.max() >= len(P)):
            return f"differ: {who} reading has a corner index outside its positions " \
                f"({T.min()} .. {T.max()} for {len(P)})"
    if len(T1) != len(T2):
        flat = [int(np.sum(flat_facets(P, T))) for P, T in ((P1, T1), (P2, T2))]
        return f"differ: {len(T1)} and {len(T2)} triangles ({flat[0]} and {flat[1]} of them " \
            "with two corners at one position)"
    C1 = np.ascontiguousarray(P1[T1].reshape(len(T1), 9)) + 0.0  # -0 as +0
    C2 = np.ascontiguousarray(P2[T2].reshape(len(T2), 9)) + 0.0
    s1 = C1[np.lexsort(C1.T[::-1])]
    s2 = C2[np.lexsort(C2.T[::-1])]
    if np.array_equal(s1, s2):
        if used_only:
            P1, P2 = P1[np.unique(T1)], P2[np.unique(T2)]
        u1, u2 = np.unique(P1 + 0.0, axis=0), np.unique(P2 + 0.0, axis=0)
        if u1.shape == u2.shape and np.array_equal(u1, u2):
            return "same-set"
        return f"differ: the triangles agree, the positions not ({len(u1)} and {len(u2)} " \
            "distinct)"
    bad = np.nonzero(np.any(s1 != s2, axis=1))[0]
    gap = np.max(np.abs(s1 - s2))
    return f"differ: {len(bad)} of {len(T1)} triangles, largest coordinate gap {gap:.3g}"


def flat_facets(P, T):
    """Whether each triangle has two corners at one position (STL readers may leave them out)."""
    import numpy as np

    C = P[T]
    return (np.all(C[:, 0] == C[:, 1], axis=1) | np.all(C[:, 1] == C[:, 2], axis=1) |
            np.all(C[:, 2] == C[:, 0], axis=1))


def child(path: str) -> None:
    """Prints one JSON line per step, so that a crash or a hang leaves the steps done."""
    import numpy as np

    import ostrel

    def say(**kv):
        print(json.dumps(kv), flush=True)

    ours = theirs = None
    try:
        m = ostrel.Mesh.read(path)
        ours = (m.positions, m.triangles.astype(np.int64))
        say(step="ours", ok=True, nodes=len(ours[0]), tris=len(ours[1]))
    except Exception as e:  # noqa: BLE001 - every refusal is an outcome
        say(step="ours", ok=False, why=first_line(e))
    try:
        theirs = meshio_arrays(path)
        say(step="meshio", ok=True, nodes=len(theirs[0]), tris=len(theirs[1]))
    except Exception as e:  # noqa: BLE001
        say(step="meshio", ok=False, why=first_line(e))
    if ours and theirs:
        say(step="compare", result=compare(*ours, *theirs))
    if not ours:
        return
    with tempfile.TemporaryDirectory() as tmp:
        for ext in WRITE_FORMATS:
            out = os.path.join(tmp, "mesh" + ext)
            P = ours[0].astype(np.float32).astype(np.float64) if ext == ".stl" else ours[0]
            row = {"step": "export", "ext": ext}
            stl = ext in (".stl", ".stla")
            try:
                m.write(out)
            except Exception as e:  # noqa: BLE001
                say(**row, written=False, why=first_line(e))
                continue
            try:
                row["meshio"] = compare(P, ours[1], *meshio_arrays(out), stl)
            except Exception as e:  # noqa: BLE001
                row["meshio"] = "refused: " + first_line(e)
            try:
                back = ostrel.Mesh.read(out)
                row["ours"] = compare(P, ours[1], back.positions,
                                      back.triangles.astype(np.int64), stl)
            except Exception as e:  # noqa: BLE001
                row["ours"] = "refused: " + first_line(e)
            say(**row, written=True)


def child_flags() -> None:
    """Two triangles with flags 1 and 2 written to PLY, read back by meshio: whether it reads
    the face property "flag" that follows each face's list (binary PLY lays out each face as
    one record, its list then its flag)."""
    import numpy as np

    import ostrel

    V = np.array([[0, 0, 0], [1, 0, 0], [0, 1, 0], [1, 1, 0]], float)
    F = np.array([[0, 1, 2], [1, 3, 2]])
    with tempfile.TemporaryDirectory() as tmp:
        out = os.path.join(tmp, "flags.ply")
        ostrel.Mesh.from_arrays(V, F, flags=[1, 2]).write(out)
        try:
            result = compare(V, F, *meshio_arrays(out))
        except Exception as e:  # noqa: BLE001
            result = "refused: " + first_line(e)
    print(json.dumps({"step": "flags", "meshio": result}), flush=True)


# ---- the parent: all files, the report -------------------------------------------------------


def run_one(path: str, build: Path, timeout: float = TIMEOUT) -> dict:
    env = dict(os.environ, PYTHONPATH=str(build / "python"))
    try:
        p = subprocess.run([sys.executable, __file__, f"--child={path}"], env=env,
                           capture_output=True, text=True, timeout=timeout)
        lines, status = p.stdout, (f"exit {p.returncode}" if p.returncode else "")
        if p.returncode < 0:
            status = f"crash (signal {-p.returncode})"
    except subprocess.TimeoutExpired as e:
        out = e.stdout or b""
        lines = out.decode() if isinstance(out, bytes) else out
        status = f"timeout after {timeout} s"
    rec = {"status": status, "exports": []}
    for line in lines.splitlines():
        try:
            step = json.loads(line)
        except ValueError:
            continue
        if step["step"] == "export":
            rec["exports"].append(step)
        else:
            rec[step.pop("step")] = step
    return rec


def outcome(rec: dict) -> str:
    if "ours" not in rec or "meshio" not in rec:
        return "no answer"
    ours, theirs = rec.get("ours", {}).get("ok"), rec.get("meshio", {}).get("ok")
    if ours and theirs:
        return "both read, " + rec["compare"]["result"].split(":")[0]
    if ours:
        return "we read, meshio refuses"
    if theirs:
        return "we refuse, meshio reads"
    return "both refuse"


def export_outcome(e: dict, who: str) -> str:
    if not e.get("written"):
        return "not written"
    return e[who].split(":")[0]


def main() -> int:
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("paths", nargs="*")
    ap.add_argument("--build", default=str(REPO / "build" / "default"))
    ap.add_argument("--json", help="write every record to this file")
    ap.add_argument("--timeout", type=float, default=TIMEOUT, help="seconds for one file")
    ap.add_argument("--child", help=argparse.SUPPRESS)
    args = ap.parse_args()
    if args.child == "--flags":
        child_flags()
        return 0
    if args.child:
        child(args.child)
        return 0
    build = Path(args.build).resolve()
    if not (build / "python" / "ostrel").is_dir():
        print(f"no Python package under {build}/python: build the default preset first",
              file=sys.stderr)
        return 2
    sources = [("given", p) for p in args.paths] or SOURCES
    with tempfile.TemporaryDirectory() as work:
        files = gather(sources, Path(work))
        records = []
        for pkg, shown, path in files:
            rec = run_one(path, build, args.timeout)
            rec.update(package=pkg, file=shown, format=Path(path).suffix.lower())
            records.append(rec)
            print(f"{shown}: {outcome(rec)}" + (f" [{rec['status']}]" if rec["status"] else ""))
            for who in ("ours", "meshio"):
                if who in rec and not rec[who]["ok"]:
                    print(f"    {who}: {rec[who]['why']}")
            if rec.get("compare", {}).get("result", "same").startswith("differ"):
                print(f"    {rec['compare']['result']}")
            for e in rec["exports"]:
                for who in ("meshio", "ours"):
                    if e.get(who, "same").split(":")[0] not in ("same", "same-set"):
                        print(f"    export {e['ext']} read by {who}: {e.get(who, e.get('why'))}")
    summarize(records)
    flags = run_one("--flags", build).get("flags", {}).get("meshio", "no answer")
    print(f"\nour binary PLY with a face property 'flag', read by meshio: {flags}")
    if args.json:
        Path(args.json).write_text(json.dumps(records, indent=1))
    return 0


def summarize(records) -> None:
    print("\nfiles by package:", dict(collections.Counter(r["package"] for r in records)))
    print("\nformat | files | " + " | ".join(KINDS))
    for fmt in sorted({r["format"] for r in records}):
        rs = [r for r in records if r["format"] == fmt]
        counts = collections.Counter(outcome(r) for r in rs)
        print(f"{fmt} | {len(rs)} | " + " | ".join(str(counts[k]) for k in KINDS))
    crashes = [r["file"] for r in records if r["status"]]
    print("\ncrashes, hangs, odd exits:", crashes or "none")
    print("\nexports of the meshes we read, read back (by meshio / by ostrel):")
    for ext in WRITE_FORMATS:
        es = [e for r in records for e in r["exports"] if e["ext"] == ext]
        for who in ("meshio", "ours"):
            c = collections.Counter(export_outcome(e, who) for e in es)
            print(f"  {ext} by {who}: " + ", ".join(f"{k} {v}" for k, v in sorted(c.items())))


KINDS = ["both read, same", "both read, same-set", "both read, differ",
         "we refuse, meshio reads", "we read, meshio refuses", "both refuse", "no answer"]

if __name__ == "__main__":
    sys.exit(main())
