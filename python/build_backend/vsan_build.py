"""The build backend of the vsan package (PEP 517), for pip install ./python.

It needs nothing beyond the standard library, CMake and a C++ compiler, so
that a wheel builds without network (pip install --no-build-isolation
--no-index ./python).  The wheel is the project's CMake build of the
extension module and the simulator, laid out as the package alone:

    vsan/                    the package, with _vsan*.so, libvsan.so and
                             libvsan-host.so beside it (RPATH $ORIGIN)
    vsan/testing/vsan-simd   the simulator that vsan.testing starts
    vsan-<version>.dist-info

The version is the project's, read from the top CMakeLists.txt.  An sdist
carries the whole C project with the package, so that it builds too.
"""

from __future__ import annotations

import base64
import hashlib
import os
import re
import shutil
import stat
import subprocess
import sys
import sysconfig
import tarfile
import tempfile
import zipfile
from pathlib import Path
from typing import Any, Dict, Iterable, List, Optional, Tuple

NAME = "vsan"
SUMMARY = "Python binding of libvsan, the VSAN manager's client library, and a pytest plugin for its simulator"
PACKAGE_FILES = ("*.py", "*.pyi", "py.typed", "*.json")
# What an sdist leaves out: the parts that the wheel does not build.
SDIST_SKIP = ("bench", "fuzz", "tests", "abi", ".git", "build", "python/tests")


def _root() -> Path:
    """The C project: the directory above python/ in a checkout, or the
    sdist's own root."""
    here = Path.cwd().resolve()
    for candidate in (here, here.parent):
        top = candidate / "CMakeLists.txt"
        if top.is_file() and re.search(r"project\(\s*vsan\b", top.read_text()):
            return candidate
    raise RuntimeError(f"no vsan CMake project at {here} or above it")


def _version(root: Path) -> str:
    found = re.search(r"project\(\s*vsan\s+VERSION\s+([0-9][0-9.]*)", (root / "CMakeLists.txt").read_text())
    if not found:
        raise RuntimeError("CMakeLists.txt names no project version")
    return found.group(1)


def _metadata(version: str) -> str:
    return (
        "Metadata-Version: 2.1\n"
        f"Name: {NAME}\n"
        f"Version: {version}\n"
        f"Summary: {SUMMARY}\n"
        "Requires-Python: >=3.9\n"
        "Provides-Extra: test\n"
        "Requires-Dist: pytest>=7; extra == \"test\"\n"
    )


def _dist_info(version: str) -> Dict[str, str]:
    return {
        "METADATA": _metadata(version),
        "entry_points.txt": "[pytest11]\nvsan.testing = vsan.testing\n",
        "top_level.txt": f"{NAME}\n",
    }


def _tag() -> str:
    impl = f"cp{sys.version_info[0]}{sys.version_info[1]}"
    abi = impl + getattr(sys, "abiflags", "")
    plat = sysconfig.get_platform().replace("-", "_").replace(".", "_")
    return f"{impl}-{abi}-{plat}"


