"""Ctrl-C stops a long search: SIGINT during a solve that backtracks for a long
time raises KeyboardInterrupt soon after it arrives, with or without a loader,
leaves nothing behind and the next solve works."""
import gc
import os
import signal
import sys
import subprocess
import time

import pytest

from pyvek import PackageData, solve


def pigeonhole(n):
    """n pigeons p1..pn, each in one of n-1 holes; a hole holds one pigeon (hole
    family hH at the exact version of its pigeon). No solution exists, and the
    search tries (n-1)! placements before it says so: about a minute for n=11."""
    packages = [PackageData(f"p{i}", str(h), [f"h{h}=={i}"]) for i in range(1, n + 1) for h in range(1, n)]
    packages += [PackageData(f"h{h}", str(i)) for h in range(1, n) for i in range(1, n + 1)]
    return [f"p{i}" for i in range(1, n + 1)], packages


@pytest.fixture
def sigint_after():
    """Has another process send SIGINT to this one after a delay (a thread of
    this process could not: the solve holds the interpreter lock throughout,
    as it would against a Ctrl-C from the terminal). Returns a reader of the
    monotonic instant at which the signal was sent."""
    previous = signal.signal(signal.SIGINT, signal.default_int_handler)
    senders = []

    def arm(delay):
        code = ("import os, signal, sys, time; time.sleep(float(sys.argv[1])); "
                "print(time.monotonic(), flush=True); os.kill(int(sys.argv[2]), signal.SIGINT)")
        sender = subprocess.Popen([sys.executable, "-c", code, str(delay), str(os.getpid())],
                                  stdout=subprocess.PIPE, text=True)
        senders.append(sender)
        return lambda: float(sender.communicate(timeout=10)[0])

    yield arm
    for sender in senders:
        if sender.poll() is None:
            sender.kill()
        sender.communicate()
    signal.signal(signal.SIGINT, previous)


def interrupted_solve(arm, with_loader):
    requests, packages = pigeonhole(11)
    loads = []

    def load(name):
        loads.append(name)
        return [p for p in packages if p.name == name]

    sent_at = arm(0.5)
    with pytest.raises(KeyboardInterrupt):
        if with_loader:
            solve(requests, load_family=load)
        else:
            solve(requests, packages)
    assert time.monotonic() - sent_at() < 1.0
    assert not with_loader or loads


@pytest.mark.parametrize("with_loader", [False, True], ids=["packages", "loader"])
def test_sigint_stops_a_long_solve(sigint_after, with_loader):
    interrupted_solve(sigint_after, with_loader)
    small_requests, small_packages = pigeonhole(4)
    result = solve(small_requests, small_packages)
    assert result.status == "failed" and "conflict" in result.failure_description
    assert solve(["p1", "p2"], small_packages).status == "solved"


def test_interrupted_solves_leave_nothing_behind(sigint_after):
    interrupted_solve(sigint_after, False)
    gc.collect()
    blocks = sys.getallocatedblocks()
    for _ in range(3):
        interrupted_solve(sigint_after, True)
    gc.collect()
    assert sys.getallocatedblocks() - blocks < 200


def test_a_signal_handler_that_edits_the_packages_changes_nothing_in_the_solve():
    # Handlers run between the steps of a long search; one that edits the
    # packages or drops the only references to them leaves the search with
    # what it was given. Here the one solution, p1's last choice, needs a
    # family that the search first asks for after two seconds.
    requests, packages = pigeonhole(10)
    packages += [PackageData("p1", "0", ["late"]), PackageData("late", "1")]
    ran = []

    def handler(signum, frame):
        for p in packages:
            p.requires = []
        packages.clear()
        gc.collect()
        ran.append(signum)

    previous = signal.signal(signal.SIGALRM, handler)
    try:
        signal.setitimer(signal.ITIMER_REAL, 0.2)
        result = solve(requests, packages)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)
    assert ran == [signal.SIGALRM]
    assert result.status == "solved", result.failure_description
    assert {("p1", "0", None), ("late", "1", None)} <= set(result.resolved)
