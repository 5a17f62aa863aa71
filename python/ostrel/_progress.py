"""A progress bar on standard error for the Locator's batch calls: the points go through the
call in slices, one bar update per slice. Used only for calls whose answer at a point does not
depend on the other points of the batch (nearest locations and the transfers built on them),
so that the answers equal those of one call over all the points."""

from __future__ import annotations

import sys
import time
from typing import Any, Callable, List, Optional, Sequence, TextIO

import numpy as np

#: The least number of points per slice: smaller slices would cost more in calls than they show.
MIN_SLICE = 1 << 16
#: The most updates of one bar.
UPDATES = 100


class Bar:
    """One line on `stream` redrawn in place: "ostrel <label>: 37% (370000 of 1000000 points,
    1.2 s)", ended with a newline by close()."""

    def __init__(self, label: str, total: int, stream: Optional[TextIO] = None) -> None:
        self.label = label
        self.total = total
        self.stream = stream if stream is not None else sys.stderr
        self.start = time.perf_counter()

    def update(self, done: int) -> None:
        percent = 100 * done // self.total if self.total else 100
        seconds = time.perf_counter() - self.start
        self.stream.write(f"\rostrel {self.label}: {percent:3d}% ({done} of {self.total} points, "
                          f"{seconds:.1f} s)")
        self.stream.flush()

    def close(self) -> None:
        self.stream.write("\n")
        self.stream.flush()


def slices(n: int) -> List[slice]:
    """The slices of n points, about UPDATES of them, each at least MIN_SLICE points long."""
    step = max(MIN_SLICE, -(-n // UPDATES))
    return [slice(s, min(s + step, n)) for s in range(0, n, step)] or [slice(0, 0)]


def run(label: str, call: Callable[..., Any], points: Any, *args: Any) -> List[Any]:
    """call(points[s], *args) for every slice s of the points, drawing a bar on standard error;
    returns the answers in slice order. Points that are not an (n, 3) array go to one call
    whole, so that it refuses them with its own message."""
    array = np.asarray(points) if not isinstance(points, np.ndarray) else points
    if array.ndim != 2 or array.shape[1] != 3 or array.dtype.kind not in "iuf":
        return [call(points, *args)]
    bar = Bar(label, len(array))
    answers = []
    try:
        for s in slices(len(array)):
            answers.append(call(array[s], *args))
            bar.update(s.stop)
    finally:
        bar.close()
    return answers


def converted(field: Any) -> Any:
    """A numeric field as one C-contiguous float64 array, converted once rather than once per
    slice; anything else as it is (the call refuses it with its own message)."""
    array = np.asarray(field) if not isinstance(field, np.ndarray) else field
    return np.ascontiguousarray(array, np.float64) if array.dtype.kind in "iuf" else field


def joined(parts: Sequence[Sequence[np.ndarray]]) -> tuple:
    """The per-slice tuples of row arrays joined into one tuple of arrays."""
    return tuple(np.concatenate(column) for column in zip(*parts))


def joined_transfers(parts: Sequence[Sequence[np.ndarray]]) -> tuple:
    """The per-slice (values, far, broken) of a transfer joined, the point indices of far and
    broken shifted by the start of their slice."""
    values, far, broken, start = [], [], [], 0
    for v, f, b in parts:
        values.append(v)
        far.append(f + start)
        broken.append(b + start)
        start += len(v)
    return np.concatenate(values), np.concatenate(far), np.concatenate(broken)
