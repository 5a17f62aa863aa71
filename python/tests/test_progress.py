"""progress=True and threads= on the Locator's batch calls: the same answers as one thread
without a bar, far and broken points numbered over the whole batch, the bar on standard error
(drawn from the library's reports, every 4096 points) and nothing there without it, a callback
that raises stopping the call."""

import re

import numpy as np
import pytest
from conftest import grid_arrays, surface_points

import ostrel


def points(mesh, n=10000):
    rng = np.random.default_rng(11)
    P = surface_points(mesh, n, rng) + rng.normal(0, 0.05, (n, 3))
    P[::37] = [np.nan, 0, 0]
    return P


def same(got, want):
    if isinstance(want, np.ndarray):
        got, want = (got,), (want,)
    for g, w in zip(got, want):
        assert g.dtype == w.dtype and g.tobytes() == w.tobytes()


@pytest.mark.parametrize("per", ["node", "triangle"])
@pytest.mark.parametrize("threads", [1, 2, 0])
def test_answers_equal_one_thread_without_progress(grid, per, threads, capsys):
    locator = ostrel.Locator(grid)
    P = points(grid)
    kw = dict(threads=threads, progress=threads != 1)
    same(locator.nearest(P, 0.03, **kw), locator.nearest(P, 0.03))
    same(locator.locate(P, **kw), locator.locate(P))
    same(locator.locate(P, True, 0.2, **kw), locator.locate(P, True, 0.2))
    rows = grid.n_nodes if per == "node" else grid.n_triangles
    field = np.arange(2 * rows).reshape(rows, 2)  # integers: converted once
    target = ostrel.Mesh.from_arrays(P[np.isfinite(P).all(axis=1)], [[0, 1, 2]])
    for call in (lambda **kw: locator.interpolate(field, P, 0.03, per=per, report=True, **kw),
                 lambda **kw: locator.transfer(field, target, 0.03, per=per, report=True, **kw)):
        got, want = call(**kw), call()
        assert len(want.far) > 10
        same(got, want)
    capsys.readouterr()


def frames(err):
    return [re.sub(r", [0-9.]+ s\)", ")", f) for f in err.split("\r")[1:]]


def test_bar_on_standard_error_only_when_asked(grid, capsys):
    locator = ostrel.Locator(grid)
    P = points(grid)
    locator.nearest(P)
    locator.interpolate(grid.positions[:, 0], P)
    assert capsys.readouterr().err == ""
    locator.nearest(P, progress=True)
    assert frames(capsys.readouterr().err) == [
        "ostrel nearest:  40% (4096 of 10000 points)",
        "ostrel nearest:  81% (8192 of 10000 points)",
        "ostrel nearest: 100% (10000 of 10000 points)\n",
    ]
    # A wider tolerance: the points off the surface are the second half of the work.
    locator.locate(P, tolerance=0.2, progress=True)
    assert frames(capsys.readouterr().err) == [
        "ostrel locate:  20% (2048 of 10000 points)",
        "ostrel locate:  40% (4096 of 10000 points)",
        "ostrel locate:  50% (5000 of 10000 points)",
        "ostrel locate:  71% (7105 of 10000 points)",
        "ostrel locate:  92% (9210 of 10000 points)",
        "ostrel locate: 100% (10000 of 10000 points)\n",
    ]


def test_bar_draws_each_percentage_once(grid, capsys):
    # A million points: reports every 4096 of them, several within one percent.
    heard = []
    ostrel.Locator(grid).nearest(np.zeros((1000000, 3)), progress=lambda d, t: heard.append(d))
    ostrel.Locator(grid).nearest(np.zeros((1000000, 3)), progress=True)
    percents = [int(f.split("%")[0].split(":")[1]) for f in frames(capsys.readouterr().err)]
    assert len(heard) > 101 and percents == sorted(set(100 * d // 1000000 for d in heard))


@pytest.mark.parametrize("bad,message", [
    (np.zeros((4, 2)), r"points must be an \(n, 3\) array, got shape \(4, 2\)"),
    ([0.5, 0.5, 0.0], r"points must be an \(n, 3\) array, got shape \(3,\)"),
])
def test_refused_points_keep_their_message(grid, bad, message, capsys):
    with pytest.raises(ValueError, match=message):
        ostrel.Locator(grid).nearest(bad, progress=True)
    assert capsys.readouterr().err == ""


def test_empty_batch(grid, capsys):
    near = ostrel.Locator(grid).nearest(np.zeros((0, 3)), progress=True)
    assert near.index.shape == (0,) and near.point.shape == (0, 3)
    assert re.fullmatch(r"\rostrel nearest: 100% \(0 of 0 points, [0-9.]+ s\)\n",
                        capsys.readouterr().err)


@pytest.mark.parametrize("threads", [1, 2])
def test_a_raising_callback_stops_the_call(grid, threads):
    locator = ostrel.Locator(grid)
    P = points(grid)
    heard = []

    def stop(done, total):
        heard.append((done, total))
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        locator.nearest(P, threads=threads, progress=stop)
    # One report, the one that raised: after some range on one thread; on two, the other thread
    # may have done every point by then, so the report may be the final one.
    assert len(heard) == 1 and heard[0][1] == 10000
    assert 0 < heard[0][0] < 10000 if threads == 1 else 0 < heard[0][0] <= 10000
    same(locator.nearest(P, threads=threads), locator.nearest(P))


def test_threads_out_of_range(grid):
    with pytest.raises(ValueError, match="threads must be between 0 and 1024"):
        ostrel.Locator(grid).nearest(np.zeros((1, 3)), threads=5000)


def test_read_tells_the_bytes_read(tmp_path, capsys):
    from conftest import grid_arrays

    V, F = grid_arrays(120, 100)
    path = tmp_path / "big.off"
    ostrel.Mesh.from_arrays(V, F).write(path)
    size = path.stat().st_size
    heard = []
    mesh = ostrel.Mesh.read(path, progress=lambda done, total: heard.append((done, total)))
    assert mesh.n_triangles == len(F)
    assert len(heard) >= 3 and heard[-1] == (size, size)
    assert all(t == size and d < size for d, t in heard[:-1])
    assert all(a[0] < b[0] for a, b in zip(heard, heard[1:]))
    ostrel.Mesh.read(path, progress=True)
    drawn = frames(capsys.readouterr().err)
    assert drawn[-1] == f"ostrel read: 100% ({size} of {size} bytes)\n"
    assert len(drawn) == len(heard)
    with pytest.raises(KeyboardInterrupt):
        ostrel.Mesh.read(path, progress=lambda done, total: (_ for _ in ()).throw(KeyboardInterrupt))


def test_integer_points_get_their_reports_and_a_failed_read_no_final_one(tmp_path):
    V, F = grid_arrays()
    locator = ostrel.Locator(ostrel.Mesh.from_arrays(V, F))
    frames = []
    locator.nearest(np.zeros((10, 3), np.int64), progress=lambda d, t: frames.append((d, t)))
    assert frames[-1] == (10, 10)
    broken = tmp_path / "broken.off"
    broken.write_text("OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 7\n" + "# pad\n" * 20000)
    frames.clear()
    with pytest.raises(ostrel.MeshError):
        ostrel.Mesh.read(broken, progress=lambda d, t: frames.append((d, t)))
    assert all(done < total for done, total in frames)
