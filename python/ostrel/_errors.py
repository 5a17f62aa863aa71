"""The exceptions of ostrel: a failure the library reports, with its code and its message."""

from __future__ import annotations

#: The library's error codes and what each means.
CODES = {
    -1: "a file cannot be opened, read or written",
    -2: "syntax: text where a number belongs, a wrong number of fields, a file ending early",
    -3: "a count that is negative, too large or larger than the file can hold",
    -4: "a node index or id out of range, a repeated id, a triangle repeating a corner",
    -5: "a NaN or infinite coordinate, or a value that does not fit",
    -6: "out of memory",
    -7: "a missing array for a non-zero count",
    -8: "a format that cannot be told or written, or a mesh that cannot be written",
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
    """A file that cannot be opened, read or written (code -1); also an OSError."""


def error_for(code: int, message: str) -> MeshError:
    """The exception for a library failure of `code` with `message`."""
    cls = MeshFileError if code == -1 else MeshError
    return cls(message, code)
