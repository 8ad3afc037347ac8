"""Simulator: a vsan-simd process for one test, in a runtime directory of
its own, driven through its control interface."""

from __future__ import annotations

import atexit
import json
import os
import select
import shutil
import signal
import subprocess
import tempfile
import threading
import time
import weakref
from pathlib import Path
from typing import Any, Dict, List, Mapping, Optional, Union

from .. import Client

try:  # written by the build: where the build tree and the install put vsan-simd
    from ._paths import BUILD_SIMD, INSTALLED_SIMD
except ImportError:
    BUILD_SIMD = INSTALLED_SIMD = ""

SeedArg = Union[Mapping[str, Any], str, "os.PathLike[str]", None]

READY_TIMEOUT = 30.0
STOP_TIMEOUT = 10.0
DIR_PREFIX = "vsan-sim-"
OWNER_FILE = "owner"


class SimulatorError(RuntimeError):
    """vsan-simd could not be started, or refused a control request."""


def find_simd() -> str:
    """The vsan-simd to run: $VSAN_SIMD, else the build tree's or the
    installed one next to this package, else the one on PATH."""
    explicit = os.environ.get("VSAN_SIMD")
    if explicit:
        return explicit
    here = Path(__file__).resolve().parent
    for candidate in (BUILD_SIMD, str(here / INSTALLED_SIMD) if INSTALLED_SIMD else ""):
        if candidate and os.access(candidate, os.X_OK):
            return candidate
    found = shutil.which("vsan-simd")
    if not found:
        raise SimulatorError("vsan-simd not found: set VSAN_SIMD, or put it on PATH")
    return found


_running: "weakref.WeakSet[Simulator]" = weakref.WeakSet()


