"""Module folders where one module file is damaged as disks and copies damage
them (a page of zeros, the tail cut off), its digest beside it: every face
opens the folder without a crash, names the damaged file in its notice, and
the intact module's function gives its right result. (The C interface's
test runs the same pages in one process.)"""
import os
import shutil
import subprocess
import sys

import pytest

from conftest import BUILD, EXTENSION, SQLITE_LOADS, slurp

MODHOST = os.path.join(BUILD, "bin", "modhost")
PAGE = 4096
MODULES = {"pelvoran.so": ("YRDIF", "1.0"), "tashkume.so": ("DATDIF", "366.0")}


def damaged_folders(top):
    """(folder, damaged file, the intact function and its result) for every
    page of both modules, zeroed and cut off there."""
    for victim in MODULES:
        other = next(n for n in MODULES if n != victim)
        built = slurp(os.path.join(BUILD, "modules", victim), "rb")
        for at in range(0, len(built), PAGE):
            for how in ("zeros", "cut"):
                damaged = built[:at] if how == "cut" else \
                    built[:at] + bytes(len(built[at:at + PAGE])) + built[at + PAGE:]
                if damaged == built:
                    continue
                folder = os.path.join(top, f"{victim[:-3]}-{how}-{at}")
                os.mkdir(folder)
                for name in MODULES:
                    shutil.copy(os.path.join(BUILD, "modules", name + ".sha256"), folder)
                shutil.copy(os.path.join(BUILD, "modules", other), folder)
                with open(os.path.join(folder, victim), "wb") as f:
                    f.write(damaged)
                yield folder, os.path.join(folder, victim), MODULES[other]


@pytest.fixture(scope="module")
def folders(tmp_path_factory):
    found = list(damaged_folders(str(tmp_path_factory.mktemp("damaged"))))
    assert len(found) > 12
    return found


def run(args, **env):
    out = subprocess.run(args, capture_output=True, text=True, timeout=120,
                         env=dict(os.environ, **env))
    assert out.returncode >= 0, (args, out.returncode, out.stderr)  # no signal
    return out


def test_modhost(folders):
    for folder, damaged, (function, want) in folders:
        basis = ["ACT/ACT"]
        out = run([MODHOST, "--modules", folder, "call", function, "1960-01-01", "1961-01-01", *basis])
        assert out.returncode == 0 and float(out.stdout) == float(want), (damaged, out.stderr)
        assert f"{damaged}: cannot load: damaged" in out.stderr, out.stderr


CHILD = """
import sys, warnings
warnings.simplefilter("always")
import datemodules
print(getattr(datemodules, sys.argv[1].lower())(0, 366, "ACT/ACT"))
"""


def test_python(folders):
    for folder, damaged, (function, want) in folders:
        out = run([sys.executable, "-c", CHILD, function], DATEMODULES_MODULES=folder,
                  PYTHONPATH=os.path.join(BUILD, "python"))
        assert out.returncode == 0 and out.stdout.split() == [want], (damaged, out.stderr)
        assert "DatemodulesWarning" in out.stderr and f"{damaged}: cannot load: damaged" in out.stderr


SQLITE_CHILD = """
import sqlite3, sys
c = sqlite3.connect(":memory:")
c.enable_load_extension(True)
c.load_extension(sys.argv[1])
print(c.execute("select datemodules_notices()").fetchone()[0])
print(c.execute(f"select {sys.argv[2]}(0, 366, 'ACT/ACT')").fetchone()[0])
"""


@pytest.mark.skipif(not SQLITE_LOADS, reason="this Python's sqlite3 cannot load extensions")
def test_sqlite(folders):
    for folder, damaged, (function, want) in folders:
        out = run([sys.executable, "-c", SQLITE_CHILD, EXTENSION, function.lower()],
                  DATEMODULES_MODULES=folder)
        assert out.returncode == 0, (damaged, out.stderr)
        notices, result = out.stdout.rstrip("\n").rsplit("\n", 1)
        assert f"{damaged}: cannot load: damaged" in notices and float(result) == float(want)
