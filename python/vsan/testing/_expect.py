"""Expectations: what a test says must come (a request, its arguments, how
often) and how to answer it, kept and matched by vsan-simd itself, so that
C, C++ and Python tests share one implementation (docs/simulator.md,
"Expectations").  These are the Python spellings of its matchers, counts
and answers, and the failure a test gets from verify()."""

from __future__ import annotations

from typing import Any, Dict, List, Mapping, Optional, Sequence, Set, Tuple, Union

from .. import _vsan
from ._handlers import Reply

Matcher = Any
"""A value (equal), or what anything(), one_of(), between(), like() give."""

Times = Union[int, Tuple[Optional[int], Optional[int]], Dict[str, int]]
"""Exactly N calls (0: never), (at_least, at_most) with None for no bound,
or what at_least() and at_most() give."""

AnswerLike = Any
"""None (serve), a status (int or name), bytes (the reply payload), a
vsan.testing.reply.<request>(...) reply, or what serve(), status(),
payload(), no_reply(), close(), delayed() give."""


# ---- argument and session matchers --------------------------------------


def anything() -> Dict[str, Any]:
    """Any value (the argument must be there)."""
    return {"any": True}


def one_of(*values: Any) -> Dict[str, Any]:
    """Equal to one of values."""
    if not values:
        raise ValueError("one_of needs at least one value")
    return {"one_of": list(values)}


def between(lo: int, hi: int) -> Dict[str, Any]:
    """A number from lo to hi."""
    return {"range": [lo, hi]}


def like(pattern: str) -> Dict[str, Any]:
    """A text matching the shell pattern ("fabric-*", "port?", "[ab]*")."""
    if not isinstance(pattern, str):
        raise TypeError(f"like() takes a shell pattern (str), not {type(pattern).__name__}")
    return {"pattern": pattern}


# ---- counts ---------------------------------------------------------------


def at_least(n: int) -> Dict[str, int]:
    """n calls or more."""
    return {"at_least": n}


def at_most(n: int) -> Dict[str, int]:
    """n calls or fewer (0 and never are the same)."""
    return {"at_most": n}


def times_of(times: Optional[Times]) -> Any:
    """The "times" member for what a test gave."""
    if times is None or isinstance(times, dict):
        return times
    if isinstance(times, bool):
        raise TypeError("times is a number of calls, a (least, most) pair, at_least() or at_most(), not bool")
    if isinstance(times, int):
        return times
    if isinstance(times, tuple) and len(times) == 2:
        lo, hi = times
        bounds = {k: v for k, v in (("at_least", lo), ("at_most", hi)) if v is not None}
        if not bounds:
            raise ValueError("times=(None, None) bounds nothing: leave times out")
        return bounds
    raise TypeError(f"times is a number of calls, a (least, most) pair, at_least() or at_most(), not {times!r}")


# ---- answers --------------------------------------------------------------


def serve() -> Dict[str, Any]:
    """The request goes on as if no expectation matched (its handler, or the
    simulator's own answer)."""
    return {"action": "serve"}


def status(word: Union[int, str]) -> Dict[str, Any]:
    """That refusal (a status word or name), in the request's reply layout."""
    return {"action": "status", "status": word}


def payload(data: Union[bytes, bytearray, memoryview]) -> Dict[str, Any]:
    """Exactly those reply bytes."""
    return {"action": "payload", "payload": memoryview(data).tobytes().hex()}


def no_reply() -> Dict[str, Any]:
    """No answer at all."""
    return {"action": "no_reply"}


def close() -> Dict[str, Any]:
    """The client's connection closed instead of an answer."""
    return {"action": "close"}


def delayed(delay_ms: int, answer: AnswerLike = None) -> Dict[str, Any]:
    """answer, delay_ms milliseconds late."""
    a = dict(answer_member(answer))
    a["delay_ms"] = delay_ms
    return a


def answer_member(answer: AnswerLike) -> Dict[str, Any]:
    """An answer object of the control interface for what a test gave."""
    if answer is None:
        return serve()
    if isinstance(answer, dict):
        return answer
    if isinstance(answer, Reply):
        return {"action": "reply", "fields": answer.fields}
    if isinstance(answer, bool):
        raise TypeError("an answer is None, a status (int or name), bytes, a reply or an answer of vsan.testing, not bool")
    if isinstance(answer, (int, str)):
        return status(answer)
    try:
        return payload(answer)
    except TypeError:
        raise TypeError(
            "an answer is None, a status (int or name), bytes, a reply or an answer of vsan.testing, "
            f"not {type(answer).__name__}"
        ) from None


