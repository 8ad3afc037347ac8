"""The pytest fixtures of vsan.testing.

vsan_sim     a Simulator for one test, seeded from the vsan_seed marker or
             the vsan_seed fixture; VSAN_RUNTIME_DIR points at it meanwhile.
vsan_seed    the seed: None (an empty database) unless a module or conftest
             overrides it with a dict or a seed file path.
vsan_client  a vsan.Client bound to vsan_sim.
"""

from __future__ import annotations

from typing import Any, Iterator

import pytest

from .. import Client
from ._simulator import SeedArg, Simulator


def pytest_configure(config: pytest.Config) -> None:
    """Declares the vsan_seed marker."""
    config.addinivalue_line(
        "markers",
        "vsan_seed(seed): the seed of the vsan_sim fixture for this test (a dict in the "
        "simulator's seed schema, or a seed file path)",
    )


@pytest.fixture
def vsan_seed() -> SeedArg:
    """The seed of vsan_sim when the test has no vsan_seed marker; override
    it in a test module or conftest.py.  None is an empty database."""
    return None


@pytest.fixture
def vsan_sim(request: pytest.FixtureRequest, vsan_seed: SeedArg, monkeypatch: pytest.MonkeyPatch) -> Iterator[Simulator]:
    """A vsan-simd for this test, stopped (and its directory removed) when
    the test ends, however it ends."""
    marker = request.node.get_closest_marker("vsan_seed")
    seed: Any = marker.args[0] if marker and marker.args else vsan_seed
    with Simulator(seed=seed) as sim:
        monkeypatch.setenv("VSAN_RUNTIME_DIR", sim.runtime_dir)
        yield sim


@pytest.fixture
def vsan_client(vsan_sim: Simulator) -> Client:
    """A client of vsan_sim (closed with it)."""
    return vsan_sim.client(name="vsan_client")