def get_requires_for_build_wheel(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def get_requires_for_build_sdist(config_settings: Optional[Dict[str, Any]] = None) -> List[str]:
    return []


def prepare_metadata_for_build_wheel(metadata_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    version = _version(_root())
    name = f"{NAME}-{version}.dist-info"
    target = Path(metadata_directory, name)
    target.mkdir(parents=True, exist_ok=True)
    for file, text in _dist_info(version).items():
        (target / file).write_text(text)
    return name


def _run(argv: List[str]) -> None:
    print("+", " ".join(argv), flush=True)
    subprocess.run(argv, check=True)


def _build(root: Path, build: Path) -> None:
    generator = ["-G", "Ninja"] if shutil.which("ninja") else []
    _run(
        [
            "cmake", "-S", str(root), "-B", str(build), *generator,
            # the project's own optimisation (its warnings are errors and are
            # kept clean at -O2), without the debug information
            "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
            "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
            "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -DNDEBUG",
            "-DVSAN_BUILD_TESTS=OFF",
            "-DVSAN_PARTS=sim;python",
            "-DVSAN_PYTHON_WHEEL=ON",
            f"-DPython3_EXECUTABLE={sys.executable}",
            # every binary finds its libraries beside itself
            "-DCMAKE_BUILD_WITH_INSTALL_RPATH=ON",
            "-DCMAKE_INSTALL_RPATH=$ORIGIN",
        ]
    )
    jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(max(1, min(8, os.cpu_count() or 1)))
    _run(["cmake", "--build", str(build), "--target", "vsan_python", "vsan-simd", "--parallel", jobs])


def _one(build: Path, pattern: str) -> Path:
    found = sorted(p for p in build.rglob(pattern) if p.is_file() and "CMakeFiles" not in p.parts)
    if len(found) != 1:
        raise RuntimeError(f"the build made {len(found)} files {pattern}, not one: {found}")
    return found[0]


def _wheel_files(build: Path) -> List[Tuple[str, Path]]:
    """(path in the wheel, file) of everything the wheel carries."""
    package = build / "python" / NAME
    files: List[Tuple[str, Path]] = []
    for path in sorted(package.rglob("*")):
        if not path.is_file() or "__pycache__" in path.parts:
            continue
        rel = path.relative_to(package).as_posix()
        if rel == "testing/_paths.py":
            continue  # the wheel's own, below
        if any(path.match(p) for p in PACKAGE_FILES) or path.name.startswith("_vsan") and path.suffix == ".so":
            files.append((f"{NAME}/{rel}", path))
    files.append((f"{NAME}/libvsan.so", _one(build, "libvsan.so")))
    files.append((f"{NAME}/libvsan-host.so", _one(build, "libvsan-host.so")))
    files.append((f"{NAME}/testing/vsan-simd", _one(build / "sim", "vsan-simd")))
    return files


def _record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def build_wheel(
    wheel_directory: str, config_settings: Optional[Dict[str, Any]] = None, metadata_directory: Optional[str] = None
) -> str:
    root = _root()
    version = _version(root)
    tag = _tag()
    wheel_name = f"{NAME}-{version}-{tag}.whl"
    dist_info = f"{NAME}-{version}.dist-info"
    with tempfile.TemporaryDirectory(prefix="vsan-wheel-") as tmp:
        build = Path(tmp, "build")
        _build(root, build)
        entries: List[Tuple[str, bytes, int]] = []
        for name, path in _wheel_files(build):
            mode = path.stat().st_mode
            entries.append((name, path.read_bytes(), 0o755 if mode & stat.S_IXUSR else 0o644))
        entries.append((f"{NAME}/testing/_paths.py", b'BUILD_SIMD = ""\nINSTALLED_SIMD = "vsan-simd"\n', 0o644))
        meta = dict(_dist_info(version))
        meta["WHEEL"] = f"Wheel-Version: 1.0\nGenerator: vsan_build\nRoot-Is-Purelib: false\nTag: {tag}\n"
        for file, text in meta.items():
            entries.append((f"{dist_info}/{file}", text.encode(), 0o644))
        record = [_record_line(n, d) for n, d, _ in entries] + [f"{dist_info}/RECORD,,"]
        entries.append((f"{dist_info}/RECORD", ("\n".join(record) + "\n").encode(), 0o644))
        target = Path(wheel_directory, wheel_name)
        with zipfile.ZipFile(target, "w", zipfile.ZIP_DEFLATED) as wheel:
            for name, data, mode in entries:
                info = zipfile.ZipInfo(name, date_time=(2026, 1, 1, 0, 0, 0))
                info.external_attr = (stat.S_IFREG | mode) << 16
                info.compress_type = zipfile.ZIP_DEFLATED
                wheel.writestr(info, data)
    return wheel_name


def _sdist_sources(root: Path) -> Iterable[Path]:
    try:
        listed = subprocess.run(
            ["git", "-C", str(root), "ls-files", "-z"], check=True, capture_output=True
        ).stdout.decode().split("\0")
        paths = [root / p for p in listed if p]
    except (OSError, subprocess.CalledProcessError):  # an sdist of an sdist: its files
        paths = [p for p in root.rglob("*") if p.is_file()]
    for path in sorted(paths):
        rel = path.relative_to(root).as_posix()
        if any(rel == s or rel.startswith(s + "/") for s in SDIST_SKIP) or "__pycache__" in rel:
            continue
        if rel in ("pyproject.toml", "PKG-INFO") or not path.is_file():
            continue
        yield path


def build_sdist(sdist_directory: str, config_settings: Optional[Dict[str, Any]] = None) -> str:
    root = _root()
    version = _version(root)
    base = f"{NAME}-{version}"
    pyproject = (root / "python" / "pyproject.toml").read_text()
    # The sdist's root is the C project, with the package under python/.
    pyproject = pyproject.replace('backend-path = ["build_backend"]', 'backend-path = ["python/build_backend"]')
    target = Path(sdist_directory, f"{base}.tar.gz")

    def add_text(tar: tarfile.TarFile, name: str, text: str) -> None:
        data = text.encode()
        info = tarfile.TarInfo(f"{base}/{name}")
        info.size = len(data)
        info.mode = 0o644
        info.mtime = 0
        import io

        tar.addfile(info, io.BytesIO(data))

    with tarfile.open(target, "w:gz", format=tarfile.PAX_FORMAT) as tar:
        for path in _sdist_sources(root):
            tar.add(path, arcname=f"{base}/{path.relative_to(root).as_posix()}", recursive=False)
        add_text(tar, "pyproject.toml", pyproject)
        add_text(tar, "PKG-INFO", _metadata(version))
    return target.name
