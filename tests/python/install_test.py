"""The documented install: a fresh virtual environment (with Debian's
site packages for numpy, setuptools and pybind11), pip install
--no-build-isolation ./python, and the installed module, imported from
outside the source tree, gives velkstan-scan's summary of the example.

install_test.py SOURCE_DIR SCAN_BINARY
"""
import json
import os
import subprocess
import sys
import tempfile

source, scan = sys.argv[1:3]
example = os.path.join(source, "examples", "variable.dat")
with tempfile.TemporaryDirectory(prefix="velkstan-pip-") as work:
    env_dir = os.path.join(work, "env")
    subprocess.run([sys.executable, "-m", "venv", "--system-site-packages", env_dir], check=True)
    python = os.path.join(env_dir, "bin", "python")
    environment = dict(os.environ, VELKSTAN_CMAKE_BUILD_DIR=os.path.join(work, "cmake"))
    environment.pop("PYTHONPATH", None)
    subprocess.run([python, "-m", "pip", "install", "--quiet", "--no-build-isolation", os.path.join(source, "python")],
                   check=True, env=environment, cwd=work)
    check = ("import json, sys, velkstan; r = velkstan.scan_file(sys.argv[1], fmin=0.05, fmax=10); "
             "print(velkstan.__file__); print(json.dumps(r.summary()))")
    out = subprocess.run([python, "-c", check, example], check=True, capture_output=True, text=True, cwd=work,
                         env=environment).stdout.splitlines()
    expected = json.loads(subprocess.run([scan, "--json", "--quiet", "--fmin", "0.05", "--fmax", "10", example],
                                         check=True, capture_output=True, text=True).stdout)
    if not out[0].startswith(env_dir):
        sys.exit("the module came from %s, not the virtual environment" % out[0])
    if json.loads(out[1]) != expected:
        sys.exit("the installed module's summary differs from velkstan-scan's")