def _sweep_stale_dirs() -> None:
    """Removes the directories of simulators whose process that made them
    died without stopping them (killed, say): only this user's, and only
    once their owner is gone."""
    for path in Path(tempfile.gettempdir()).glob(DIR_PREFIX + "*"):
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
        args: tuple[str, ...] = (),
    ) -> None:
        self._seed = seed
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

    # ---- start and stop -------------------------------------------------

    def __enter__(self) -> "Simulator":
        self.start()
        return self

    def __exit__(self, *exc: object) -> None:
        self.stop()

    def start(self) -> None:
        """Starts vsan-simd and returns once its ready line has come."""
        if self._proc is not None:
            raise SimulatorError("the simulator is already running")
        _sweep_stale_dirs()
        self._dir = tempfile.mkdtemp(prefix=DIR_PREFIX)
        try:
            Path(self._dir, OWNER_FILE).write_text(str(os.getpid()))
            self._launch()
            self._control = Client(name="vsan.testing control", runtime_dir=self._runtime_dir)
        except BaseException:
            self.stop()
            raise
        _running.add(self)

    def _launch(self) -> None:
        assert self._dir is not None
        runtime = os.path.join(self._dir, "run")
        os.mkdir(runtime, 0o700)
        executable = shutil.which(self._executable or find_simd())
        if not executable:
            raise SimulatorError(f"vsan-simd not found: {self._executable}")
        argv = [executable, "--runtime-dir", runtime, "--vdcs", str(self._vdcs)]
        # Started from the main thread, the simulator also ends when this
        # process dies without stopping it (the signal follows the thread
        # that started it, so only the main thread asks for it).
        setpriv = shutil.which("setpriv")
        if setpriv and threading.current_thread() is threading.main_thread():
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
            raise SimulatorError(f"vsan-simd did not start: {self._stderr() or line or 'no ready line'}")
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

    def stop(self) -> None:
        """Stops the simulator (SIGTERM, then SIGKILL), closes the clients
        made through it and removes its directory.  Safe to call twice."""
        with self._lock:
            for client in list(self._clients):
                client.close()
            if self._control is not None:
                self._control.close()
                self._control = None
            proc, self._proc = self._proc, None
            if proc is not None:
                if proc.poll() is None:
                    proc.send_signal(signal.SIGTERM)
                try:
                    proc.wait(STOP_TIMEOUT)
                except subprocess.TimeoutExpired:
                    proc.kill()
                    proc.wait()
            if self._dir is not None:
                shutil.rmtree(self._dir, ignore_errors=True)
                self._dir = None
            _running.discard(self)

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

    def client(self, name: str = "vsan.testing client", *, vdc: int = 1, timeout: Optional[float] = 30.0) -> Client:
        """A Client bound to this simulator, closed when the simulator stops.
        timeout (seconds, None for none) keeps a test from hanging forever."""
        client = Client(name=name, vdc=vdc, timeout=timeout, runtime_dir=self.runtime_dir)
        self._clients.add(client)
        return client

    # ---- the control interface -------------------------------------------

    def control(self, op: str, **members: Any) -> Dict[str, Any]:
        """Sends one control request {"op": op, **members} and returns the
        answer; raises SimulatorError when the simulator refuses it."""
        if self._control is None:
            raise SimulatorError("the simulator is not running")
        request = json.dumps({"op": op, **members})
        answer: Dict[str, Any] = json.loads(self._control.sim_control(request))
        if not answer.get("ok"):
            raise SimulatorError(f"{op}: {answer.get('error', 'refused')}")
        return answer

    def reset(self) -> None:
        """Puts the database back to the seed; clears faults and the call log."""
        self.control("reset")

    def dump(self) -> Dict[str, Any]:
        """The database as it stands, in the seed's schema."""
        state: Dict[str, Any] = self.control("dump")["state"]
        return state

    def fault(
        self,
        opcode: int,
        *,
        status: Optional[int] = None,
        truncate: Optional[int] = None,
        delay_ms: Optional[int] = None,
        no_reply: bool = False,
        close: bool = False,
        count: Optional[int] = None,
    ) -> None:
        """Makes the simulator answer requests with opcode wrongly: with
        status as the reply's status word, the reply cut to truncate bytes,
        after delay_ms, not at all (no_reply), or by closing the connection
        (close); for count requests, or until clear_faults()."""
        members: Dict[str, Any] = {"opcode": int(opcode)}
        for key, value in (("status", status), ("truncate", truncate), ("delay_ms", delay_ms), ("count", count)):
            if value is not None:
                members[key] = int(value)
        if no_reply:
            members["no_reply"] = True
        if close:
            members["close"] = True
        if not (status is not None or truncate is not None or delay_ms is not None or no_reply or close):
            raise ValueError("a fault needs status, truncate, delay_ms, no_reply or close")
        self.control("fault_set", **members)

    def clear_faults(self, opcode: Optional[int] = None) -> None:
        """Clears the faults of opcode, or all of them."""
        if opcode is None:
            self.control("fault_clear")
        else:
            self.control("fault_clear", opcode=int(opcode))

    def faults(self) -> List[Dict[str, Any]]:
        """The faults in force."""
        faults: List[Dict[str, Any]] = self.control("faults")["faults"]
        return faults

    def calls(self) -> List[Dict[str, Any]]:
        """The call log, oldest first: one dict per request, with "request",
        "opcode", "args", "status", "session", "vdc" and "time"."""
        calls: List[Dict[str, Any]] = self.control("log")["calls"]
        return calls

    def clear_calls(self) -> None:
        """Empties the call log."""
        self.control("log_clear")

    def emit(self, kind: str, *, payload: Optional[bytes] = None, **fields: Any) -> int:
        """Sends a notification of kind ("vsan_deleted", "fctimer",
        "range_config", "iscsi_list") to every subscribed session, with the
        fields of that kind (docs/simulator.md), or exactly the bytes of
        payload; returns the number of sessions it went to."""
        if payload is not None:
            fields["payload_hex"] = bytes(payload).hex()
        sent: int = self.control("emit", kind=kind, **fields)["sent"]
        return sent

    def fctimer_set(self, selector: int, vsan: int, value: int) -> None:
        """Sets one FC timer value (and sends the FC-timer notification)."""
        self.control("fctimer_set", selector=int(selector), vsan=int(vsan), value=int(value))
