"""Simulator: a vsan-simd process for one test, in a runtime directory of
its own, driven through its control interface."""

from __future__ import annotations

import atexit
import json
import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import weakref
from pathlib import Path
from typing import Any, Dict, Iterable, List, Mapping, Optional, Sequence, Union, cast

from .. import Client, TransportError, _vsan
from ._expect import _UNSET, AnswerLike, Matcher, Times, VerifyError, expect_members, verify_message
from ._handlers import Handler, HandlerError, HandlerFailure, HandlerRunner, request_name
from ._types import CallEntry, FaultEntry, Seed

try:  # written by the build: where the build tree and the install put vsan-simd
    from ._paths import BUILD_SIMD, INSTALLED_SIMD
except ImportError:
    BUILD_SIMD = INSTALLED_SIMD = ""

SeedArg = Union[Mapping[str, Any], str, "os.PathLike[str]", None]
"""A seed: a dict in the seed's schema, a seed file, or a template's name."""

TEMPLATE_DIR = Path(__file__).resolve().parent / "templates"
STDERR_TAIL_LINES = 20

READY_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0


def _end_process(proc: "subprocess.Popen[bytes]") -> None:
    """Ends vsan-simd as a user would (SIGTERM, so that it closes its state
    file), and kills it should it not end within STOP_TIMEOUT."""
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(STOP_TIMEOUT)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
DIR_PREFIX = "vsan-sim-"
OWNER_FILE = "owner"


class SimulatorError(RuntimeError):
    """vsan-simd could not be started, refused a control request, or died.

    .returncode is the exit status of a simulator that has ended (negative:
    the signal that ended it), else None; .stderr the end of its error
    output."""

    def __init__(self, message: str, *, returncode: Optional[int] = None, stderr: str = "") -> None:
        super().__init__(message)
        self.returncode = returncode
        self.stderr = stderr


class ArgumentTypeError(SimulatorError, TypeError):
    """A match or args value of another type than the call log gives that
    argument (it would never match): the message names the argument and
    both types."""


# The simulator's refusal of such a value: '"match": argument "vsan" of remove is a number, not a text ("50")'.
_ARGUMENT_TYPE = re.compile(r'argument "[^"]*" of \w+ is (a|an) \w+, not ')

# A socket's path holds at most this many bytes (sun_path less its NUL).
SOCKET_PATH_MAX = 107
# Where a simulator's directory goes when $TMPDIR's would make its socket
# paths too long.
SHORT_BASES = ("/tmp", "/var/tmp", "/dev/shm")


def _socket_name(vdcs: int) -> str:
    return "manager.sock" if vdcs <= 1 else f"manager-vdc{vdcs}.sock"


def _base_dir(vdcs: int) -> str:
    """The directory to make the simulator's own directory in: $TMPDIR (as
    tempfile finds it) unless its socket paths would not fit there, then a
    short one of the system's."""
    longest = len(f"/{DIR_PREFIX}XXXXXXXX/run/{_socket_name(vdcs)}")
    base = tempfile.gettempdir()
    if len(os.fsencode(base)) + longest <= SOCKET_PATH_MAX:
        return base
    for short in SHORT_BASES:
        if os.path.isdir(short) and os.access(short, os.W_OK | os.X_OK):
            return short
    raise SimulatorError(f"the temporary directory {base} is too long for the simulator's sockets, and none of "
                         f"{', '.join(SHORT_BASES)} is writable: set TMPDIR to a shorter one")


def templates(dirs: Iterable[Union[str, "os.PathLike[str]"]] = ()) -> Dict[str, Path]:
    """The seed templates by name: the package's (empty, two_fabrics, lab)
    and the *.json files of dirs; a user's template of the same name as one
    of the package's, or of an earlier directory, wins."""
    found = {p.stem: p for p in sorted(TEMPLATE_DIR.glob("*.json"))}
    for d in dirs:
        found.update({p.stem: p for p in sorted(Path(d).glob("*.json"))})
    return found


