#!/usr/bin/env bash
# Installs the build tree into a scratch prefix and imports the installed
# vsan package from there with nothing but PYTHONPATH: the module must find
# libvsan.so and libvsan-host.so by its own RPATH, and vsan.testing the
# installed vsan-simd.  Usage: check_install.sh BUILD_DIR SCRATCH SITE_DIR PYTHON
set -euo pipefail
build=$1 scratch=$2 site=$3 python=$4
prefix=$scratch/prefix
rm -rf "$scratch"
mkdir -p "$scratch"
trap 'rm -rf "$scratch"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null
unset VSAN_SIMD LD_LIBRARY_PATH
cd "$scratch"
PYTHONPATH=$prefix/$site "$python" - "$prefix" <<'PY'
import os, sys
import importlib.metadata as metadata
import vsan, vsan.testing
prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(vsan.__file__).startswith(prefix), vsan.__file__
assert vsan.Client.iscsi_default() == {1}
installed = os.path.join(prefix, "bin", "vsan-simd")
if os.path.exists(installed):  # built with the simulator
    assert os.path.realpath(vsan.testing.find_simd()) == installed
plugins = [ep.value for ep in metadata.entry_points(group="pytest11") if ep.name == "vsan.testing"]
assert plugins == ["vsan.testing"], plugins
PY
