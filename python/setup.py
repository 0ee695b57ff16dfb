"""Builds the Python package velkstan with the project's own CMake build.

From the repository (Debian: python3-setuptools, python3-wheel, pybind11-dev,
python3-pybind11, python3-numpy, python3-dev, cmake, ninja-build and the C++
libraries of the project):

    python3 -m venv --system-site-packages ~/velkstan-env
    ~/velkstan-env/bin/python -m pip install --no-build-isolation ./python

The package is velkstan/__init__.py over the compiled extension
velkstan._velkstan. The CMake build runs in setuptools' temporary directory,
configured for this interpreter, and builds the extension's target only, on
every processor this process may use (JOBS, when set, says how many); its
version is the project's.
"""
import glob
import os
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)

with open(os.path.join(ROOT, "CMakeLists.txt")) as f:
    VERSION = re.search(r"project\(velkstan VERSION ([0-9.]+)", f.read()).group(1)


def processors():
    """The processors this process may run on (all of the machine's unless it is restricted)."""
    try:
        return len(os.sched_getaffinity(0))
    except (AttributeError, OSError):
        return os.cpu_count() or 1


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        # VELKSTAN_CMAKE_BUILD_DIR, when set, holds the CMake build instead.
        build = os.environ.get("VELKSTAN_CMAKE_BUILD_DIR") or os.path.join(os.path.abspath(self.build_temp), "cmake")
        jobs = os.environ.get("JOBS") or str(processors())
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release",
                        "-DVELKSTAN_TESTS=OFF", "-DVELKSTAN_PYTHON=ON", "-DPython_EXECUTABLE=" + sys.executable],
                       check=True)
        subprocess.run(["cmake", "--build", build, "--target", "velkstan_python", "-j", jobs], check=True)
        built = glob.glob(os.path.join(build, "python", "velkstan", "_velkstan*.so"))
        if len(built) != 1:
            raise RuntimeError("the CMake build left %d extensions in %s" % (len(built), build))
        target = self.get_ext_fullpath(ext.name)
        os.makedirs(os.path.dirname(target), exist_ok=True)
        shutil.copyfile(built[0], target)
        # An earlier in-tree build, of the layout where the module was the
        # single extension velkstan, may have left it here: the wheel would
        # carry it beside the package.
        for stale in glob.glob(os.path.join(self.build_lib, "velkstan.*.so")):
            os.remove(stale)


setup(
    name="velkstan",
    version=VERSION,
    description="Period search by phase binning for unevenly sampled time series",
    packages=["velkstan"],
    ext_modules=[Extension("velkstan._velkstan", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    python_requires=">=3.9",
    zip_safe=False,
)
