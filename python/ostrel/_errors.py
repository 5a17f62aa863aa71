"""The exceptions of ostrel: a failure the library reports, with its code and its message."""

from __future__ import annotations

from ._core import (ERR_COUNT, ERR_FORMAT, ERR_INDEX, ERR_MEMORY, ERR_NULL_ARRAY, ERR_OPEN,
                    ERR_SYNTAX, ERR_VALUE)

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
}


class MeshError(ValueError):
    """A mesh the library refused to build, read or write.

    ``str(error)`` is the library's one-line message (it names the file and the line, or the
    node or triangle, at fault); ``error.code`` is its negative error code (see ``CODES``).
    """

    def __init__(self, message: str, code: int) -> None:
        super().__init__(message)
        self.code = code


class MeshFileError(MeshError, OSError):
    """A file that cannot be opened, read or written (code ERR_OPEN); also an OSError."""


def error_for(code: int, message: str) -> MeshError:
    """The exception for a library failure of `code` with `message`."""
    cls = MeshFileError if code == ERR_OPEN else MeshError
    return cls(message, code)