def expect_members(
    request: Union[str, int],
    args: Optional[Mapping[str, Matcher]],
    arg_matchers: Mapping[str, Matcher],
    times: Optional[Times],
    answers: Sequence[AnswerLike],
    then: Any,
    session: Optional[Matcher],
) -> Dict[str, Any]:
    """The members of an "expect" request (but its owner)."""
    members: Dict[str, Any] = {"opcode": _vsan.request_opcode(request)}
    if args is not None and not isinstance(args, Mapping):
        raise TypeError(f"args is a dict of argument names to matchers, not {type(args).__name__}")
    matchers = {**(args or {}), **arg_matchers}
    if matchers:
        members["args"] = matchers
    if times is not None:
        members["times"] = times_of(times)
    if isinstance(answers, (str, bytes, dict)) or not isinstance(answers, Sequence):
        raise TypeError("answers is a list of answers, one per call in order")
    if answers:
        members["answers"] = [answer_member(a) for a in answers]
    if then is not _UNSET:
        members["then"] = answer_member(then)
    if session is not None:
        members["session"] = session
    return members


class _Unset:
    def __repr__(self) -> str:
        return "<unset>"


_UNSET: Any = _Unset()


# ---- the verdict ----------------------------------------------------------


class VerifyError(AssertionError):
    """Expectations not met, or calls that came unexpected: the message says
    which, with the calls that came closest; .result is the simulator's
    whole verify answer."""

    def __init__(self, message: str, result: Dict[str, Any]) -> None:
        super().__init__(message)
        self.result = result


def _args_text(args: Mapping[str, Any]) -> str:
    return ", ".join(f"{k}={v!r}" for k, v in args.items())


def _differs_text(differs: Sequence[Mapping[str, Any]]) -> str:
    parts = []
    for d in differs:
        what = d.get("what")
        name = f"argument {d['arg']}" if what == "arg" else str(what)
        actual = f"got {d['actual']!r}" if "actual" in d else "missing"
        parts.append(f"{name}: expected {d.get('expected')!r}, {actual}")
    return "; ".join(parts)


def failures(
    result: Mapping[str, Any], strict: bool, expected: Set[str]
) -> Tuple[List[Mapping[str, Any]], List[Mapping[str, Any]]]:
    """The unmet expectations and the unexpected calls that fail a test: in
    strict mode every unexpected call, otherwise (as GoogleMock) those
    beyond an expectation's count and those of a request that has
    expectations, none of which matched."""
    unmet = list(result.get("unmet", []))
    unexpected = list(result.get("unexpected", []))
    if not strict:

        def counts(call: Mapping[str, Any]) -> bool:
            return call.get("why") != "no expectation matches" or call.get("request") in expected

        unexpected = [c for c in unexpected if counts(c)]
    return unmet, unexpected


def verify_message(result: Mapping[str, Any], strict: bool, expected: Set[str]) -> Optional[str]:
    """What a failing verify says; None when nothing fails.  expected: the
    requests that have expectations."""
    unmet, unexpected = failures(result, strict, expected)
    if not unmet and not unexpected:
        return None
    lines = ["vsan-simd expectations not met:"]
    for e in unmet:
        shown = _args_text(e.get("args") or {})
        lines.append(
            f"  expectation {e.get('id')}: {e.get('request')}({shown}) expected {e.get('times')} "
            f"call{'' if e.get('times') == 'exactly 1' else 's'}, got {e.get('calls')}"
        )
        closest = e.get("closest") or []
        if not closest:
            lines.append("    no call of it came")
        for c in closest:
            lines.append(
                f"    closest: call {c.get('index')} from {c.get('session')!r}: {c.get('request')}"
                f"({_args_text(c.get('args') or {})}) - {_differs_text(c.get('differs') or [])}"
            )
    for c in unexpected:
        where = f"call {c['index']}" if "index" in c else "a call"
        refused = " (refused)" if c.get("refused") else ""
        lines.append(
            f"  unexpected {where} from {c.get('session')!r}: {c.get('request')}({_args_text(c.get('args') or {})})"
            f" - {c.get('why')}{refused}"
        )
        for e in c.get("closest") or []:
            lines.append(
                f"    closest: expectation {e.get('id')}: {e.get('request')}({_args_text(e.get('args') or {})})"
                f" - {_differs_text(e.get('differs') or [])}"
            )
    if result.get("unexpected_dropped"):
        lines.append(f"  ... and {result['unexpected_dropped']} unexpected calls more")
    return "\n".join(lines)
