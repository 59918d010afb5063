"""A whole resolve written out literally, for tests to compare `solve` with.

Every step is done the plain way, without the resolver's indexes: each
extraction pass asks every scope, each narrowing looks at every scope, the
reduction pairs come from testing every pair, the cycle search recurses, and
the dependency order moves names to the front of a work list. Slices are
reordered in place exactly where the resolver does it (a split sorts the
slice's versions; sorting an entry replaces it with a sorted copy), so that
the order of reductions in failure texts can be compared too. Versions,
ranges and the merging of two requirements are the resolver's own primitives
(from the testing module), which have tests of their own."""
import functools

import _pyvek_testing as t

Req = t.Requirement


def plain(name, rng):
    """A requirement on `name` within `rng`: separator "-", no flags."""
    if rng.is_any():
        return Req(name)
    text = str(rng)
    return Req(name + ("" if text[:1] in "<=>" else "-") + text)


class ReqList:
    """Requirements merged per family, in first-seen order, or the first pair
    that cannot be merged."""

    def __init__(self, reqs):
        self.conflict = None
        self.by_name = {}
        self.requirements = []
        for r in reqs:
            have = self.by_name.get(r.name)
            if have is None:
                self.by_name[r.name] = r
                continue
            merged = have.merged(r)
            if merged is None:
                self.conflict = (have, r)
                return
            self.by_name[r.name] = merged
        seen = set()
        for r in reqs:
            if r.name not in seen:
                seen.add(r.name)
                self.requirements.append(self.by_name[r.name])
        self.names = [r.name for r in self.requirements if not r.conflict]
        self.conflict_names = [r.name for r in self.requirements if r.conflict]


# ---- versions, range keys, variant keys --------------------------------------

cmp_versions = t.compare_versions


def cmp(a, b):
    return (a > b) - (a < b)


def cmp_end(a, b, upper):
    """Compares two interval ends, given as (kind, version text)."""

    def place(e):
        if e[0] == "unbounded":
            return 2 if upper else 0
        return 1

    def flag(e):
        if upper:
            return 1 if e[0] == "exclusive" else 2
        return -1 if e[0] == "exclusive" else -2

    c = cmp(place(a), place(b))
    if c or place(a) != 1:
        return c or cmp(flag(a), flag(b))
    return cmp_versions(a[1], b[1]) or cmp(flag(a), flag(b))


def cmp_range_keys(a, b):
    ia = a.intervals() if a is not None else []
    ib = b.intervals() if b is not None else []
    for x, y in zip(ia, ib):
        c = cmp_end(x[0], y[0], False) or cmp_end(x[1], y[1], True)
        if c:
            return c
    return cmp(len(ia), len(ib))


def cmp_lists(a, b, item):
    for x, y in zip(a, b):
        c = item(x, y)
        if c:
            return c
    return cmp(len(a), len(b))


def cmp_variant_keys(a, b):
    return (cmp(a[0], b[0])
            or cmp_lists(a[1], b[1], lambda x, y: cmp(x[0], y[0]) or cmp_range_keys(x[1], y[1]))
            or cmp(a[2], b[2])
            or cmp_lists(a[3], b[3], lambda x, y: cmp_range_keys(x[0], y[0]) or cmp(x[1].encode(), y[1].encode()))
            or cmp((a[4] is not None, a[4] or 0), (b[4] is not None, b[4] or 0)))


def variant_sort_key(variant, context):
    """(requested count, requested, additional count, additional, index)."""
    requested, remembered = [], set()
    for position, request in enumerate(context.request_list.requirements):
        if request.conflict:
            continue
        mine = variant.requires.by_name.get(request.name)
        if mine is not None:
            requested.append((-position, mine.range))
            remembered.add(request.name)
    additional = [(r.range, r.name) for r in variant.requires.requirements
                  if not r.conflict and r.name not in remembered]
    return (len(requested) if context.intersection_priority else 0, requested, -len(additional), additional,
            variant.index)


# ---- variants, entries, the variant cache --------------------------------------

class Variant:
    def __init__(self, name, version, index, requires):
        self.name, self.version, self.index, self.requires = name, version, index, requires


