"""The exceptions of ostrel: a failure the library reports, with its code and its message."""

from __future__ import annotations

import errno as _errno
import os
from typing import Any, Dict, Optional, Tuple, Type

from ._core import (ERR_COUNT, ERR_EMPTY, ERR_FORMAT, ERR_INDEX, ERR_MEMORY, ERR_NULL_ARRAY,
                    ERR_OPEN, ERR_SYNTAX, ERR_VALUE)

#: The library's error codes (MeshError.code) and what each means.
CODES = {
    ERR_OPEN: "a file cannot be opened, read or written, or is not a regular file",
    ERR_SYNTAX: "syntax: text where a number belongs, a wrong number of fields, a file ending early",
    ERR_COUNT: "a count that is negative, too large or larger than the file can hold",
    ERR_INDEX: "a node index or id out of range, a repeated id, a triangle repeating a corner",
    ERR_VALUE: "a NaN or infinite coordinate, or a value that does not fit its type",
    ERR_MEMORY: "out of memory",
    ERR_NULL_ARRAY: "a missing array for a non-zero count",
    ERR_FORMAT: "a format that cannot be told or written, or a mesh that cannot be written",
    ERR_EMPTY: "a file that yields no triangle (no faces, or a text that is no mesh)",
}


class MeshError(ValueError):
    """A mesh the library refused to build, read or write.

    ``str(error)`` is the library's one-line message (it names the file and the line, or the
    node or triangle, at fault); ``error.code`` is its negative error code (see ``CODES``).
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code

    def __str__(self) -> str:
        return str(self.args[0])

    def __reduce__(self) -> Tuple[Any, ...]:  # pickled by its message and code, as a process pool sends it back
        return _remake, (type(self), str(self), self.code, getattr(self, "errno", None),
                         getattr(self, "filename", None))


class MeshFileError(MeshError, OSError):
    """A file that cannot be opened, read or written (code ERR_OPEN); also an OSError.

    ``errno`` tells why where it can be told (ENOENT: no such file or folder, EISDIR: a folder,
    EACCES: no permission), else it is None; ``filename`` is the path. A missing file raises a
    MeshFileError that is also a FileNotFoundError, a folder one that is also an
    IsADirectoryError, a file without permission one that is also a PermissionError.
    """

    def __init__(self, message: str, code: int, errno: Optional[int] = None,
                 filename: Optional[str] = None) -> None:
        super().__init__(message, code)
        self.errno = errno
        self.filename = filename
        self.strerror = os.strerror(errno) if errno is not None else None


class MeshFileNotFoundError(MeshFileError, FileNotFoundError):
    """A MeshFileError for a file (or folder) that does not exist."""


class MeshIsADirectoryError(MeshFileError, IsADirectoryError):
    """A MeshFileError for a folder where a file was meant."""


class MeshPermissionError(MeshFileError, PermissionError):
    """A MeshFileError for a file without the permission asked for."""


#: The MeshFileError of each errno that Python gives an OSError subclass of its own.
_BY_ERRNO: Dict[int, Type[MeshFileError]] = {
    _errno.ENOENT: MeshFileNotFoundError,
    _errno.EISDIR: MeshIsADirectoryError,
    _errno.EACCES: MeshPermissionError,
}


def _remake(cls: Type[MeshError], message: str, code: int, errno: Optional[int],
            filename: Optional[str]) -> MeshError:
    """An exception again from what MeshError.__reduce__ kept."""
    if issubclass(cls, MeshFileError):
        return cls(message, code, errno, filename)
    return cls(message, code)


def _errno_of(path: str, writing: bool) -> Optional[int]:
    """Why `path` cannot be read (or written), told from the file system after the library
    refused it: the errno of opening it, or None when that cannot be told."""
    target = path
    if writing:
        if os.path.isdir(path):
            return _errno.EISDIR
        target = os.path.dirname(os.path.abspath(path))
        if not os.path.isdir(target):
            return _errno.ENOENT
        return _errno.EACCES if not os.access(target, os.W_OK) else None
    try:
        if os.path.isdir(path):
            return _errno.EISDIR
        with open(path, "rb"):
            return None
    except OSError as e:
        return e.errno


def error_for(code: int, message: str, path: Optional[str] = None,
              writing: bool = False) -> MeshError:
    """The exception for a library failure of `code` with `message`; for a file at `path`,
    a MeshFileError for ERR_OPEN carries the errno and the path."""
    if code != ERR_OPEN:
        return MeshError(message, code)
    errno = _errno_of(path, writing) if path is not None else None
    cls = _BY_ERRNO.get(errno, MeshFileError) if errno is not None else MeshFileError
    return cls(message, code, errno, path)
