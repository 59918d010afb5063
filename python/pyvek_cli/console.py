"""The `pyvek` command's entry point (also `python -m pyvek_cli`).

It handles Ctrl-C before anything else is loaded: from then on, an interrupt
at any moment, even while the modules load or while the output is flushed at
exit, ends the command at once with code 130 and no traceback. So this module
stays small and imports the command itself only once the handler is in place.
"""
from __future__ import annotations

import json
import os
import signal
import sys
from collections.abc import Sequence
from typing import NoReturn

from pyvek_cli.exit_codes import EXIT_INTERRUPTED

INTERRUPTED = "interrupted"


def wants_json(argv: Sequence[str]) -> bool:
    """Whether the command line asks for JSON output (an option before any `--`)."""
    for arg in argv:
        if arg == "--":
            return False
        if arg == "--json":
            return True
    return False


def outcome_json(status: str, message: str | None, exit_code: int) -> str:
    """The JSON object of an outcome that is not a resolve result."""
    return json.dumps({"status": status, "message": message, "exit_code": exit_code}, indent=2)


def _interrupted(signum: int, frame: object) -> None:
    # Written straight to the descriptors: the interrupt may come in the
    # middle of a buffered write, and the process ends without flushing.
    try:
        if wants_json(sys.argv[1:]):
            os.write(sys.stdout.fileno(), (outcome_json(INTERRUPTED, INTERRUPTED, EXIT_INTERRUPTED) + "\n").encode())
        os.write(sys.stderr.fileno(), f"pyvek: {INTERRUPTED}\n".encode())
    except OSError:  # a reader that went away, say: the code still tells
        pass
    os._exit(EXIT_INTERRUPTED)


def main() -> NoReturn:
    signal.signal(signal.SIGINT, _interrupted)
    from pyvek_cli import cli

    sys.exit(cli.main())