class Entry:
    def __init__(self, version, variants, sorted_):
        self.version, self.variants, self.sorted = version, variants, sorted_

    def sorted_copy(self, context):
        """This entry in preference order. A private copy is sorted, so no
        other holder sees the new order."""
        if self.sorted:
            return self
        keyed = sorted(((variant_sort_key(v, context), i) for i, v in enumerate(self.variants)),
                       key=functools.cmp_to_key(lambda a, b: cmp_variant_keys(a[0], b[0]) or cmp(a[1], b[1])))
        return Entry(self.version, [self.variants[i] for _, i in reversed(keyed)], True)


class Context:
    def __init__(self, request_list, families, intersection_priority):
        self.request_list = request_list
        self.families = families  # name -> [(version text, requires, variants)] in caller order
        self.intersection_priority = intersection_priority
        self.lists = {}

    def entries_of(self, name):
        """The family's versions, ascending (stable), each built once; None
        when the family does not exist."""
        if name not in self.families:
            return None
        if name not in self.lists:
            built = []
            for version, base, variants in self.families[name]:
                made = []
                for index, own in (enumerate(variants) if variants else [(None, [])]):
                    requires = ReqList([Req(x) for x in base] + [Req(x) for x in own])
                    # A variant whose requirements cannot all hold, or that
                    # forbids its own version, is never a candidate.
                    if requires.conflict is not None:
                        continue
                    mine = requires.by_name.get(name)
                    if mine is not None and mine.conflict and mine.range is not None and mine.range.contains(version):
                        continue
                    made.append(Variant(name, version, index, requires))
                built.append((version, Entry(version, made, False) if made else None))
            built.sort(key=functools.cmp_to_key(lambda a, b: cmp_versions(a[0], b[0])))
            self.lists[name] = built
        return self.lists[name]

    def slice_of(self, name, rng):
        entries = self.entries_of(name)
        if entries is None:
            return None
        kept = [e for v, e in entries if e is not None and rng.contains(v)]
        return Slice(self, name, kept) if kept else None


# ---- slices ---------------------------------------------------------------------

def cannot_both_hold(d, r):
    if d.range is None:
        return False
    if d.conflict and r.conflict:
        return False
    if d.conflict:
        return d.range.issuperset(r.range)
    if r.conflict:
        return r.range.issuperset(d.range)
    return not d.range.intersects(r.range)


class Reduction:
    def __init__(self, variant, d, r):
        self.text = (f"{variant.name}-{variant.version}[{'' if variant.index is None else variant.index}] "
                     f"requires {d} (conflicts with {r})")


