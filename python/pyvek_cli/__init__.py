"""Command-line tools around the `pyvek` resolver: `pyvek resolve` and `pyvek scan`;
`Repository`, which loads families from package repositories on disk for
`pyvek.solve` (with `ProcessEvaluator` for the files that need evaluation);
and `explain`, which says why a list of requests fails to resolve and what
change to it would resolve."""

from pyvek_cli.evaluation import EvaluationError, ProcessEvaluator
from pyvek_cli.explain import Explanation, RequestPath, ResolveError, Suggestion, explain
from pyvek_cli.repository import Repository

__all__ = ["EvaluationError", "Explanation", "ProcessEvaluator", "Repository", "RequestPath", "ResolveError",
           "Suggestion", "explain"]
