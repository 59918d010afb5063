"""Command-line tools around the `pyvek` resolver: `pyvek resolve` and `pyvek scan`."""