def resolve_seed(seed: SeedArg, template_dirs: Iterable[Union[str, "os.PathLike[str]"]] = ()) -> SeedArg:
    """A seed as the simulator takes it: a dict, or the path of a seed file.
    A str or path that names no file is looked up among the templates."""
    if seed is None or isinstance(seed, Mapping):
        return seed
    if not isinstance(seed, (str, os.PathLike)):
        raise TypeError(f"a seed is a dict, a seed file or a template's name, not {type(seed).__name__}")
    path = os.fspath(seed)
    if os.path.exists(path):
        return path
    known = templates(template_dirs)
    if path in known:
        return str(known[path])
    raise SimulatorError(
        f"no seed file or template named {path!r} (templates: {', '.join(sorted(known)) or 'none'})"
    )


def find_simd() -> str:
    """The vsan-simd to run: $VSAN_SIMD, else the build tree's or the
    installed one next to this package, else the one on PATH."""
    explicit = os.environ.get("VSAN_SIMD")
    if explicit:
        found = shutil.which(explicit)
        if not found:
            raise SimulatorError(f"vsan-simd not found: VSAN_SIMD={explicit} is no executable file")
        return found
    here = Path(__file__).resolve().parent
    for candidate in (BUILD_SIMD, str(here / INSTALLED_SIMD) if INSTALLED_SIMD else ""):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("vsan-simd")
    if not found:
        raise SimulatorError("vsan-simd not found: set VSAN_SIMD, or put it on PATH")
    return found


_running: "weakref.WeakSet[Simulator]" = weakref.WeakSet()


def _sweep_stale_dirs(base: str) -> None:
    """Removes the directories of simulators whose process that made them
    died without stopping them (killed, say): only this user's, and only
    once their owner is gone."""
    for path in Path(base).glob(DIR_PREFIX + "*"):
        try:
            if path.stat().st_uid != os.getuid():
                continue
            owner = int((path / OWNER_FILE).read_text())
            os.kill(owner, 0)
        except ProcessLookupError:
            shutil.rmtree(path, ignore_errors=True)
        except (OSError, ValueError):
            continue  # not one of ours, or its owner lives


@atexit.register
def _stop_all() -> None:
    from ._spares import close_all

    close_all()
    for sim in list(_running):
        sim.stop()


