"""How this example studio evaluates the package files that pyvek's static
reader declines: it runs the file as its package system would, with the
names that package files may use (`early`, `late`, `this`) and the site's
settings, then calls the early-bound fields.

    pyvek resolve studio_env --evaluate-with studio_loader:evaluate

(from this directory, or with it on PYTHONPATH). This runs the code of the
package files, as the package system does when it loads them.
"""
import pyvek

# The site's settings, which a package file reads through `this.config`.
SITE_CONFIG = {"python_version": "3.11"}


def _bind(when):
    """`@early()` and `@late()`: mark a function as a field computed by the package system."""
    def decorator(function):
        function.bound = when
        return function
    return lambda: decorator


class _This:
    """The package being loaded, as its own file sees it."""

    config = SITE_CONFIG


def evaluate(path):
    namespace = {"early": _bind("early"), "late": _bind("late"), "this": _This()}
    with open(path, encoding="utf-8") as f:
        code = compile(f.read(), path, "exec")
    exec(code, namespace)

    def field(name, default):
        value = namespace.get(name, default)
        return value() if getattr(value, "bound", None) == "early" else value

    return pyvek.PackageData(field("name", None), field("version", None),
                             field("requires", []), field("variants", []))
