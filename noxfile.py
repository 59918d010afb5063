"""The test suite on each supported Python version (the classifiers of
pyproject.toml): `nox` runs it on every one found on the PATH as python3.X,
`nox -s tests-3.13` on one of them.

A session runs the README's test command, `pip install '.[test]'` and
`python -m pytest`, in a fresh virtual environment of its Python; arguments
after `--` go to pytest. The build directories are per version (build/cp3XX-*
and build/testing/cpython-3XX), so sessions share nothing but the sources.
"""
import nox

PYTHONS = nox.project.python_versions(nox.project.load_toml("pyproject.toml"))


@nox.session(python=PYTHONS)
def tests(session: nox.Session) -> None:
    session.install(".[test]")
    session.run("python", "-m", "pytest", *session.posargs)
