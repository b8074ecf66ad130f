"""Builds the extension kwo._kwo with the tree's own CMake build, for pip and setuptools.

`pip install --no-build-isolation ./python` (offline: setuptools comes from the system) lands
here. The extension is one target of kwo's CMake project (python/CMakeLists.txt), so the C
library and the module are compiled the one way the project knows; this file only configures
that project in a scratch folder with the interpreter that runs it, builds the target and
copies the module where setuptools packs it. The version is the library's, read from its
header as the CMake project reads it.
"""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
TREE = HERE.parent


def library_version():
    header = (TREE / "include" / "kwo" / "kwo.h").read_text()
    return re.search(r'#define KWO_VERSION_STRING "([^"]+)"', header).group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext):
        build = Path(self.build_temp).resolve() / "cmake"
        configure = [
            "cmake", "-S", str(TREE), "-B", str(build), "-DCMAKE_BUILD_TYPE=Release",
            "-DKWO_BUILD_PYTHON=ON", "-DKWO_BUILD_TESTS=OFF", "-DKWO_BUILD_EXAMPLES=OFF",
            "-DKWO_BUILD_BENCHMARKS=OFF", f"-DPython3_EXECUTABLE={sys.executable}",
        ]
        subprocess.run(configure, check=True)
        jobs = os.environ.get("KWO_BUILD_JOBS", "6")
        subprocess.run(["cmake", "--build", str(build), "--target", "kwo_python", "-j", jobs], check=True)
        built = next((build / "python" / "kwo").glob("_kwo*" + os.path.splitext(self.get_ext_filename("x"))[1]))
        target = Path(self.get_ext_fullpath(ext.name))
        target.parent.mkdir(parents=True, exist_ok=True)
        shutil.copyfile(built, target)


setup(
    version=library_version(),
    ext_modules=[Extension("kwo._kwo", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
