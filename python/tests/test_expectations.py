"""Expectations (Simulator.expect, verify, strict), reply encoders and
restart in place."""

from __future__ import annotations

import json
import os

import pytest

import vsan
from vsan.testing import (
    Simulator,
    VerifyError,
    at_least,
    like,
    one_of,
    reply,
    serve,
    status,
)


def test_the_shared_scenario_verifies_as_in_every_kit() -> None:
    # As the C and C++ kits run it: name_to_id of fabric-a expected twice,
    # vsan_not_found once, then served; the client asks for fabric-a, then fabric-b.
    seed = {"vsans": [{"id": 10, "name": "fabric-a"}, {"id": 20, "name": "fabric-b"}]}
    with Simulator(seed=seed) as sim:
        client = sim.client(name="scenario")
        sim.expect("name_to_id", name="fabric-a", times=2, answers=[status("vsan_not_found")], then=serve())
        with pytest.raises(vsan.VsanNotFoundError):
            client.id_of("fabric-a")
        assert client.id_of("fabric-b") == 20
        with open(os.environ["VSAN_EXPECT_SCENARIO"]) as f:
            assert sim.verification() == json.load(f)
        with pytest.raises(VerifyError, match="closest: call 1 from 'scenario': name_to_id"):
            sim.verify()


def test_answered_once_then_served(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.expect("name_to_id", name="east", times=2, answers=[status("vsan_not_found")], then=serve())
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.id_of("east")
    assert vsan_client.id_of("east") == 10
    result = vsan_sim.verify()
    assert result["satisfied"] is True and result["unmet"] == [] and result["unexpected"] == []
    assert [c.get("expectation") for c in vsan_sim.calls()] == [1, 1]


def test_an_unmet_expectation_names_the_nearest_call(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.expect("name_to_id", name="east", times=2)
    vsan_client.id_of("west")
    with pytest.raises(VerifyError) as failed:
        vsan_sim.verify()
    text = str(failed.value)
    assert "name_to_id(name='east') expected exactly 2 calls, got 0" in text
    assert "argument name: expected 'east', got 'west'" in text
    assert failed.value.result["satisfied"] is False
    vsan_sim.clear_expectations()  # else the plugin fails the test with them


def test_answers_in_order_then_the_default(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.expect(
        "name_to_id",
        name=like("fab*"),
        answers=[reply.name_to_id(vsan=40), "vsan_not_found"],
        then=reply.name_to_id(vsan=41),
    )
    assert vsan_client.id_of("fabric-a") == 40
    with pytest.raises(vsan.VsanNotFoundError):
        vsan_client.id_of("fabric-b")
    assert [vsan_client.id_of("fabric-c") for _ in range(2)] == [41, 41]
    assert vsan_client.state(10) is vsan.VsanState.ACTIVE  # no expectation of state: served, and allowed
    vsan_sim.verify()


def test_strict_refuses_and_fails_what_was_not_expected(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.strict(status="vsan_exists")
    vsan_sim.expect("remove", vsan=one_of(10, 20), times=at_least(1))
    vsan_client.remove(10)
    with pytest.raises(vsan.VsanExistsError):
        vsan_client.create(50, "fifty")
    with pytest.raises(VerifyError, match=r"unexpected call 1 from 'vsan_client': create\(.*\) - no expectation matches \(refused\)"):
        vsan_sim.verify()
    assert not vsan_sim.verify(strict=False)["satisfied"]  # the simulator's verdict is the same
    vsan_sim.clear_expectations()


def test_one_clients_expectations_and_faults(vsan_sim: Simulator) -> None:
    daemon, other = vsan_sim.client(name="daemon"), vsan_sim.client(name="other")
    vsan_sim.watch("daemon")
    vsan_sim.expect("name_to_id", answers=["vsan_not_found"], session="daemon")
    assert other.id_of("east") == 10  # not watched: neither matched nor unexpected
    with pytest.raises(vsan.VsanNotFoundError):
        daemon.id_of("east")
    vsan_sim.verify(strict=True)


def test_a_handler_answers_with_a_reply_the_simulator_builds(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_sim.on("trunk", lambda call: reply.trunk(vsans={1, 10, 99}))
    vsan_sim.on("name_to_id", lambda call: reply.name_to_id(vsan=77))
    assert vsan_client.trunk_show(1) == {1, 10, 99}
    assert vsan_client.id_of("anything") == 77


def test_a_reply_with_a_field_the_request_has_not_fails_the_handler(
    vsan_sim: Simulator, vsan_client: vsan.Client
) -> None:
    vsan_sim.on("name_to_id", lambda call: vsan.testing.Reply("name_to_id", {"colour": 1}))
    with pytest.raises(vsan.HandlerFailedError):
        vsan_client.id_of("east")
    with pytest.raises(vsan.testing.HandlerError, match="colour"):
        vsan_sim.check_handlers()


def test_expectations_belong_to_the_test(pytester: pytest.Pytester) -> None:
    pytester.makepyfile(
        test_inner="""
import pytest
from vsan.testing import status

def test_unmet(vsan_sim, vsan_client):
    vsan_sim.expect("remove", vsan=10)

def test_clean_after_it(vsan_sim, vsan_client):
    assert vsan_sim.expectations() == []
    vsan_client.create(5, "five")

@pytest.mark.vsan_strict
def test_strict_marker(vsan_sim, vsan_client):
    vsan_sim.expect("create")
    vsan_client.create(5, "five")
    vsan_client.id_of("five")  # refused, and the test fails

@pytest.mark.vsan_strict(status="vsan_exists")
def test_strict_with_a_status(vsan_sim, vsan_client):
    with pytest.raises(Exception):
        vsan_client.create(6, "six")
    vsan_sim.clear_expectations()
"""
    )
    for scope in ("function", "session"):
        result = pytester.runpytest_subprocess("-p", "vsan.testing", "-p", "no:cacheprovider", f"--vsan-scope={scope}")
        result.assert_outcomes(passed=2, failed=2)
        result.stdout.fnmatch_lines(["*VerifyError: vsan-simd expectations not met:*", "*remove(vsan=10) expected exactly 1 call, got 0*"])


def test_restart_keeps_the_directory_and_the_database(vsan_sim: Simulator, vsan_client: vsan.Client) -> None:
    vsan_client.create(50, "fifty")
    vsan_sim.fault("name_to_id", status="vsan_not_found")
    before = (vsan_sim.pid, vsan_sim.runtime_dir)
    vsan_sim.restart()
    assert vsan_sim.pid != before[0] and vsan_sim.runtime_dir == before[1]
    assert vsan_client.id_of("fifty") == 50  # the client reconnected; the fault is gone
    assert [c["request"] for c in vsan_sim.calls()] == ["name_to_id"]
    vsan_sim.reset()
    assert vsan_client.id_of("fifty") == 50  # the database it held is its seed now