class Slice:
    def __init__(self, context, name, entries, extracted=(), sorted_=False):
        self.context, self.name, self.entries = context, name, entries
        self.extracted, self.sorted = set(extracted), sorted_

    def variants(self):
        return [v for e in self.entries for v in e.variants]

    def num_variants(self):
        return len(self.variants())

    def covered_range(self):
        rng = None
        for e in self.entries:
            one = t.Range("==" + e.version)
            rng = one if rng is None else rng.union(one)
        return rng

    def common_fams(self):
        variants = self.variants()
        if not variants:
            return set()
        common = set(variants[0].requires.names)
        for v in variants[1:]:
            common &= set(v.requires.names)
        return common

    def fam_requires(self):
        return {n for v in self.variants() for n in v.requires.names + v.requires.conflict_names}

    def derived(self, entries):
        return Slice(self.context, self.name, entries, (), self.sorted)

    def sort_entry(self, i):
        self.entries[i] = self.entries[i].sorted_copy(self.context)
        return self.entries[i]

    def first_variant(self):
        return self.sort_entry(0).variants[0]

    def intersect(self, rng):
        if rng.is_any():
            return "unchanged", None
        kept = [e for e in self.entries if rng.contains(e.version)]
        if not kept:
            return "empty", None
        if len(kept) == len(self.entries):
            return "unchanged", None
        return "changed", self.derived(kept)

    def reduce_by(self, r):
        if r.range is None or r.name not in self.fam_requires():
            return "unchanged", None, []
        reductions, entries = [], []
        for e in self.entries:
            kept = []
            for v in e.variants:
                d = v.requires.by_name.get(r.name)
                if d is not None and cannot_both_hold(d, r):
                    reductions.append(Reduction(v, d, r))
                else:
                    kept.append(v)
            if len(kept) == len(e.variants):
                entries.append(e)
            elif kept:
                entries.append(Entry(e.version, kept, e.sorted))
        if not entries:
            return "total", None, reductions
        if not reductions:
            return "unchanged", None, []
        return "changed", self.derived(entries), reductions

    def extract(self):
        common = self.common_fams()
        if len(common) <= len(self.extracted):
            return None
        chosen = min(common - self.extracted, key=lambda n: n.encode())
        rng = None
        for v in self.variants():
            d = v.requires.by_name[chosen]
            rng = d.range if rng is None else rng.union(d.range)
        return (Slice(self.context, self.name, list(self.entries), self.extracted | {chosen}, self.sorted),
                plain(chosen, rng if rng is not None else t.Range.any()))

    def split(self):
        if not self.sorted:
            order = sorted(range(len(self.entries)),
                           key=functools.cmp_to_key(lambda a, b: -cmp_versions(self.entries[a].version,
                                                                              self.entries[b].version) or cmp(a, b)))
            self.entries[:] = [self.entries[i] for i in order]
            self.sorted = True
        if self.num_variants() > 2:
            s = set(self.first_variant().requires.names) - self.extracted
            if s:
                for e in range(len(self.entries)):
                    entry = self.sort_entry(e)
                    for k, v in enumerate(entry.variants):
                        s &= set(v.requires.names)
                        if not s:
                            if e == 0 and k == 0:
                                raise AssertionError("split point cannot be the very first variant")
                            if k == 0:
                                return self.split_at(e - 1, len(self.entries[e - 1].variants))
                            return self.split_at(e, k)
                raise AssertionError("split() called on a slice with a common dependency family")
        self.sort_entry(0)
        return self.split_at(0, 1)

    def split_at(self, e, k):
        entry = self.entries[e]
        if k >= len(entry.variants):
            return self.derived(self.entries[:e + 1]), self.derived(self.entries[e + 1:])
        entry = self.sort_entry(e)
        e1 = Entry(entry.version, entry.variants[:k], True)
        e2 = Entry(entry.version, entry.variants[k:], True)
        return self.derived(self.entries[:e] + [e1]), self.derived([e2] + self.entries[e + 1:])


# ---- scopes ---------------------------------------------------------------------

class ScopeError(Exception):
    def __init__(self, family, request=None):
        self.family, self.request = family, request
        super().__init__(f"package could not be found: {request}" if request is not None
                         else f"package family not found: {family}")


class Scope:
    def __init__(self, context, name, request, slice_):
        self.context, self.name, self.request, self.slice = context, name, request, slice_
        self.is_ephemeral = name.startswith(".")

    @property
    def is_conflict(self):
        return self.request is not None and self.request.conflict

    @staticmethod
    def create(r, context):
        if r.name.startswith(".") or r.conflict:
            return Scope(context, r.name, r, None)
        found = context.slice_of(r.name, r.range)
        if found is not None:
            return Scope.package(context, r.name, found)
        if context.entries_of(r.name) is not None:
            raise ScopeError(r.name, plain(r.name, r.range))
        raise ScopeError(r.name)

    @staticmethod
    def package(context, name, slice_):
        return Scope(context, name, plain(name, slice_.covered_range()), slice_)

    def intersect(self, g):
        if self.is_ephemeral:
            r = self.request
            if r.range is None:
                new = g
            elif r.conflict:
                new = g.difference(r.range)
            else:
                new = g.intersection(r.range)
            if new is None:
                return "empty", None
            if r.range is not None and new == r.range:
                return "unchanged", None
            return "changed", Scope(self.context, self.name, plain(self.name, new), None)
        if self.is_conflict:
            d = g.difference(self.request.range) if self.request.range is not None else g
            if d is None:
                return "empty", None
            found = self.context.slice_of(self.name, d)
            if found is None:
                return "empty", None
            return "changed", Scope.package(self.context, self.name, found)
        outcome, new = self.slice.intersect(g)
        return outcome, new and Scope.package(self.context, self.name, new)

    def reduce_by(self, r):
        if self.is_conflict or self.is_ephemeral:
            return "unchanged", None, []
        outcome, new, reductions = self.slice.reduce_by(r)
        return outcome, new and Scope.package(self.context, self.name, new), reductions

    def extract(self):
        if self.is_conflict or self.is_ephemeral:
            return None
        got = self.slice.extract()
        if got is None:
            return None
        return Scope(self.context, self.name, self.request, got[0]), got[1]

    def split(self):
        if self.is_conflict or self.is_ephemeral or self.slice.num_variants() == 1:
            return None
        a, b = self.slice.split()
        return Scope.package(self.context, self.name, a), Scope.package(self.context, self.name, b)

    def solved_variant(self):
        if self.slice is None or self.slice.num_variants() != 1:
            return None
        if len(self.slice.common_fams()) > len(self.slice.extracted):
            return None
        return self.slice.first_variant()

    def fam_requires_contains(self, family):
        if self.is_conflict or self.is_ephemeral or self.slice is None:
            return False
        return family in self.slice.fam_requires()