class Simulator:
    """A vsan-simd process in a fresh temporary runtime directory.

    seed is a dict in the simulator's seed schema or the path of a seed
    file (None: an empty database); state the path of a state file that
    keeps the database across runs (None: nothing kept).  vdcs is the
    number of VDC managers to serve.  Use it as a context manager: the
    simulator runs, ready for requests, inside the with block, and is
    stopped at its end (also on failure and Ctrl-C), its process reaped
    and its directory removed.

    Clients made with client() reach this simulator and no other, even
    when several run in one process.  env gives the environment variable
    that points other processes (or vsan.Client() without runtime_dir) at it.
    """

    def __init__(
        self,
        seed: SeedArg = None,
        state: Union[str, "os.PathLike[str]", None] = None,
        *,
        vdcs: int = 1,
        executable: Optional[str] = None,
        args: Sequence[str] = (),
        template_dirs: Iterable[Union[str, "os.PathLike[str]"]] = (),
        handler_timeout: float = 5.0,
    ) -> None:
        self._template_dirs = tuple(template_dirs)
        self._seed = resolve_seed(seed, self._template_dirs)
        self._handler_timeout_ms = int(handler_timeout * 1000)
        self._handlers: Optional[HandlerRunner] = None
        self._returncode: Optional[int] = None
        self._state = state
        self._vdcs = vdcs
        self._executable = executable
        self._args = tuple(args)
        self._proc: Optional[subprocess.Popen[bytes]] = None
        self._dir: Optional[str] = None
        self._runtime_dir: Optional[str] = None
        self._control: Optional[Client] = None
        self._clients: "weakref.WeakSet[Client]" = weakref.WeakSet()
        self._lock = threading.Lock()
        self._strict = False
        self._expected = False  # expect() was called since the start or reset()
        #: Whose expectations this simulator's expect() sets and verify()
        #: checks (the plugin names each test's own); "" by default.
        self.owner = ""

    # ---- start and stop -------------------------------------------------

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self, *, lasting_thread: bool = False, sweep: bool = True) -> None:
        """Starts vsan-simd and returns once its ready line has come.
        Started from the main thread (or, lasting_thread, from one that
        lives as long as the process), it ends with this process.  First
        (unless not sweep) it removes what killed processes left."""
        if self._proc is not None:
            raise SimulatorError("the simulator is already running")
        base = _base_dir(self._vdcs)
        if sweep:
            _sweep_stale_dirs(base)
        self._dir = tempfile.mkdtemp(prefix=DIR_PREFIX, dir=base)
        try:
            Path(self._dir, OWNER_FILE).write_text(str(os.getpid()))
            self._launch(lasting_thread or threading.current_thread() is threading.main_thread())
            self._control = Client(name="vsan.testing control", runtime_dir=self._runtime_dir)
        except BaseException:
            self.stop()
            raise
        _running.add(self)

    def _launch(self, with_parent: bool) -> None:
        assert self._dir is not None
        runtime = os.path.join(self._dir, "run")
        os.makedirs(runtime, 0o700, exist_ok=True)  # a restart takes the same one
        executable = shutil.which(self._executable) if self._executable else find_simd()
        if not executable:
            raise SimulatorError(f"vsan-simd not found: {self._executable} is no executable file")
        argv = [executable, "--runtime-dir", runtime, "--vdcs", str(self._vdcs)]
        # Started from the main thread, the simulator also ends when this
        # process dies without stopping it (the signal follows the thread
        # that started it, so only the main thread asks for it).
        setpriv = shutil.which("setpriv")
        if setpriv and with_parent:
            argv = [setpriv, "--pdeathsig", "TERM", *argv]
        seed = self._seed_file()
        if seed:
            argv += ["--seed", seed]
        if self._state is not None:
            argv += ["--state", os.fspath(self._state)]
        argv += list(self._args)
        read_end, write_end = os.pipe()
        errors = open(os.path.join(self._dir, "stderr"), "wb")
        try:
            argv += ["--ready-fd", str(write_end)]
            self._proc = subprocess.Popen(
                argv,
                stdin=subprocess.DEVNULL,
                stdout=subprocess.DEVNULL,
                stderr=errors,
                pass_fds=(write_end,),
                close_fds=True,
            )
        finally:
            os.close(write_end)
            errors.close()
        try:
            line = self._ready_line(read_end)
        finally:
            os.close(read_end)
        prefix = "vsan-simd ready "
        if not line.startswith(prefix):
            code = self._proc.wait(STOP_TIMEOUT) if self._proc.poll() is None and not line else self._proc.poll()
            raise SimulatorError(
                f"vsan-simd did not start (exit status {code}): {self._stderr() or line or 'no ready line'}",
                returncode=code,
                stderr=self.stderr_tail(),
            )
        self._runtime_dir = line[len(prefix):]

    def _ready_line(self, fd: int) -> str:
        """Reads the ready line; empty when the process ends without one."""
        data = b""
        deadline = time.monotonic() + READY_TIMEOUT
        while b"\n" not in data:
            left = deadline - time.monotonic()
            if left <= 0:
                raise SimulatorError(f"vsan-simd sent no ready line in {READY_TIMEOUT:.0f} s")
            readable, _, _ = select.select([fd], [], [], left)
            if not readable:
                continue
            chunk = os.read(fd, 4096)
            if not chunk:
                break
            data += chunk
        return data.split(b"\n", 1)[0].decode("utf-8", "replace") if b"\n" in data else ""

    def _seed_file(self) -> Optional[str]:
        if self._seed is None:
            return None
        if isinstance(self._seed, Mapping):
            assert self._dir is not None
            path = os.path.join(self._dir, "seed.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(self._seed, f)
            return path
        return os.fspath(self._seed)

    def _stderr(self) -> str:
        if not self._dir:
            return ""
        try:
            with open(os.path.join(self._dir, "stderr"), encoding="utf-8", errors="replace") as f:
                return f.read().strip()
        except OSError:
            return ""

    def stderr_tail(self, lines: int = STDERR_TAIL_LINES) -> str:
        """The last lines of the simulator's error output."""
        return "\n".join(self._stderr().splitlines()[-lines:])

    def stop(self) -> None:
        """Stops the simulator (SIGTERM, then SIGKILL), closes the clients
        made through it and removes its directory.  Safe to call twice."""
        with self._lock:
            if self._handlers is not None:
                self._handlers.close()
                self._handlers = None
            for client in list(self._clients):
                client.close()
            if self._control is not None:
                self._control.close()
                self._control = None
            proc, self._proc = self._proc, None
            if proc is not None:
                _end_process(proc)
                self._returncode = proc.returncode
            if self._dir is not None:
                shutil.rmtree(self._dir, ignore_errors=True)
                self._dir = None
            _running.discard(self)

    def restart(self) -> None:
        """Stops vsan-simd and starts it again in the same runtime directory
        with the database it held (its dump as the seed, or its state
        file): clients made through it, and any other session, reconnect on
        their next request.  Faults, handlers, expectations and the call log
        start empty, as after a crash; reset() then goes back to that
        database."""
        proc = self._live_proc()
        if self._state is None:
            assert self._dir is not None
            dumped = self.dump()
            path = os.path.join(self._dir, "restart-seed.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(dumped, f)
            self._seed = path
        with self._lock:
            if self._handlers is not None:
                self._handlers.close()
                self._handlers = None
            self._strict = self._expected = False
            _end_process(proc)
            self._proc = None
            self._launch(threading.current_thread() is threading.main_thread())

    # ---- where it is ------------------------------------------------------

    @property
    def running(self) -> bool:
        """True while the process runs."""
        return self._proc is not None and self._proc.poll() is None

    @property
    def pid(self) -> int:
        """The process id of vsan-simd."""
        return self._live_proc().pid

    @property
    def runtime_dir(self) -> str:
        """The directory of the simulator's sockets."""
        if self._runtime_dir is None or self._proc is None:
            raise SimulatorError("the simulator is not running")
        return self._runtime_dir

    @property
    def env(self) -> Dict[str, str]:
        """{"VSAN_RUNTIME_DIR": runtime_dir}: for subprocesses, or for
        os.environ so that vsan.Client() reaches this simulator."""
        return {"VSAN_RUNTIME_DIR": self.runtime_dir}

    def _live_proc(self) -> "subprocess.Popen[bytes]":
        if self._proc is None:
            raise SimulatorError("the simulator is not running")
        return self._proc

    @property
    def returncode(self) -> Optional[int]:
        """The exit status once the process has ended, else None."""
        if self._proc is not None:
            return self._proc.poll()
        return self._returncode

    def __repr__(self) -> str:
        if self._proc is None:
            return f"<Simulator stopped, exit status {self._returncode}>"
        code = self._proc.poll()
        if code is not None:
            return f"<Simulator pid {self._proc.pid} died, exit status {code}, in {self._runtime_dir}>"
        try:
            n = len(self.calls())
            served = f"{n} call{'' if n == 1 else 's'} served"
        except Exception:  # repr never raises
            served = "calls unknown"
        return f"<Simulator pid {self._proc.pid} in {self._runtime_dir}, {served}>"

    def close_clients(self) -> None:
        """Closes the clients made through client() so far."""
        for client in list(self._clients):
            client.close()
        self._clients = weakref.WeakSet()

    def client(self, name: str = "vsan.testing client", *, vdc: int = 1, timeout: Optional[float] = 30.0) -> Client:
        """A Client bound to this simulator, closed when the simulator stops.
        timeout (seconds, None for none) keeps a test from hanging forever."""
        client = Client(name=name, vdc=vdc, timeout=timeout, runtime_dir=self.runtime_dir)
        self._clients.add(client)
        return client

    # ---- the control interface -------------------------------------------

    def control(self, op: str, **members: Any) -> Dict[str, Any]:
        """Sends one control request {"op": op, **members} and returns the
        answer; raises SimulatorError when the simulator refuses it, or when
        it has died (with its exit status and the end of its stderr)."""
        if self._control is None:
            raise SimulatorError("the simulator is not running")
        request = json.dumps({"op": op, **members})
        timeout = float(members.get("timeout_ms", 0)) / 1000 + 30.0
        try:
            text = self._control.sim_control(request, timeout)
        except TransportError as e:
            raise self._died(f"{op}: {e}") from e
        try:
            answer: Dict[str, Any] = json.loads(text)
        except ValueError as e:
            raise SimulatorError(f"{op}: the answer is not JSON ({e}): {text[:200]!r}") from e
        if not answer.get("ok"):
            error = str(answer.get("error", "refused"))
            if _ARGUMENT_TYPE.search(error):
                raise ArgumentTypeError(f"{op}: {error}")
            raise SimulatorError(f"{op}: {error}")
        return answer

    def _died(self, what: str) -> SimulatorError:
        """The error for a control request that failed: a simulator that has
        died says so, with its exit status and the end of its stderr."""
        proc = self._proc
        code = None
        if proc is not None:
            try:
                code = proc.wait(1.0)
            except subprocess.TimeoutExpired:
                code = None
        tail = self.stderr_tail()
        if code is None:
            return SimulatorError(what, stderr=tail)
        end = f"killed by signal {-code}" if code < 0 else f"exit status {code}"
        return SimulatorError(
            f"vsan-simd died ({end}): {what}" + (f"\n{tail}" if tail else ""), returncode=code, stderr=tail
        )

    def reset(self) -> None:
        """Puts the database back to the seed; clears faults, handlers (and
        what they raised, cancelling their calls still running),
        expectations and the call log."""
        self.control("reset")
        self._strict = self._expected = False
        if self._handlers is not None:
            self._handlers.forget()

    def dump(self) -> Seed:
        """The database as it stands, in the seed's schema."""
        return cast(Seed, self.control("dump")["state"])

    def fault(
        self,
        request: Union[str, int],
        *,
        status: Union[int, str, None] = None,
        truncate: Optional[int] = None,
        delay_ms: Optional[int] = None,
        no_reply: bool = False,
        close: bool = False,
        count: Optional[int] = None,
        skip: Optional[int] = None,
        match: Optional[Mapping[str, Any]] = None,
        session: Optional[str] = None,
    ) -> None:
        """Makes the simulator answer a request wrongly: with status (a word,
        or a name such as "vsan_not_found") as the reply's status, the reply
        cut to truncate bytes, after delay_ms, not at all (no_reply), or by
        closing the connection (close).  request is a request's name of the
        table ("name_to_id") or its opcode.  match={"vsan": 50} applies it
        only to requests whose logged arguments hold those values; skip=N
        lets the first N matching requests pass; count=N applies it to N
        requests (after the skipped ones), else until clear_faults().
        session="daemon" applies it to the requests of that session (the
        client's name) only."""
        members: Dict[str, Any] = {"opcode": _vsan.request_opcode(request)}
        if status is not None:
            members["status"] = _vsan.status_from_name(status) if isinstance(status, str) else _word(status, "status")
        for key, value in (("truncate", truncate), ("delay_ms", delay_ms), ("count", count), ("skip", skip)):
            if value is not None:
                members[key] = _word(value, key)
        if no_reply:
            members["no_reply"] = True
        if close:
            members["close"] = True
        if not (status is not None or truncate is not None or delay_ms is not None or no_reply or close):
            raise ValueError("a fault needs status, truncate, delay_ms, no_reply or close")
        if match is not None:
            if not isinstance(match, Mapping):
                raise TypeError(f"match is a dict of call-log argument names to values, not {type(match).__name__}")
            members["match"] = dict(match)
        if session is not None:
            if not isinstance(session, str):
                raise TypeError(f"session is a session's name (str), not {type(session).__name__}")
            members["session"] = session
        self.control("fault_set", **members)

    def clear_faults(self, request: Union[str, int, None] = None) -> None:
        """Clears the faults of a request (by name or opcode), or all of them."""
        if request is None:
            self.control("fault_clear")
        else:
            self.control("fault_clear", opcode=_vsan.request_opcode(request))

    def faults(self) -> List[FaultEntry]:
        """The faults in force."""
        return cast(List[FaultEntry], self.control("faults")["faults"])

    # ---- scripted answers ----------------------------------------------------

    def on(self, request: Union[str, int], handler: Optional[Handler], *, timeout: Optional[float] = None) -> None:
        """Scripts the answers to a request (a name of the table, or its
        opcode): every such request is handed to handler(call) in a thread
        of this process, with a vsan.testing.Call.  It returns None (the
        simulator serves the request as usual), an int or a status name
        (that status, as the manager's refusal of the request), or bytes
        (the reply's payload, sent as they are); if it raises, the request
        fails with handler_failed, and so does one it does not answer within
        timeout seconds (default: the simulator's handler_timeout).  The
        call log names what it answered ("handler").  handler None removes
        it.  A handler may use clients of this simulator, except for the
        request it handles itself (that one would wait for itself)."""
        if self._handlers is None:
            if handler is None:
                request_name(request)
                return
            try:
                self._handlers = HandlerRunner(self.runtime_dir, self._handler_timeout_ms)
            except TransportError as e:
                raise self._died(f"on: {e}") from e
        try:
            self._handlers.set(request, handler, timeout)
        except TransportError as e:
            raise self._died(f"on: {e}") from e

    @property
    def handler_errors(self) -> List[str]:
        """What the handlers raised since the start or the last reset()
        (with tracebacks), and answers that could not be given, oldest
        first."""
        return self._handlers.errors if self._handlers is not None else []

    def check_handlers(self) -> None:
        """Raises HandlerError (an AssertionError) when a handler raised
        since the last check or reset(), even though the code under test
        coped with the failed request; the first exception is its cause.
        The plugin checks after every test."""
        failures: List[HandlerFailure] = self._handlers.take_failures() if self._handlers is not None else []
        if not failures:
            return
        first = failures[0]
        more = f" (and {len(failures) - 1} more)" if len(failures) > 1 else ""
        raise HandlerError(
            f"the handler of {first.request} raised {type(first.error).__name__}: {first.error}{more}\n\n"
            + "\n".join(f.text for f in failures)
        ) from first.error

    # ---- expectations ------------------------------------------------------

    def expect(
        self,
        request: Union[str, int],
        *,
        args: Optional[Mapping[str, Matcher]] = None,
        times: Optional[Times] = None,
        answers: Sequence[AnswerLike] = (),
        then: AnswerLike = _UNSET,
        session: Optional[Matcher] = None,
        **arg_matchers: Matcher,
    ) -> "Expectation":
        """Says that request (a name or an opcode) must come: with the
        arguments that args and arg_matchers give (values, or anything(),
        one_of(), between(), like()), from the sessions that session
        matches, times times (exactly N, a (least, most) pair, at_least(),
        at_most(); without it as many as answers has, or at least that many
        with then), answered by answers in order, then by then (default:
        served).  An answer is None (serve), a status, bytes, a
        vsan.testing.reply.<request>(...), or serve(), status(), payload(),
        no_reply(), close(), delayed().  verify() (and the plugin, after
        each test) checks it."""
        members = expect_members(request, args, arg_matchers, times, answers, then, session)
        expectation_id = int(self.control("expect", owner=self.owner, **members)["id"])
        self._expected = True
        return Expectation(self, expectation_id, request_name(request))

    def strict(self, *, status: Union[int, str, None] = None, session: Optional[Matcher] = None) -> None:
        """Refuses every call that matches none of this owner's expectations
        with status (default handler_failed), and verify() counts every
        such call as a failure.  session limits what the owner watches (a
        session name or matcher): calls of other clients are left alone."""
        members: Dict[str, Any] = {"strict": True}
        if status is not None:
            members["status"] = status
        if session is not None:
            members["session"] = session
        self.control("expect_owner", owner=self.owner, **members)
        self._strict = True

    def watch(self, session: Matcher) -> None:
        """Matches this owner's expectations against the calls of the
        sessions that session matches only (a name, or like("daemon*"))."""
        self.control("expect_owner", owner=self.owner, session=session)

    def expectations(self) -> List[Dict[str, Any]]:
        """This owner's expectations as given, each with its "id", "calls"
        and "satisfied"."""
        return cast(List[Dict[str, Any]], self.control("expectations", owner=self.owner)["expectations"])

    def clear_expectations(self) -> None:
        """Drops this owner's expectations, its unexpected calls and its
        strictness."""
        self.control("expect_clear", owner=self.owner)
        self._strict = self._expected = False

    def verification(self) -> Dict[str, Any]:
        """The simulator's verify answer for this owner as it stands
        ("satisfied", "unmet", "unexpected"), the same in C, C++ and Python."""
        return self.control("verify", owner=self.owner)

    @property
    def verifies(self) -> bool:
        """Whether there is anything for verify() to check: expectations
        were set, or strict() was called, since the start or reset()."""
        return self._expected or self._strict

    def verify(self, *, strict: Optional[bool] = None) -> Dict[str, Any]:
        """Raises VerifyError (an AssertionError) naming each unmet
        expectation and each unexpected call, with the calls that came
        closest; else returns the verify answer.  Unexpected are, as in
        GoogleMock, calls beyond an expectation's count and calls of a
        request that has expectations when none matched; strict (default:
        whether strict() was called) makes every call that matched none
        unexpected."""
        result = self.verification()
        if result.get("satisfied"):
            return result
        strict = self._strict if strict is None else strict
        expected = {str(e.get("request")) for e in self.expectations()}
        message = verify_message(result, strict, expected)
        if message is not None:
            raise VerifyError(message, result)
        return result

    def calls(
        self, request: Union[str, int, None] = None, *, since: Optional[int] = None, **args: Any
    ) -> List[CallEntry]:
        """The call log, oldest first: one dict per request, with "request",
        "opcode", "args", "status", "session", "vdc" and "time" (and "fault",
        "handler" or "error" where they apply).  The simulator keeps only
        the calls of request (a name or an opcode) whose logged arguments
        hold args, from log index since on (as wait_for_call counts)."""
        members: Dict[str, Any] = {}
        if request is not None:
            members["request"] = request_name(request)
        elif args:
            raise TypeError("calls() filters on arguments of one request: name it")
        if args:
            members["args"] = args
        if since is not None:
            members["since"] = _word(since, "since")
        return cast(List[CallEntry], self.control("log", **members)["calls"])

    def wait_for_call(
        self, request: Union[str, int], timeout: float = 10.0, *, since: Optional[int] = None, **args: Any
    ) -> CallEntry:
        """Returns the first call of request (a name or an opcode) whose
        logged arguments hold args, as soon as it is logged: one already in
        the log counts, or only those at log index >= since.  Raises
        TimeoutError when none comes within timeout seconds."""
        name = request_name(request)
        if not timeout > 0:
            raise ValueError("timeout must be a number of seconds > 0")
        deadline = time.monotonic() + timeout
        members: Dict[str, Any] = {"request": name}
        if args:
            members["args"] = args
        if since is not None:
            members["since"] = _word(since, "since")
        # Asked in short waits, so that Ctrl-C is seen between them.
        while True:
            left = deadline - time.monotonic()
            members["timeout_ms"] = max(1, int(min(left, 0.5) * 1000))
            try:
                call: CallEntry = self.control("wait_call", **members)["call"]
                return call
            except SimulatorError as e:
                if "timed out" not in str(e):
                    raise
            if time.monotonic() >= deadline:
                shown = ", ".join(f"{k}={v!r}" for k, v in args.items())
                raise TimeoutError(f"no {name} call{' with ' + shown if shown else ''} within {timeout} s")

    def clear_calls(self) -> None:
        """Empties the call log."""
        self.control("log_clear")

    def emit(self, kind: Union[str, int], *, payload: Optional[bytes] = None, **fields: Any) -> int:
        """Sends a notification of kind ("vsan_deleted", "fctimer",
        "range_config", "iscsi_list") to every subscribed session, with the
        fields of that kind (docs/simulator.md), or exactly the bytes of
        payload; returns the number of sessions it went to."""
        if payload is not None:
            fields["payload_hex"] = bytes(payload).hex()
        if not isinstance(kind, str):
            name = _vsan.notification_name(kind)
            if name is None:
                raise ValueError(f"unknown notification kind {kind!r}")
            kind = name
        sent: int = self.control("emit", kind=kind, **fields)["sent"]
        return sent

    def report(self, calls: int = 20) -> str:
        """What a failing test's report shows: the end of the simulator's
        stderr, its last calls, and what scripted handlers raised."""
        parts = [repr(self)]
        tail = self.stderr_tail()
        parts.append("stderr (last lines):\n" + (tail or "(empty)"))
        try:
            last = self.calls()[-calls:]
            lines = [json.dumps(c, sort_keys=True) for c in last]
            parts.append(f"last {len(last)} calls:\n" + ("\n".join(lines) or "(none)"))
        except Exception as e:  # the report of a dead simulator still says why
            parts.append(f"calls: {e}")
        if self.handler_errors:
            parts.append("handlers raised:\n" + "\n".join(self.handler_errors))
        return "\n\n".join(parts)

    def play(
        self, path: Union[str, "os.PathLike[str]"], *, strict: bool = False, status: Union[int, str, None] = None
    ) -> Dict[str, Any]:
        """Answers from the capture at path (a cassette): each request whose
        opcode and payload it recorded gets the recorded reply, each once
        in capture order; the others are served as usual, or with strict
        refused with status (default handler_failed).  The call log marks
        them ("cassette": "answered" or "refused").  reset() drops it.
        Returns what the simulator read: "recorded", "requests", ..."""
        members: Dict[str, Any] = {"path": os.path.abspath(os.fspath(path)), "strict": strict}
        if status is not None:
            members["status"] = status
        return cast(Dict[str, Any], self.control("answers_load", **members)["answers"])

    def stop_playing(self) -> None:
        """No more answers from a capture."""
        self.control("answers_clear")

    def fctimer_set(self, selector: int, vsan: int, value: int) -> None:
        """Sets one FC timer value (and sends the FC-timer notification)."""
        self.control("fctimer_set", selector=int(selector), vsan=int(vsan), value=int(value))


def _word(value: Any, name: str) -> int:
    if isinstance(value, bool) or not isinstance(value, int):
        raise TypeError(f"{name} must be an int, not {type(value).__name__}")
    if not 0 <= value <= 0xFFFFFFFF:
        raise ValueError(f"{name} must be in 0..0xffffffff, not {value}")
    return value


class Expectation:
    """One expectation of a simulator: its id, and how it stands."""

    def __init__(self, sim: Simulator, expectation_id: int, request: str) -> None:
        self.sim = sim
        self.id = expectation_id
        self.request = request

    def _state(self) -> Dict[str, Any]:
        for e in self.sim.expectations():
            if e.get("id") == self.id:
                return e
        raise SimulatorError(f"expectation {self.id} of {self.request} is gone (reset, or cleared)")

    @property
    def calls(self) -> int:
        """How many calls it has taken."""
        return int(self._state()["calls"])

    @property
    def satisfied(self) -> bool:
        """Whether it has had the calls it needs (and none too many)."""
        return bool(self._state()["satisfied"])

    def __repr__(self) -> str:
        return f"<Expectation {self.id} of {self.request}>"
