"""The progress of the long calls (reading a file, the Locator's batches): the library's own
reports (on the calling thread, every few thousand points or few megabytes) to a caller's
callable, or drawn as a bar on standard error."""

from __future__ import annotations

import sys
import time
from typing import Any, Callable, Optional, TextIO, TypeVar, Union

R = TypeVar("R")
#: The progress argument of the long calls: False or None, True, or a callable(done, total).
ProgressArg = Union[bool, None, Callable[[int, int], object]]


class Bar:
    """One line on `stream` redrawn in place: "ostrel <label>: 37% (370000 of 1000000 points,
    1.2 s)", redrawn when the percentage changes and ended with a newline by close()."""

    def __init__(self, label: str, total: int, stream: Optional[TextIO] = None,
                 unit: str = "points") -> None:
        self.label = label
        self.unit = unit
        self.total = total
        self.stream = stream if stream is not None else sys.stderr
        self.start = time.perf_counter()
        self.drawn = -1  # the percentage on the line, -1 before the first frame
        self.done = -1

    def update(self, done: int, total: Optional[int] = None) -> None:
        """The work done so far (the library's callback; a `total` given replaces the bar's)."""
        if total is not None:
            self.total = total
        percent = 100 * done // self.total if self.total else 100
        self.done = done
        if percent == self.drawn:
            return
        self.drawn = percent
        seconds = time.perf_counter() - self.start
        self.stream.write(f"\rostrel {self.label}: {percent:3d}% ({done} of {self.total} {self.unit}, "
                          f"{seconds:.1f} s)")
        self.stream.flush()

    def close(self, complete: bool) -> None:
        """Ends the line; after a complete call, with its final frame when it was not drawn yet
        (a batch without points reports nothing)."""
        if complete and self.done != self.total:
            self.drawn = -1
            self.update(self.total)
        self.stream.write("\n")
        self.stream.flush()


def run(label: str, progress: ProgressArg, n: int, call: Callable[..., R], *args: Any,
        unit: str = "points", **kwargs: Any) -> R:
    """call(*args, progress=..., **kwargs): the one route of every call's progress argument.
    False or None: no report. A callable(done, total): the library's reports, as they come.
    True: a bar on standard error of n `unit`s (n 0: of the total the first report tells)."""
    if progress is None or progress is False:
        return call(*args, progress=None, **kwargs)
    if progress is not True:
        return call(*args, progress=progress, **kwargs)
    bar = Bar(label, n, unit=unit)
    complete = False
    try:
        result = call(*args, progress=bar.update, **kwargs)
        complete = True
        return result
    finally:
        bar.close(complete)
