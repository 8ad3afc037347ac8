#!/usr/bin/env bash
# Builds the wheel as a user of a virtual environment would, without
# network (pip install --no-build-isolation --no-index ./python), and
# checks it: the package alone at the top of site-packages, the libraries
# and vsan-simd inside it, a simulator that runs from there, the pytest
# entry point.  Then builds an sdist and configures the project from it.
# Usage: check_wheel.sh SOURCE_DIR SCRATCH PYTHON
set -euo pipefail
source=$1 scratch=$2 python=$3
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
unset VSAN_SIMD PYTHONPATH LD_LIBRARY_PATH VSAN_RUNTIME_DIR
"$python" -m venv "$scratch/venv"
venv=$scratch/venv/bin/python
(cd "$source" && "$venv" -m pip install -q --no-build-isolation --no-index ./python)
cd "$scratch"
"$venv" - "$source" <<'PY'
import importlib.metadata as metadata
import os, re, sys, sysconfig
import vsan, vsan.testing

site = sysconfig.get_paths()["platlib"]
package = os.path.dirname(vsan.__file__)
assert package == os.path.join(site, "vsan"), package
ours = sorted(n for n in os.listdir(site) if n.startswith("vsan"))
assert ours == ["vsan", f"vsan-{vsan.__version__}.dist-info"], ours
for name in ("bin", "lib", "include", "share"):
    assert not os.path.exists(os.path.join(site, name)), name
assert {"libvsan.so", "libvsan-host.so"} <= set(os.listdir(package))
top = open(os.path.join(sys.argv[1], "CMakeLists.txt")).read()
assert re.search(r"project\(vsan VERSION " + re.escape(vsan.__version__) + r"\b", top), vsan.__version__
assert metadata.version("vsan") == vsan.__version__
assert vsan.testing.find_simd() == os.path.join(package, "testing", "vsan-simd")
with vsan.testing.Simulator(seed="two_fabrics") as sim:
    assert sim.client().id_of("fabric-a") == 10
plugins = [ep.value for ep in metadata.entry_points(group="pytest11") if ep.name == "vsan.testing"]
assert plugins == ["vsan.testing"], plugins
PY
(cd "$source/python" && "$venv" -c 'import sys; sys.path.insert(0, "build_backend"); import vsan_build; print(vsan_build.build_sdist(sys.argv[1]))' "$scratch") > "$scratch/sdist-name"
sdist=$scratch/$(cat "$scratch/sdist-name")
mkdir "$scratch/unpacked"
tar -xzf "$sdist" -C "$scratch/unpacked"
root=$(echo "$scratch"/unpacked/vsan-*)
test -f "$root/pyproject.toml" && test -f "$root/PKG-INFO" && test -f "$root/python/vsan/__init__.py"
grep -q 'backend-path = \["python/build_backend"\]' "$root/pyproject.toml"
cmake -S "$root" -B "$scratch/sdist-build" -DVSAN_BUILD_TESTS=OFF "-DVSAN_PARTS=sim;python" \
  "-DPython3_EXECUTABLE=$venv" >/dev/null
echo "wheel and sdist: ok"