# ---- phases ---------------------------------------------------------------------

def conflicts_text(a, b):
    return f"the following package conflicts occurred:\n{a} <--!--> {b}"


class Phase:
    def __init__(self, context, scopes, touched, status, failure=None):
        self.context, self.scopes, self.touched, self.status, self.failure = (
            context, scopes, set(touched), status, failure)

    def solve(self):
        if self.status != "Pending":
            return Phase(self.context, list(self.scopes), self.touched, self.status, self.failure)
        scopes, touched = list(self.scopes), set(self.touched)
        done = [False] * len(scopes)

        def failed(text):
            return Phase(self.context, scopes, (), "Failed", text)

        while True:
            start, promoted = len(scopes), set()
            while scopes:
                extracted = []
                for i in range(len(scopes)):
                    if done[i]:
                        continue
                    while (got := scopes[i].extract()) is not None:
                        scopes[i] = got[0]
                        extracted.append(got[1])
                    done[i] = True
                if not extracted:
                    break
                merged = ReqList(extracted)
                if merged.conflict is not None:
                    return failed(conflicts_text(*merged.conflict))
                matched = set()
                for i in range(len(scopes)):
                    entry = merged.by_name.get(scopes[i].name)
                    if entry is None:
                        continue
                    matched.add(scopes[i].name)
                    outcome, new = scopes[i].intersect(entry.range)
                    if outcome == "empty":
                        return failed(conflicts_text(entry, scopes[i].request))
                    if outcome == "changed":
                        was_conflict = scopes[i].is_conflict
                        scopes[i] = new
                        touched.add(i)
                        done[i] = False
                        if was_conflict and not new.is_conflict:
                            promoted.add(i)
                for r in merged.requirements:
                    if r.name in matched:
                        continue
                    try:
                        scopes.append(Scope.create(r, self.context))
                    except ScopeError as error:
                        family = Req(error.family)
                        return failed(conflicts_text(family, error.request if error.request is not None else family))
                    done.append(False)
            n = len(scopes)
            if n == start and not touched and not promoted:
                return self.made(scopes)

            def depends(x, y):
                return scopes[x].fam_requires_contains(scopes[y].name)

            pairs = set()
            for x in range(n):
                for y in range(n):
                    if x == y or not depends(x, y):
                        continue
                    if (x < start and (y in touched or y >= start)) or x >= start or x in promoted:
                        pairs.add((x, y))
            work = sorted(pairs)
            while work:
                x, y = work.pop()
                outcome, new, reductions = scopes[x].reduce_by(scopes[y].request)
                if outcome == "total":
                    return failed("the following package conflicts caused a complete reduction:\n"
                                  + "\n".join(r.text for r in reductions))
                if outcome == "changed":
                    scopes[x] = new
                    done[x] = False
                    work += [(j, x) for j in range(n) if j != x and depends(j, x)]
            touched = set()

    def made(self, scopes):
        solved = all(s.is_conflict or s.is_ephemeral or s.solved_variant() is not None for s in scopes)
        return Phase(self.context, scopes, (), "Solved" if solved else "Exhausted")

    def split(self):
        for k, scope in enumerate(self.scopes):
            halves = scope.split()
            if halves is not None:
                first, second = list(self.scopes), list(self.scopes)
                first[k], second[k] = halves
                return Phase(self.context, first, {k}, "Pending"), Phase(self.context, second, {k}, "Pending")
        raise AssertionError("an exhausted phase always has a splittable scope")

    def finalise(self):
        nodes, edges, index = [], [], {}
        for i, scope in enumerate(self.scopes):
            if scope.is_conflict:
                continue
            nodes.append(scope.name)
            index[scope.name] = i
            variant = scope.solved_variant()
            if variant is not None:
                edges += [(scope.name, r.name) for r in variant.requires.requirements if not r.conflict]
        kept = [s for s in self.scopes if not s.is_conflict]
        cycle = find_cycle(nodes, edges)
        if cycle:
            text = " --> ".join(f"{n}-{self.scopes[index[n]].solved_variant().version}" for n in cycle)
            return Phase(self.context, kept, (), "Cyclic", "a cyclic dependency was detected:\n" + text)
        requested = [r.name for r in self.context.request_list.requirements]
        order = [self.scopes[index[n]] for n in dependency_order(nodes, edges, requested)]
        return Phase(self.context, order, (), self.status)


