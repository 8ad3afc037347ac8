"""The pytest plugin of vsan.testing.

Fixtures:
  vsan_sim     a Simulator for the test, seeded from the test's vsan_seed
               marker (the nearest one wins), else from the vsan_seed
               fixture; VSAN_RUNTIME_DIR points at it for the test.
  vsan_seed    the seed without a marker: None (an empty database) unless a
               module or conftest.py overrides it.
  vsan_client  a vsan.Client bound to vsan_sim, named "vsan_client".

Options (command line, or the ini setting of the same name):
  --vsan-scope=function|module|session   one simulator per test (default),
               or one per module or per session and seed, reset() before
               each test that uses it
  --vsan-templates=DIR                  a directory of the user's seed
               templates (NAME.json), beside the package's
  --vsan-strict                         every test as if marked vsan_strict

Markers:
  vsan_seed(seed)          the seed of the test's vsan_sim
  vsan_strict(status=...)  calls that match none of the test's expectations
               are refused (with status, default handler_failed) and fail it

A test's handlers and expectations are its own: after the test, what its
handlers raised fails it, and so do its expectations when not met
(verify()).

A failing test that used vsan_sim gets a report section "vsan-simd" with
the simulator's state, the end of its stderr, its last calls and what its
handlers raised.
"""

from __future__ import annotations

import copy
import json
import os
from pathlib import Path
from typing import Any, Dict, Iterator, List, Optional, Tuple

import pytest

from .. import Client
from ._simulator import SeedArg, Simulator, SimulatorError, resolve_seed
from ._spares import Spares

SCOPES = ("function", "module", "session")
SECTION = "vsan-simd"
_SIM_KEY = pytest.StashKey[Simulator]()


def pytest_addoption(parser: pytest.Parser) -> None:
    group = parser.getgroup("vsan", "vsan-simd for tests (vsan.testing)")
    group.addoption(
        "--vsan-scope",
        dest="vsan_scope",
        choices=SCOPES,
        default=None,
        help="how long one vsan_sim lives: function (default), module or session (reset() between tests)",
    )
    group.addoption(
        "--vsan-templates",
        dest="vsan_templates",
        action="append",
        default=None,
        metavar="DIR",
        help="a directory of seed templates (NAME.json) for @pytest.mark.vsan_seed('NAME')",
    )
    group.addoption(
        "--vsan-strict",
        dest="vsan_strict",
        action="store_true",
        default=None,
        help="every test that uses vsan_sim as if marked vsan_strict: unexpected calls are refused and fail it",
    )
    parser.addini("vsan_strict", "every test that uses vsan_sim as if marked vsan_strict", type="bool", default=False)
    parser.addini("vsan_scope", "how long one vsan_sim lives: function, module or session", default="function")
    parser.addini("vsan_templates", "directories of seed templates (NAME.json)", type="paths", default=[])


def pytest_configure(config: pytest.Config) -> None:
    """Declares the vsan_seed marker."""
    config.addinivalue_line(
        "markers",
        "vsan_strict(status=None, session=None): the test's vsan_sim refuses every call that matches none of its "
        "expectations (with status, default handler_failed) and the test fails for it (verify() after the test)",
    )
    config.addinivalue_line(
        "markers",
        "vsan_cassette(path, strict=False, status=None): the test's vsan_sim answers from the capture at path "
        "(relative to the test's file) before the model: sim.play(path)",
    )
    config.addinivalue_line(
        "markers",
        "vsan_seed(seed): the seed of the vsan_sim fixture for this test: a dict in the simulator's seed "
        "schema, a seed file path, or a template's name ('empty', 'two_fabrics', 'lab', or the user's); "
        "also vsan_seed(seed=...)",
    )


def _ini(config: pytest.Config, name: str, default: object) -> object:
    # A plugin named in a test module's pytest_plugins is registered after
    # the options and the ini file were read: its settings are the defaults.
    try:
        return config.getini(name)
    except ValueError:
        return default


