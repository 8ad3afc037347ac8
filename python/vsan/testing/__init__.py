"""Test helpers for clients of the VSAN manager.

Simulator starts vsan-simd for a test; the pytest plugin (registered as
"vsan.testing" through the pytest11 entry point, or named in
pytest_plugins = ["vsan.testing"]) gives the fixtures vsan_sim, vsan_seed
and vsan_client.
"""

from __future__ import annotations

from ._simulator import Simulator, SimulatorError, find_simd

try:
    from .plugin import pytest_configure, vsan_client, vsan_seed, vsan_sim
except ImportError:  # pytest not installed: the Simulator alone
    pass

__all__ = ["Simulator", "SimulatorError", "find_simd"]
