"""Prints the site directory that this interpreter searches under a prefix,
relative to that prefix (used by CMake to place the vsan package).  When
several schemes fit (Debian's /usr holds /usr/local too), the nearest wins."""
import os
import sys
import sysconfig

prefix = os.path.normpath(sys.argv[1])
searched = {os.path.normpath(p) for p in sys.path if p}
fits = []
for scheme in sysconfig.get_scheme_names():
    try:
        path = os.path.normpath(sysconfig.get_path("platlib", scheme))
    except KeyError:
        continue
    if path in searched and os.path.commonpath([path, prefix]) == prefix:
        fits.append(os.path.relpath(path, prefix))
if not fits:
    path = sysconfig.get_path("platlib", "posix_prefix", vars={"base": prefix, "platbase": prefix})
    fits.append(os.path.relpath(path, prefix))
print(min(fits, key=lambda p: (p.count(os.sep), p)))
