"""The checks of the public calls' arguments. Each takes the public call's name (`who`) and
returns the argument as the extension module takes it, or raises TypeError or ValueError with
a message "<who>: <argument> must be ..., got <what was given>"."""

from __future__ import annotations

import math
import numbers
import operator
import os
from typing import Any, Callable, Optional, Tuple

import numpy as np

from ._progress import ProgressArg

#: The most threads a batch call accepts (the command-line tools refuse more as well). A count
#: above the machine's hardware threads runs on that many: the answers do not depend on it.
MAX_THREADS = 1024


def _got(value: Any) -> str:
    """What a caller gave, short: the value for a scalar, the shape and dtype for an array."""
    if isinstance(value, np.ndarray):
        return f"an array of shape {value.shape} and dtype {value.dtype}"
    if value is None or isinstance(value, (bool, numbers.Number, str, bytes)):
        return repr(value)
    return f"a {type(value).__name__}"


def _shape(shape: Tuple[int, ...]) -> str:
    return "(" + ", ".join(map(str, shape)) + ("," if len(shape) == 1 else "") + ")"


def array(who: str, name: str, value: Any, kinds: str, wanted: str, what: str) -> "np.ndarray[Any, Any]":
    """`value` as a NumPy array without a copy where it is one, whose dtype kind is one of
    `kinds`; TypeError otherwise, saying that `name` must be `wanted` holding `what`."""
    if value is None:
        raise TypeError(f"{who}: {name} must be {wanted}, got None")
    try:
        a = np.asarray(value)
    except (TypeError, ValueError) as e:  # ragged lists, objects NumPy cannot take
        raise TypeError(f"{who}: {name} must be {wanted}, got {_got(value)} ({e})") from None
    if a.dtype.kind not in kinds:
        raise TypeError(f"{who}: {name} must be {wanted} of {what}, got {a.dtype} values")
    return a


def points(who: str, name: str, value: Any) -> "np.ndarray[Any, Any]":
    """An (n, 3) array of real numbers (integers or floats)."""
    a = array(who, name, value, "iuf", "an (n, 3) array", "numbers")
    if a.ndim != 2 or a.shape[1] != 3:
        raise ValueError(f"{who}: {name} must be an (n, 3) array, got shape {_shape(a.shape)}")
    return a


def integers(who: str, name: str, value: Any, columns: int) -> "np.ndarray[Any, Any]":
    """An (m, columns) array of integers, or an (m,) one for columns 0."""
    wanted = f"an (m, {columns}) array" if columns else "an (m,) array"
    a = array(who, name, value, "iu", wanted, "integers")
    if (a.ndim, a.shape[1:]) != ((2, (columns,)) if columns else (1, ())):
        raise ValueError(f"{who}: {name} must be {wanted}, got shape {_shape(a.shape)}")
    return a


def field(who: str, value: Any, rows: int, per: str) -> "np.ndarray[Any, Any]":
    """A (rows,) or (rows, k) array of real numbers, k >= 1."""
    a = array(who, "field", value, "iuf", "an array", f"numbers, one row per {per}")
    if a.ndim not in (1, 2) or a.shape[0] != rows or (a.ndim == 2 and a.shape[1] < 1):
        raise ValueError(f"{who}: field must have one row per {per} ({rows}), got shape "
                         f"{_shape(a.shape)}")
    return a


