"""Command-line tools around the `pyvek` resolver."""
