"""The documented install: a fresh virtual environment (with Debian's
site packages for numpy, setuptools and pybind11), pip install
--no-build-isolation ./python, and the installed package, imported from
outside the source tree, gives velkstan-scan's summary of the example; its
compiled extension is the one installed with it.

install_test.py SOURCE_DIR SCAN_BINARY [WORK_DIR]

WORK_DIR (default: a temporary directory) holds the virtual environment,
made afresh, and setup.py's CMake build, kept for the next run.
"""
import contextlib
import json
import os
import shutil
import subprocess
import sys
import tempfile

source, scan = sys.argv[1:3]
example = os.path.join(source, "examples", "variable.dat")
with contextlib.ExitStack() as stack:
    if len(sys.argv) > 3:
        work = sys.argv[3]
        os.makedirs(work, exist_ok=True)
    else:
        work = stack.enter_context(tempfile.TemporaryDirectory(prefix="velkstan-pip-"))
    env_dir = os.path.join(work, "env")
    shutil.rmtree(env_dir, ignore_errors=True)
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", env_dir], check=True)
    python = os.path.join(env_dir, "bin", "python")
    environment = dict(os.environ, VELKSTAN_CMAKE_BUILD_DIR=os.path.join(work, "cmake"))
    environment.pop("PYTHONPATH", None)
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation", os.path.join(source, "python")],
                   check=True, env=environment, cwd=work)
    check = ("import json, sys, velkstan; r = velkstan.scan_file(sys.argv[1], fmin=0.05, fmax=10); "
             "print(velkstan.__file__); print(velkstan._velkstan.__file__); print(json.dumps(r.summary()))")
    out = subprocess.run([python, "-c", check, example], check=True, capture_output=True, text=True, cwd=work,
                         env=environment).stdout.splitlines()
    expected = json.loads(subprocess.run([scan, "--json", "--quiet", "--fmin", "0.05", "--fmax", "10", example],
                                         check=True, capture_output=True, text=True).stdout)
    package = os.path.dirname(out[0])
    if not out[0].startswith(env_dir) or os.path.basename(out[0]) != "__init__.py":
        sys.exit("the package came from %s, not the virtual environment" % out[0])
    if os.path.dirname(out[1]) != package:
        sys.exit("the extension came from %s, not the package %s" % (out[1], package))
    if json.loads(out[2]) != expected:
        sys.exit("the installed package's summary differs from velkstan-scan's")
