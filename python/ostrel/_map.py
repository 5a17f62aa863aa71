"""The console script ostrel-map: the command-line tool itself (its C++ program, built with the
package into ostrel/bin), run with the arguments given, so that its options, output, messages
and exit codes are the tool's own. See docs/ostrel-map.md."""

from __future__ import annotations

import os
import sys
from pathlib import Path

#: The tool's program inside the package.
PROGRAM = Path(__file__).resolve().parent / "bin" / "ostrel-map"


def main() -> int:
    """Replaces this process by the tool with the command line's arguments; exit code 1 with a
    line on standard error when the package was built without it."""
    if not os.access(PROGRAM, os.X_OK):
        print(f"ostrel-map: the tool is not part of this install ({PROGRAM} is missing)",
              file=sys.stderr)
        return 1
    sys.stdout.flush()
    sys.stderr.flush()
    os.execv(PROGRAM, ["ostrel-map", *sys.argv[1:]])


if __name__ == "__main__":
    sys.exit(main())