def _scope(config: pytest.Config) -> str:
    scope = config.getoption("vsan_scope", default=None) or _ini(config, "vsan_scope", "function") or "function"
    if scope not in SCOPES:
        raise pytest.UsageError(f"vsan_scope must be one of {', '.join(SCOPES)}, not {scope!r}")
    return str(scope)


def _template_dirs(config: pytest.Config) -> List[str]:
    listed = _ini(config, "vsan_templates", [])
    dirs = [os.fspath(p) for p in listed] if isinstance(listed, list) else []
    dirs += list(config.getoption("vsan_templates", default=None) or [])
    return dirs


def _strictness(request: pytest.FixtureRequest) -> Optional[Dict[str, Any]]:
    """The arguments of strict() for the test, or None when it is not strict."""
    marker = request.node.get_closest_marker("vsan_strict")
    if marker is not None:
        if marker.args or set(marker.kwargs) - {"status", "session"}:
            raise pytest.UsageError(
                f"{request.node.nodeid}: vsan_strict takes status= and session= only, not {marker.args!r} {marker.kwargs!r}"
            )
        return dict(marker.kwargs)
    if request.config.getoption("vsan_strict", default=None) or _ini(request.config, "vsan_strict", False):
        return {}
    return None


def _prepare(sim: Simulator, request: pytest.FixtureRequest) -> None:
    """The test's own owner of expectations, strict when it asks."""
    sim.owner = request.node.nodeid
    strict = _strictness(request)
    if strict is not None:
        sim.strict(**strict)
    cassette = request.node.get_closest_marker("vsan_cassette")
    if cassette is not None:
        if len(cassette.args) != 1 or set(cassette.kwargs) - {"strict", "status"}:
            raise pytest.UsageError(
                f"{request.node.nodeid}: vsan_cassette takes one path, and strict= and status=, "
                f"not {cassette.args!r} {cassette.kwargs!r}"
            )
        path = Path(os.fspath(cassette.args[0]))
        if not path.is_absolute():
            path = Path(str(request.node.fspath)).parent / path
        sim.play(path, **cassette.kwargs)


def _marker_seed(request: pytest.FixtureRequest) -> Tuple[bool, SeedArg]:
    """The seed of the nearest vsan_seed marker, if the test has one."""
    marker = request.node.get_closest_marker("vsan_seed")
    if marker is None:
        return False, None
    if len(marker.args) + len(marker.kwargs) != 1 or (marker.kwargs and "seed" not in marker.kwargs):
        raise pytest.UsageError(
            f"{request.node.nodeid}: vsan_seed takes one seed, vsan_seed(seed) or vsan_seed(seed=...), "
            f"not {marker.args!r} {marker.kwargs!r}"
        )
    return True, marker.args[0] if marker.args else marker.kwargs["seed"]


def _seed_key(seed: SeedArg) -> str:
    if seed is None:
        return "none"
    if isinstance(seed, (str, os.PathLike)):
        return "file:" + os.path.realpath(os.fspath(seed))
    return "dict:" + json.dumps(seed, sort_keys=True, default=str)


class SimulatorPool:
    """The simulators that module and session scopes share, by seed."""

    def __init__(self) -> None:
        self._sims: Dict[Tuple[str, str], Simulator] = {}

    def get(self, owner: str, seed: SeedArg, template_dirs: List[str]) -> Tuple[Simulator, bool]:
        """A running simulator of owner (a module, or the session) with seed,
        and whether it is new.  Moving to another module stops the last
        module's simulators."""
        for key in [k for k in self._sims if k[0] != owner and k[0] != "session"]:
            self._sims.pop(key).stop()
        key = (owner, _seed_key(seed))
        sim = self._sims.get(key)
        if sim is not None and sim.running:
            return sim, False
        if sim is not None:
            sim.stop()
        sim = Simulator(seed=seed, template_dirs=template_dirs)
        sim.start()
        self._sims[key] = sim
        return sim, True

    def stop(self) -> None:
        for sim in self._sims.values():
            sim.stop()
        self._sims.clear()