def find_cycle(nodes, edges):
    """The recursive cycle search: names in ascending order, depth first."""
    targets = {}
    for a, b in edges:
        targets.setdefault(a, [])
        if b not in targets[a]:
            targets[a].append(b)
    state, path = {}, []

    def visit(node):
        state[node] = "visiting"
        path.append(node)
        for target in sorted(targets.get(node, [])):
            if target not in state:
                found = visit(target)
                if found:
                    return found
            elif state[target] == "visiting":
                return path[path.index(target):]
        path.pop()
        state[node] = "done"
        return None

    for node in sorted(set(nodes) | {x for e in edges for x in e}):
        if node not in state:
            found = visit(node)
            if found:
                return found
    return []


def dependency_order(nodes, edges, requested):
    """The work list: requested names, then the others by name; a name that
    reaches a later one waits behind it."""
    targets = {}
    for a, b in edges:
        targets.setdefault(a, set()).add(b)
    all_nodes = set(nodes) | {x for e in edges for x in e}

    def reach(n):
        seen, stack = set(), [n]
        while stack:
            x = stack.pop()
            if x in seen:
                continue
            seen.add(x)
            stack.extend(y for y in targets.get(x, ()) if y not in seen)
        seen.discard(n)
        return seen

    reachable = {n: reach(n) for n in all_nodes}
    work = list(requested) + sorted(all_nodes - set(requested))
    out = []
    while work:
        c = work[0]
        if c in out or c not in all_nodes:
            work.pop(0)
            continue
        for i in range(1, len(work)):
            if work[i] in reachable[c]:
                work.insert(0, work.pop(i))
                break
        else:
            out.append(c)
            work.pop(0)
    return out


# ---- the driver, and the result as `solve` reports it -------------------------------

def resolve(requests, families, mode="version_priority"):
    """(status, resolved triples, resolved ephemerals, failure description,
    num_iterations) as `pyvek.solve` reports them."""
    request_list = ReqList([Req(x) for x in requests])
    context = Context(request_list, families, mode == "intersection_priority")
    if request_list.conflict is not None:
        return "failed", [], [], conflicts_text(*request_list.conflict), 0
    try:
        first = Phase(context, [Scope.create(r, context) for r in request_list.requirements],
                      range(len(request_list.requirements)), "Pending")
    except ScopeError as error:
        return "failed", [], [], str(error), 0
    stack, iterations = [first], 0

    def status():
        top = stack[-1]
        if top.status == "Cyclic":
            return "Failed"
        if len(stack) > 1:
            return "Solved" if top.status == "Solved" else "Unsolved"
        return "Unsolved" if top.status in ("Pending", "Exhausted") else top.status

    while status() == "Unsolved":
        phase = stack.pop()
        if phase.status == "Failed":
            phase = stack.pop()
        if phase.status == "Exhausted":
            first_half, second_half = phase.split()
            stack.append(second_half)
            phase = first_half
        solved = phase.solve()
        iterations += 1
        stack.append(solved.finalise() if solved.status == "Solved" else solved)
    if status() == "Failed":
        return "failed", [], [], stack[-1].failure, iterations
    scopes = stack[-1].scopes
    resolved = [(v.name, v.version, v.index) for v in (s.solved_variant() for s in scopes) if v is not None]
    ephemerals = [str(s.request) for s in scopes if s.is_ephemeral and s.request is not None and not s.request.conflict]
    return "solved", resolved, ephemerals, None, iterations
