"""The pytest plugin: seed markers (both forms, the nearest wins),
templates, shared simulators that reset between tests, and the report
section of a failing test."""

from __future__ import annotations

import json
from pathlib import Path

import pytest

from vsan.testing import Simulator, templates

pytest_plugins = ["pytester"]

MARKERS = '''
import pytest

pytestmark = pytest.mark.vsan_seed({"vsans": [{"id": 1, "name": "module"}]})


def names(sim):
    return [v["name"] for v in sim.dump()["vsans"]]


def test_module_marker(vsan_sim):
    assert names(vsan_sim) == ["module"]


@pytest.mark.vsan_seed(seed={"vsans": [{"id": 2, "name": "keyword"}]})
def test_keyword_form(vsan_sim):
    assert names(vsan_sim) == ["keyword"]


@pytest.mark.vsan_seed({"vsans": [{"id": 3, "name": "positional"}]})
def test_positional_form(vsan_sim):
    assert names(vsan_sim) == ["positional"]


class TestNearest:
    pytestmark = pytest.mark.vsan_seed(seed={"vsans": [{"id": 4, "name": "class"}]})

    def test_class_marker(self, vsan_sim):
        assert names(vsan_sim) == ["class"]

    @pytest.mark.vsan_seed("two_fabrics")
    def test_template(self, vsan_sim, vsan_client):
        assert vsan_client.id_of("fabric-b") == 20
        assert vsan_client.trunk_show(67108864) == {1, 10}
'''


def test_markers_keyword_positional_nearest_and_templates(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(test_markers=MARKERS)
    pytester.runpytest("-p", "vsan.testing").assert_outcomes(passed=5)


def test_a_marker_without_a_seed_is_a_usage_error(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(
        """
        import pytest

        @pytest.mark.vsan_seed(vsans=[])
        def test_it(vsan_sim):
            pass
        """
    )
    result = pytester.runpytest("-p", "vsan.testing")
    result.assert_outcomes(errors=1)
    result.stdout.fnmatch_lines(["*vsan_seed takes one seed*"])


def test_templates_ship_with_the_package_and_a_user_directory_adds_more(
    pytester: pytest.Pytester, tmp_path: Path
) -> None:
    shipped = templates()
    assert {"empty", "two_fabrics", "lab"} <= set(shipped)
    lab = json.loads(shipped["lab"].read_text())
    assert len(lab["vsans"]) > 50
    mine = tmp_path / "mine"
    mine.mkdir()
    (mine / "tiny.json").write_text(json.dumps({"vsans": [{"id": 9, "name": "tiny"}]}))
    pytester.makepyfile(
        """
        import pytest

        @pytest.mark.vsan_seed("tiny")
        def test_users_own(vsan_client):
            assert vsan_client.id_of("tiny") == 9

        @pytest.mark.vsan_seed("no_such_template")
        def test_unknown(vsan_sim):
            pass
        """
    )
    result = pytester.runpytest("-p", "vsan.testing", f"--vsan-templates={mine}")
    result.assert_outcomes(passed=1, errors=1)
    result.stdout.fnmatch_lines(["*no seed file or template named 'no_such_template'*two_fabrics*"])


SCOPED = '''
import os

import pytest

SEEN = []


@pytest.fixture
def vsan_seed():
    return {"vsans": [{"id": 10, "name": "east"}]}


def test_first_changes_everything(vsan_sim, vsan_client):
    SEEN.append(vsan_sim.pid)
    vsan_client.remove(10)
    vsan_client.create(11, "new")
    vsan_sim.fault("name_to_id", status="vsan_not_found")
    assert os.environ["VSAN_RUNTIME_DIR"] == vsan_sim.runtime_dir


def test_second_starts_clean(vsan_sim, vsan_client):
    SEEN.append(vsan_sim.pid)
    assert vsan_client.id_of("east") == 10
    assert [c["request"] for c in vsan_sim.calls()] == ["name_to_id"]
    assert vsan_sim.faults() == []


def test_same_simulator_when_shared(request):
    shared = request.config.getoption("vsan_scope", default=None) or request.config.getini("vsan_scope")
    assert (SEEN[0] == SEEN[1]) == (shared in ("module", "session"))
'''


@pytest.mark.parametrize(
    "how", [["--vsan-scope=module"], ["--vsan-scope=session"], ["ini"], ["--vsan-scope=function"]]
)
def test_scoped_simulators_isolate_tests(pytester: pytest.Pytester, how: list[str]) -> None:
    pytester.makepyfile(test_scoped=SCOPED)
    if how == ["ini"]:
        pytester.makeini("[pytest]\nvsan_scope = module\n")
        how = []
    pytester.runpytest("-p", "vsan.testing", *how).assert_outcomes(passed=3)


def test_a_failing_test_reports_the_simulator(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(
        """
        def test_fails(vsan_sim, vsan_client):
            vsan_client.create(42, "answer")
            assert vsan_client.list() == set()
        """
    )
    result = pytester.runpytest("-p", "vsan.testing")
    result.assert_outcomes(failed=1)
    result.stdout.fnmatch_lines(
        [
            "*- vsan-simd -*",
            "<Simulator pid * in *, 2 calls served>",
            "stderr (last lines):",
            "last 2 calls:",
            '*"request": "create"*',
            '*"request": "find"*',
        ]
    )


def test_repr_says_where_and_how_many_calls() -> None:
    with Simulator() as sim:
        sim.client().list()
        assert repr(sim) == f"<Simulator pid {sim.pid} in {sim.runtime_dir}, 1 call served>"
    assert repr(sim).startswith("<Simulator stopped, exit status 0")


HANDLERS = """
import threading
import pytest
import vsan

never = threading.Event()


def test_a_stuck_handler(vsan_sim, vsan_client):
    vsan_sim.on("name_to_id", lambda call: never.wait(120), timeout=0.2)
    with pytest.raises(vsan.HandlerFailedError):
        vsan_client.id_of("x")


def test_the_next_test_is_not_held_up(vsan_sim, vsan_client):
    vsan_sim.on("name_to_id", lambda call: "vsan_not_found")
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.id_of("x")


def test_a_failed_assert_in_a_handler_fails_its_test(vsan_sim, vsan_client):
    def lookup(call):
        assert call.args["name"] == "west", "asked for the wrong fabric"

    vsan_sim.on("name_to_id", lookup)
    try:
        vsan_client.id_of("east")
    except vsan.HandlerFailedError:
        pass  # the code under test copes


def test_after_it(vsan_sim, vsan_client):
    vsan_client.create(1, "one")
"""


@pytest.mark.parametrize("scope", ["function", "session"])
def test_handlers_belong_to_their_test(pytester: pytest.Pytester, scope: str) -> None:
    pytester.makepyfile(test_handlers=HANDLERS)
    result = pytester.runpytest_subprocess("-p", "vsan.testing", "-p", "no:cacheprovider", f"--vsan-scope={scope}")
    result.assert_outcomes(passed=3, failed=1)
    result.stdout.fnmatch_lines(
        [
            "*HandlerError: the handler of name_to_id raised AssertionError: asked for the wrong fabric*",
            "FAILED *test_a_failed_assert_in_a_handler_fails_its_test*",
        ]
    )
    result.stdout.fnmatch_lines(["*assert call.args*"])  # the handler's own line, in its traceback