def threads(who: str, value: Any) -> int:
    """0 (one per hardware thread) or 1 .. MAX_THREADS."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Integral, np.integer)):
        raise TypeError(f"{who}: threads must be an integer between 0 and {MAX_THREADS}, "
                        f"got {_got(value)}")
    count = operator.index(value)
    if not 0 <= count <= MAX_THREADS:
        raise ValueError(f"{who}: threads must be between 0 and {MAX_THREADS}, got {count}")
    return 0 if count >= (os.cpu_count() or 1) else count


def real(who: str, name: str, value: Any, wanted: str = "a number") -> float:
    """A real number, not NaN (infinities allowed); `wanted` says what in the messages."""
    if isinstance(value, bool) or not isinstance(value, (numbers.Real, np.floating,
                                                         np.integer)):
        raise TypeError(f"{who}: {name} must be {wanted}, got {_got(value)}")
    x = float(value)
    if math.isnan(x):
        raise ValueError(f"{who}: {name} must not be NaN: {wanted}")
    return x


def nonnegative(who: str, name: str, value: Any, meaning: str = "") -> float:
    """A real number >= 0 (infinity allowed)."""
    wanted = f"a number >= 0{meaning}"
    x = real(who, name, value, wanted)
    if x < 0:
        raise ValueError(f"{who}: {name} must be {wanted}, got {value!r}")
    return x


def winding(who: str, fast: Any, accuracy: Any) -> Tuple[bool, float]:
    """(fast, accuracy) of the calls that rest on the winding number: a bool and a number >= 1
    (infinity allowed)."""
    if not isinstance(fast, (bool, np.bool_)):
        raise TypeError(f"{who}: fast must be True or False, got {_got(fast)}")
    wanted = "a number >= 1 (inf: every triangle exactly)"
    x = real(who, "accuracy", accuracy, wanted)
    if x < 1:
        raise ValueError(f"{who}: accuracy must be {wanted}, got {accuracy!r}")
    return bool(fast), x


def max_distance(who: str, value: Any) -> float:
    return nonnegative(who, "max_distance", value, " (inf: no limit)")


def along_normals(who: str, along: Any, value: Any, has_default: bool = False) -> bool:
    """True for along="normal", False for along="nearest"; refuses any other value, normals
    given with along="nearest", and along="normal" without normals when there is no default."""
    if along not in ("nearest", "normal"):
        raise ValueError(f"{who}: along must be 'nearest' or 'normal', not {along!r}")
    if along == "nearest":
        if value is not None:
            raise ValueError(f"{who}: normals= applies with along='normal' only")
        return False
    if value is None and not has_default:
        raise ValueError(f"{who}: along='normal' needs normals=, an (n, 3) array of one "
                         "normal per point")
    return True


def normals(who: str, along: Any, value: Any, rows: int,
            default: Optional[Callable[[], Any]] = None) -> Optional["np.ndarray[Any, Any]"]:
    """The normals a call along="normal" casts its rays along: the caller's (rows, 3) array, or
    default() when there is one; None for along="nearest" (which takes no normals)."""
    if not along_normals(who, along, value, default is not None):
        return None
    if value is None:
        assert default is not None  # along_normals refused normals missing without one
        return default()
    a = points(who, "normals", value)
    if a.shape[0] != rows:
        raise ValueError(f"{who}: normals must have one row per point ({rows}), got shape "
                         f"{_shape(a.shape)}")
    return a


def per_triangle(who: str, per: Any) -> bool:
    if per not in ("node", "triangle"):
        raise ValueError(f"{who}: per must be 'node' or 'triangle', not {per!r}")
    return bool(per == "triangle")


def progress(who: str, value: Any) -> ProgressArg:
    """False, None, True or a callable(done, total)."""
    if value is None or isinstance(value, bool) or callable(value):
        checked: ProgressArg = value
        return checked
    raise TypeError(f"{who}: progress must be True, False or a callable(done, total), "
                    f"got {_got(value)}")


def path(who: str, value: Any) -> str:
    """A str, bytes or os.PathLike path as the file system's name."""
    try:
        return os.fsdecode(value)
    except TypeError:
        raise TypeError(f"{who}: path must be a str, bytes or os.PathLike, got "
                        f"{_got(value)}") from None


def name(who: str, value: Any) -> str:
    if not isinstance(value, str):
        raise TypeError(f"{who}: name must be a str, got {_got(value)}")
    return value

