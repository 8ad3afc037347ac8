"""Test helpers for clients of the VSAN manager.

Simulator starts vsan-simd for a test; Call is what a scripted handler
(Simulator.on) receives; CallEntry and Seed type the call log and seeds.
The pytest plugin (registered as "vsan.testing" through the pytest11 entry
point, or named in pytest_plugins = ["vsan.testing"]) gives the fixtures
vsan_sim, vsan_seed and vsan_client, the vsan_seed marker, the options
--vsan-scope and --vsan-templates, and a report section for failing tests.
"""

from __future__ import annotations

from . import reply
from ._expect import (
    VerifyError,
    anything,
    at_least,
    at_most,
    between,
    close,
    delayed,
    like,
    no_reply,
    one_of,
    payload,
    serve,
    status,
)
from ._handlers import Call, HandlerError, Reply
from ._simulator import ArgumentTypeError, Expectation, Simulator, SimulatorError, find_simd, templates
from ._types import CallEntry, FaultEntry, Seed

try:
    from .plugin import (
        pytest_addoption,
        pytest_configure,
        pytest_runtest_call,
        pytest_runtest_makereport,
        vsan_client,
        vsan_seed,
        vsan_sim,
        vsan_sim_pool,
        vsan_sim_spares,
    )
except ImportError:  # pytest not installed: the Simulator alone
    pass

__all__ = [
    "ArgumentTypeError",
    "Call",
    "CallEntry",
    "Expectation",
    "FaultEntry",
    "HandlerError",
    "Reply",
    "Seed",
    "Simulator",
    "SimulatorError",
    "VerifyError",
    "anything",
    "at_least",
    "at_most",
    "between",
    "close",
    "delayed",
    "find_simd",
    "like",
    "no_reply",
    "one_of",
    "payload",
    "reply",
    "serve",
    "status",
    "templates",
]
