"""Command-line tools around the `pyvek` resolver: `pyvek resolve` and `pyvek scan`,
and `explain`, which says why a list of requests fails to resolve and what
change to it would resolve."""

from pyvek_cli.explain import Explanation, RequestPath, ResolveError, Suggestion, explain

__all__ = ["Explanation", "RequestPath", "ResolveError", "Suggestion", "explain"]