@pytest.fixture(scope="session")
def vsan_sim_pool() -> Iterator[SimulatorPool]:
    """The simulators shared by module and session scope (see --vsan-scope)."""
    pool = SimulatorPool()
    yield pool
    pool.stop()


@pytest.fixture(scope="session")
def vsan_sim_spares() -> Iterator[Spares]:
    """The simulators started ahead for function scope, by seed."""
    spares = Spares()
    yield spares
    spares.close()


@pytest.fixture
def vsan_seed() -> SeedArg:
    """The seed of vsan_sim when the test has no vsan_seed marker; override
    it in a test module or conftest.py.  None is an empty database."""
    return None


@pytest.fixture
def vsan_sim(request: pytest.FixtureRequest, vsan_seed: SeedArg, monkeypatch: pytest.MonkeyPatch) -> Iterator[Simulator]:
    """A vsan-simd for this test (or shared by its module or session, and
    reset() first), stopped (and its directory removed) when it ends."""
    has_marker, seed = _marker_seed(request)
    if not has_marker:
        seed = vsan_seed
    dirs = _template_dirs(request.config)
    try:
        seed = resolve_seed(seed, dirs)
    except SimulatorError as e:
        raise pytest.UsageError(f"{request.node.nodeid}: {e}") from None
    scope = _scope(request.config)
    if scope == "function":
        # A process of the test's own, started ahead while the test before ran.
        spares: Spares = request.getfixturevalue("vsan_sim_spares")
        key = (_seed_key(seed), *dirs)
        # Started later, in another thread: the seed as it is now.
        frozen = copy.deepcopy(seed)
        sim = spares.take(key, lambda: Simulator(seed=frozen, template_dirs=dirs))
        try:
            request.node.stash[_SIM_KEY] = sim
            monkeypatch.setenv("VSAN_RUNTIME_DIR", sim.runtime_dir)
            _prepare(sim, request)
            yield sim
        finally:
            spares.retire(sim)
        return
    pool: SimulatorPool = request.getfixturevalue("vsan_sim_pool")
    owner = "session" if scope == "session" else request.node.module.__name__
    sim, fresh = pool.get(owner, seed, dirs)
    if not fresh:
        sim.reset()
    request.node.stash[_SIM_KEY] = sim
    monkeypatch.setenv("VSAN_RUNTIME_DIR", sim.runtime_dir)
    _prepare(sim, request)
    try:
        yield sim
    finally:
        sim.close_clients()


@pytest.fixture
def vsan_client(vsan_sim: Simulator) -> Iterator[Client]:
    """A client of vsan_sim, closed when the test ends."""
    client = vsan_sim.client(name="vsan_client")
    yield client
    client.close()


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_call(item: pytest.Item) -> Iterator[None]:
    """Fails a test whose handlers raised, even when the code under test
    coped with the failed request, and one whose expectations are not met
    (the test's own failure comes first)."""
    outcome: Any = yield
    sim = item.stash.get(_SIM_KEY, None)
    if sim is None or outcome.excinfo is not None:
        return
    sim.check_handlers()
    if sim.verifies and sim.running:
        sim.verify()


@pytest.hookimpl(hookwrapper=True)  # type: ignore[misc]
def pytest_runtest_makereport(item: pytest.Item, call: pytest.CallInfo[None]) -> Iterator[None]:
    """Adds the simulator's report to a failing test's report."""
    outcome: Any = yield
    report: pytest.TestReport = outcome.get_result()
    if not report.failed or call.when == "teardown":
        return
    sim = item.stash.get(_SIM_KEY, None)
    if sim is None:
        return
    try:
        text = sim.report()
    except Exception as e:  # the report never hides the test's own failure
        text = f"no report: {e}"
    report.sections.append((SECTION, text))
