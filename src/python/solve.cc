#include "python/solve.h"

#include <chrono>
#include <cstdint>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "base/fault.h"
#include "python/convert.h"
#include "python/loader.h"
#include "python/package_data_type.h"
#include "python/results.h"
#include "resolver/package_table.h"
#include "resolver/report.h"
#include "resolver/solver.h"

namespace pyvek {
namespace {

// The arguments of one call, as Python objects (borrowed), before conversion.
struct SolveArgs {
  PyObject* package_requests = nullptr;
  PyObject* packages = Py_None;
  PyObject* load_family = Py_None;
  PyObject* variant_select_mode = nullptr;
  PyObject* filters = Py_None;
  PyObject* max_iterations = Py_None;
};

constexpr const char* kKeywordNames[] = {"load_family", "variant_select_mode", "filters", "max_iterations"};

void bind_arguments(PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames, SolveArgs& out) {
  const Py_ssize_t nargs = PyVectorcall_NARGS(nargsf);
  PyObject** keyword_slots[] = {&out.load_family, &out.variant_select_mode, &out.filters, &out.max_iterations};
  bool given[4] = {false, false, false, false};
  const Py_ssize_t nkw = kwnames ? PyTuple_GET_SIZE(kwnames) : 0;
  for (Py_ssize_t i = 0; i < nkw; ++i) {
    // Compared and formatted as Python strings: a keyword name need not be
    // encodable as UTF-8 (a lone surrogate), and is then simply unknown.
    PyObject* key = PyTuple_GET_ITEM(kwnames, i);
    const auto is = [key](const char* name) { return PyUnicode_CompareWithASCIIString(key, name) == 0; };
    size_t k = 0;
    while (k < 4 && !is(kKeywordNames[k])) ++k;
    if (k == 4) {
      if (is("package_requests") || is("packages")) {
        PyErr_Format(PyExc_TypeError,
                     "solve() got some positional-only arguments passed as keyword arguments: '%U'", key);
      } else {
        PyErr_Format(PyExc_TypeError, "solve() got an unexpected keyword argument '%U'", key);
      }
      throw nb::python_error();
    }
    if (given[k]) {
      raise(PyExc_TypeError, std::string("solve() got multiple values for argument '") + kKeywordNames[k] + "'");
    }
    given[k] = true;
    *keyword_slots[k] = args[nargs + i];
  }
  if (nargs == 0) raise(PyExc_TypeError, "solve() missing required argument 'package_requests' (pos 1)");
  if (nargs > 2) {
    raise(PyExc_TypeError, "solve() takes 1 or 2 positional arguments but " + std::to_string(nargs) +
                               " were given");
  }
  out.package_requests = args[0];
  if (nargs == 2) out.packages = args[1];
}

// The caller's packages, filed from the list in one pass that reads the
// objects and not their records: the table is lent the records, which the
// objects keep alive, and reads them through the list, for as long as no
// Python code runs (see `run`).
struct TakenPackages {
  // The objects that keep the lent records alive (a new list when the
  // caller's sequence was not a list or tuple).
  nb::object objects;
  vek::PackageTable::Builder filed;
};

// The error for an item of `packages` that is not a PackageData.
[[noreturn]] [[gnu::noinline]] void refuse_package_item(Py_ssize_t i, PyObject* item) {
  raise(PyExc_TypeError,
        "argument 'packages': item " + std::to_string(i) + " is " + type_name_of(item) + ", not PackageData");
}

TakenPackages take_packages(PyObject* packages) {
  TakenPackages taken;
  if (packages == Py_None) return taken;
  if (PyUnicode_Check(packages)) refuse_str_as_list("packages");
  if (!PySequence_Check(packages)) {
    raise(PyExc_TypeError, "argument 'packages': expected a sequence of PackageData, got " + type_name_of(packages));
  }
  taken.objects = nb::steal(PySequence_Fast(packages, "expected a sequence"));
  if (!taken.objects.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(taken.objects.ptr());
  PyObject** items = PySequence_Fast_ITEMS(taken.objects.ptr());
  taken.filed = vek::PackageTable::Builder([items](size_t i) { return &record_of(items[i]); });
  taken.filed.reserve(static_cast<size_t>(n));
  // A long list lies out of cache: its objects are fetched some items ahead.
  constexpr Py_ssize_t kObjectsAhead = 16;
  PyTypeObject* const package_data = package_data_type();
  taken.filed.lend(static_cast<size_t>(n), [items, n, package_data](size_t at) -> const vek::PackageTable::Lent& {
    const auto i = static_cast<Py_ssize_t>(at);
    if (i + kObjectsAhead < n) __builtin_prefetch(items[i + kObjectsAhead]);
    if (!Py_IS_TYPE(items[i], package_data)) refuse_package_item(i, items[i]);
    return lent_of(items[i]);
  });
  return taken;
}

void convert_filters(PyObject* filters) {
  if (filters == Py_None) return;
  if (PyUnicode_Check(filters)) refuse_str_as_list("filters");
  if (!PySequence_Check(filters)) {
    raise(PyExc_TypeError, "argument 'filters': expected a sequence of (str, str) tuples, got " +
                               type_name_of(filters));
  }
  nb::object seq = nb::steal(PySequence_Fast(filters, "expected a sequence"));
  if (!seq.is_valid()) throw nb::python_error();
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(seq.ptr());
  PyObject** items = PySequence_Fast_ITEMS(seq.ptr());
  for (Py_ssize_t i = 0; i < n; ++i) {
    PyObject* pair = items[i];
    if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 || !PyUnicode_Check(PyTuple_GET_ITEM(pair, 0)) ||
        !PyUnicode_Check(PyTuple_GET_ITEM(pair, 1))) {
      raise(PyExc_TypeError, "argument 'filters': item " + std::to_string(i) + " is not a (str, str) tuple");
    }
  }
}

void convert_max_iterations(PyObject* value) {
  if (value == Py_None) return;
  if (!PyLong_Check(value)) {
    raise(PyExc_TypeError, "argument 'max_iterations': expected int or None, got " + type_name_of(value));
  }
  const size_t limit = PyLong_AsSize_t(value);
  if (limit == static_cast<size_t>(-1) && PyErr_Occurred()) {
    PyErr_Clear();
    raise(PyExc_OverflowError, "argument 'max_iterations': must be a non-negative integer that fits a machine word");
  }
}

// The search holds off signal handlers this long: a handler is Python code,
// so before the first one the supplied table must keep its own counts on the
// records it was lent, which on a long list costs a few milliseconds that
// most solves never need.
constexpr std::chrono::milliseconds kSignalsHeldOff{100};

SolveResultData run(Clock::time_point start, std::vector<std::string> requests, vek::PackageTable::Builder packages,
                    vek::Loader loader, const LoadErrorSlot& load_error, bool intersection_priority) {
  vek::PackageTable::Built supplied = std::move(packages).build();
  if (const auto& duplicate = supplied.duplicate) {
    return SolveResultData::error(vek::report::duplicate_package(duplicate->family, duplicate->version), start);
  }
  vek::Rc<vek::PackageTable> table = supplied.table;
  vek::Rc<vek::PackageRepo> repo = vek::PackageRepo::create(std::move(supplied.table), std::move(loader));

  std::optional<vek::Solver> solver;
  std::optional<std::string> scope_error;
  vek::FailureData scope_error_data;
  bool faulted = false;
  try {
    std::vector<vek::Requirement> parsed;
    parsed.reserve(requests.size());
    for (const std::string& text : requests) parsed.push_back(vek::Requirement::parse(text));
    auto built = vek::Solver::new_with_options(std::move(parsed), repo, intersection_priority);
    if (auto* error = std::get_if<vek::ScopeError>(&built)) {
      scope_error = error->to_string();
      scope_error_data = vek::failure_data(*error);
    } else {
      solver.emplace(std::move(std::get<vek::Solver>(built)));
      // Ctrl-C stops a long search: pending signals are checked at every step
      // once the search has run a while.
      solver->set_step_hook([&table, start] {
        if (Clock::now() - start < kSignalsHeldOff) return;
        table->keep_records();
        if (PyErr_CheckSignals() < 0) throw nb::python_error();
      });
      solver->solve();
    }
  } catch (const vek::UsageFault&) {
    faulted = true;  // an unreadable request or version text
  } catch (const vek::InternalFault&) {
    faulted = true;  // a broken invariant of ours
  }
  // Anything else (an interrupt from the loader or the step hook, memory
  // running out) stops the call as a Python exception.

  if (load_error->has_value()) return SolveResultData::error(**load_error, start);
  if (faulted) return SolveResultData::error(std::string(vek::report::kSolverPanicked), start);
  if (scope_error) {
    SolveResultData r;
    r.status = "failed";
    r.failure_description = std::move(*scope_error);
    r.failure = std::move(scope_error_data);
    r.solve_time_ms = elapsed_ms(start);
    return r;
  }

  SolveResultData r;
  r.solve_time_ms = elapsed_ms(start);
  const vek::SolverStatus status = solver->status();
  if (status == vek::SolverStatus::Solved) {
    r.status = "solved";
    if (const auto* scopes = solver->resolved_packages()) r.resolved_packages.reserve(scopes->size());
    solver->take_resolved([&r](const vek::PackageScope& scope) {
      if (scope.is_ephemeral()) {
        const auto& request = scope.package_request();
        if (request && !request->conflict()) r.resolved_ephemerals.push_back(request->to_string());
      } else if (const vek::PackageVariant* variant = scope.solved_variant()) {
        r.resolved_packages.add(*variant);
      }
    });
  } else if (status == vek::SolverStatus::Failed) {
    r.status = "failed";
    r.failure_description = solver->failure_description();
    if (const vek::FailureReason* reason = solver->failure_reason()) r.failure = reason->data();
  } else {
    return SolveResultData::error(vek::report::unexpected_status(status), start);
  }
  r.num_iterations = solver->num_iterations();
  return r;
}

PyObject* solve(PyObject*, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return call_guarded([&]() -> PyObject* {
    SolveArgs a;
    bind_arguments(args, nargsf, kwnames, a);
    std::vector<std::string> requests = strict_str_list(a.package_requests, "package_requests");
    std::string mode = "version_priority";
    if (a.variant_select_mode) mode = strict_str(a.variant_select_mode, "variant_select_mode");
    convert_filters(a.filters);
    convert_max_iterations(a.max_iterations);
    auto load_error = std::make_shared<std::optional<std::string>>();
    vek::Loader loader;
    if (a.load_family != Py_None) {
      nb::object callback = nb::borrow(a.load_family);
      const bool with_range = accepts_range(callback);
      loader = make_loader(std::move(callback), with_range, load_error);
    }
    // Last, as the lent records must outlive the solve: from here on no
    // Python code runs before the table keeps its own counts.
    TakenPackages packages = take_packages(a.packages);

    const Clock::time_point start = Clock::now();
    if (mode != "version_priority" && mode != "intersection_priority") {
      raise(PyExc_ValueError,
            "variant_select_mode must be 'version_priority' or 'intersection_priority' (got " +
                quoted_literal(mode) + ")");
    }
    PyObject* result = new_solve_result(run(start, std::move(requests), std::move(packages.filed), std::move(loader),
                                            load_error, mode == "intersection_priority"));
    if (!result) throw nb::python_error();
    return result;
  });
}

PyMethodDef solve_def = {
    "solve", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(solve)), METH_FASTCALL | METH_KEYWORDS,
    "solve(package_requests, packages=None, /, *, load_family=None, "
    "variant_select_mode=\"version_priority\", filters=None, max_iterations=None)\n--\n\n"
    "Resolve `package_requests` against the given package repository.\n\n"
    "`package_requests` are mox-style requirement strings (\"python-3\", \"foo-1.2+<2\",\n"
    "\"!bar\", \"~baz-1\", \".ephemeral-1\").\n\n"
    "`packages` is a list of `PackageData` mirroring the package system's already\n"
    "loaded packages; the module does not read the file system itself. The list is\n"
    "optional when `load_family` is supplied.\n\n"
    "`load_family` is an optional callable that takes a family name and returns a\n"
    "list of `PackageData`. It is invoked on demand the first time the solver needs a\n"
    "family that is not in `packages`, and its result is cached for as long as the\n"
    "solve runs; an empty list means that there is no such family. A callback with a\n"
    "parameter named `version_range` (or a ** parameter) is called as\n"
    "`load_family(name, version_range=text_or_None)` with the range the solver needs\n"
    "(None for all versions); every other callback, including one with a * parameter\n"
    "or with several parameters, is called with the name alone. An exception raised\n"
    "by the callback ends the solve with status \"error\"; one that is not an\n"
    "Exception (KeyboardInterrupt, SystemExit) propagates unchanged.\n\n"
    "`variant_select_mode` is \"version_priority\" (the default) or\n"
    "\"intersection_priority\", mirroring the package system's configuration setting\n"
    "of that name.\n\n"
    "`filters` (pairs of filter type and pattern) and `max_iterations` (an iteration\n"
    "cap) are reserved and ignored.\n\n"
    "Returns a `SolveResult`; its `resolved_packages` gives the rich form. Apart from\n"
    "wrong argument types and an invalid mode, every outcome is reported through the\n"
    "result's status (\"solved\", \"failed\" or \"error\"). SIGINT (Ctrl-C) stops a long\n"
    "search: once it has run for a tenth of a second, pending signals are handled\n"
    "between solve steps, and the exception of their handler (KeyboardInterrupt for\n"
    "SIGINT) propagates."};

}  // namespace

PyObject* create_solve_function(PyObject* module) {
  nb::object module_name = nb::steal(PyModule_GetNameObject(module));
  if (!module_name.is_valid()) return nullptr;
  return PyCFunction_NewEx(&solve_def, nullptr, module_name.ptr());
}

}  // namespace pyvek
