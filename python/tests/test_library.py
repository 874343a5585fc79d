# SPDX-License-Identifier: BSD-2-Clause
"""Finding the library, its version, the error classes, and the two ways of installing."""

import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

import vexnar
from vexnar import _library as L
from vexnar import errors as E
from conftest import ROOT, build_dir

PACKAGE = Path(vexnar.__file__).resolve().parent
PY = sys.executable


def built_library() -> Path:
    return Path(os.environ.get("VEXNAR_LIBRARY") or build_dir() / "libvexnar.so")


def probe(pkg_parent: Path, env_extra=None, code="import vexnar; print(vexnar.library_path())"):
    """Imports vexnar from pkg_parent in a fresh interpreter with a clean environment."""
    env = {k: v for k, v in os.environ.items() if k not in ("VEXNAR_LIBRARY", "VEXNAR_BUILD_DIR", "PYTHONPATH")}
    env["PYTHONPATH"] = str(pkg_parent)
    env.update(env_extra or {})
    return subprocess.run([PY, "-c", code], capture_output=True, text=True, env=env, cwd=pkg_parent)


def copy_package(dest: Path) -> Path:
    shutil.copytree(PACKAGE, dest / "vexnar", ignore=shutil.ignore_patterns("__pycache__", "libvexnar.so*", "_installed.py"))
    return dest / "vexnar"


def test_version_is_the_libraries_and_the_projects():
    project = re.search(r"project\(vexnar VERSION (\d+\.\d+\.\d+)", (ROOT / "CMakeLists.txt").read_text()).group(1)
    assert vexnar.__version__ == project
    word = int(re.search(r"#define VEXNAR_VERSION_WORD 0x([0-9a-fA-F]+)u", (ROOT / "include/vexnar.h").read_text()).group(1), 16)
    assert vexnar.library_version_word() == word
    if hasattr(L.load()[0], "vexnar_version_string"):
        assert vexnar.library_version() == vexnar.__version__
    else:  # a library older than the silent query: its word alone
        assert vexnar.library_version() == f"{word >> 16}.{word & 0xFFFF}"


def test_loading_and_asking_the_version_log_nothing():
    """The version query at loading must not print the library's error-priority trace line."""
    if not hasattr(L.load()[0], "vexnar_version_string"):
        pytest.skip("SKIPPED LOUDLY: this libvexnar has no vexnar_version_string; its version query logs a line")
    env = {k: v for k, v in os.environ.items() if k != "VEXNAR_LIBRARY"}
    env.update(VEXNAR_LIBRARY=str(built_library()), PYTHONPATH=str(PACKAGE.parent))
    code = "import vexnar; print(vexnar.library_version(), vexnar.library_version_word())"
    r = subprocess.run([PY, "-c", code], capture_output=True, text=True, env=env)
    assert r.returncode == 0 and r.stderr == ""
    assert r.stdout.split() == [vexnar.__version__, str(vexnar.library_version_word())]


def fake_library(tmp_path, body):
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    src = tmp_path / "fake.c"
    src.write_text("#include <stdint.h>\n#include <stdlib.h>\n" + body +
                   "int vexnar_init(void){return 0;} void vexnar_deinit(void){} int vexnar_entry(void){return 0;}\n")
    lib = tmp_path / "libfake.so"
    subprocess.run([cc, "-shared", "-fPIC", "-o", str(lib), str(src)], check=True)
    return lib


@pytest.mark.parametrize(
    "text, outcome",
    [("53.7.4", "53.7.4 3473415"), ("53.0.0", "53.0.0 3473408"), ("53.7", "reports version '53.7'"),
     ("banana", "reports version 'banana'"), ("7.1.0", "is libvexnar 7.1; this package")],
)
def test_the_version_comes_from_the_silent_query_where_the_library_has_it(tmp_path, text, outcome):
    """vexnar_get_version is never called then (here it would abort)."""
    lib = fake_library(tmp_path, 'void vexnar_get_version(uint32_t *v) { abort(); }\n'
                                 f'const char *vexnar_version_string(void) {{ return "{text}"; }}\n')
    parent = tmp_path / "pkg"
    copy_package(parent)
    r = probe(parent, {"VEXNAR_LIBRARY": str(lib)},
              code="import vexnar; print(vexnar.library_version(), vexnar.library_version_word())")
    assert outcome in r.stdout + r.stderr, r.stderr


def test_library_path_names_the_file_loaded():
    assert Path(vexnar.library_path()).samefile(built_library())


def test_an_explicit_path_wins_and_is_the_only_one_tried(tmp_path):
    parent = tmp_path / "pkg"
    copy_package(parent)
    shutil.copyfile(built_library().resolve(), parent / "vexnar" / "libvexnar.so")
    r = probe(parent, {"VEXNAR_LIBRARY": str(tmp_path / "nowhere.so")})
    assert r.returncode != 0
    assert "LibraryNotFoundError" in r.stderr and f"{tmp_path / 'nowhere.so'} (VEXNAR_LIBRARY): not there" in r.stderr
    assert "package folder" not in r.stderr
    r = probe(parent, {"VEXNAR_LIBRARY": str(built_library())})
    assert r.stdout.strip() == str(built_library())


def test_the_package_folder_comes_before_a_build_tree(tmp_path):
    checkout = tmp_path / "checkout"
    (checkout / "include").mkdir(parents=True)
    (checkout / "include" / "vexnar.h").write_text("")
    (checkout / "CMakeLists.txt").write_text("")
    copy_package(checkout / "python")
    for d in ("build", "other"):
        (checkout / d).mkdir()
        os.symlink(built_library().resolve(), checkout / d / "libvexnar.so")
    assert probe(checkout / "python").stdout.strip() == str(checkout / "build" / "libvexnar.so")
    r = probe(checkout / "python", {"VEXNAR_BUILD_DIR": "other"})
    assert r.stdout.strip() == str(checkout / "other" / "libvexnar.so")
    shutil.copyfile(built_library().resolve(), checkout / "python" / "vexnar" / "libvexnar.so")
    assert probe(checkout / "python").stdout.strip() == str(checkout / "python" / "vexnar" / "libvexnar.so")


def test_nowhere_to_be_found_lists_every_place(tmp_path):
    probe_system = subprocess.run([PY, "-c", f"import ctypes; ctypes.CDLL({L.SONAME!r})"], capture_output=True)
    if probe_system.returncode == 0:
        pytest.skip(f"{L.SONAME} is installed on this system")
    parent = tmp_path / "pkg"
    copy_package(parent)
    r = probe(parent)
    assert r.returncode != 0
    assert f"{parent / 'vexnar' / 'libvexnar.so'} (package folder): not there" in r.stderr
    assert f"{L.SONAME} (system library path)" in r.stderr
    assert "set VEXNAR_LIBRARY" in r.stderr
    # The file formats work without the library.
    r = probe(parent, code="import vexnar, numpy; print(len(vexnar.encode_table_raw(numpy.ones((4,13,17), numpy.float32))))")
    assert r.stdout.strip() == "3540", r.stderr


def test_a_library_of_another_major_version_is_refused(tmp_path):
    other = tmp_path / "libother.so"
    src = tmp_path / "other.c"
    src.write_text("#include <stdint.h>\nvoid vexnar_get_version(uint32_t *v) { *v = 0x00070001u; }\n"
                   "int vexnar_init(void){return 0;} void vexnar_deinit(void){} int vexnar_entry(void){return 0;}\n")
    cc = shutil.which("cc") or shutil.which("gcc")
    if cc is None:
        pytest.skip("no C compiler")
    subprocess.run([cc, "-shared", "-fPIC", "-o", str(other), str(src)], check=True)
    parent = tmp_path / "pkg"
    copy_package(parent)
    r = probe(parent, {"VEXNAR_LIBRARY": str(other)})
    assert "is libvexnar 7.1; this package (vexnar 53." in r.stderr


@pytest.mark.parametrize("code, cls", [(-1, E.NoMemoryError), (-2, E.NotInitialisedError), (-3, E.BadParamError),
                                       (-4, E.BadOutputTableError), (-5, E.BusyError)])
def test_each_return_code_has_its_exception(code, cls):
    e = E.error_for(code, "vexnar_ctx_estimate")
    assert type(e) is cls and isinstance(e, vexnar.Error) and e.code == code
    assert str(e) == f"vexnar_ctx_estimate: {cls.name} ({code})"


def test_an_unknown_return_code_is_a_plain_error_with_its_code():
    e = E.error_for(-77, "vexnar_ctx_configure")
    assert type(e) is vexnar.Error and e.code == -77


def test_file_errors_are_os_and_value_errors():
    assert issubclass(vexnar.FileError, OSError) and issubclass(vexnar.FileError, ValueError)


def test_pip_install_offline_into_a_venv(tmp_path):
    """What the README says: a venv with Debian's packages, pip with no index and no build isolation."""
    venv = tmp_path / "venv"
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", str(venv)], check=True)
    src = tmp_path / "src"
    shutil.copytree(ROOT / "python", src, ignore=shutil.ignore_patterns("__pycache__", "build", "*.egg-info", "tests"))
    env = {k: v for k, v in os.environ.items() if k not in ("VEXNAR_LIBRARY", "VEXNAR_BUILD_DIR", "PYTHONPATH")}
    pip = [str(venv / "bin" / "python"), "-m", "pip", "install", "--no-index", "--no-build-isolation", "--quiet", str(src)]
    r = subprocess.run(pip, capture_output=True, text=True, env=env)  # a copy: no build tree beside it
    assert r.returncode != 0 and "Build the library first" in r.stdout + r.stderr
    r = subprocess.run(pip, capture_output=True, text=True, env={**env, "VEXNAR_LIBRARY": str(built_library())})
    assert r.returncode == 0, r.stdout + r.stderr
    r = subprocess.run([str(venv / "bin" / "python"), "-c", "import vexnar; print(vexnar.library_version()); "
                        "print(vexnar.library_path())"], capture_output=True, text=True, env=env, cwd=tmp_path)
    assert r.returncode == 0, r.stderr
    version, path = r.stdout.split()
    assert version == vexnar.library_version()
    assert Path(path).parent.name == "vexnar" and Path(path).is_relative_to(venv)


def test_cmake_install_component_python(tmp_path, cmake):
    """cmake --install --component python: the package in the prefix's Python folder finds the
    installed library, also after the prefix is moved."""
    if not (build_dir() / "cmake_install.cmake").is_file():
        pytest.skip(f"no configured build tree at {build_dir()}")
    prefix = tmp_path / "prefix"
    subprocess.run([cmake, "--install", str(build_dir()), "--prefix", str(prefix), "--component", "python"],
                   check=True, capture_output=True)
    moved = tmp_path / "moved"
    prefix.rename(moved)
    site = moved / "lib" / "python3" / "dist-packages"
    r = probe(site, code="import vexnar; print(vexnar.library_path()); print(vexnar.library_version())")
    assert r.returncode == 0, r.stderr
    path, version = r.stdout.split()
    assert Path(path).is_relative_to(moved) and Path(path).name.startswith(L.SONAME)
    assert version == vexnar.library_version()


@pytest.mark.parametrize("relative", ["libvexnar.so", "./libvexnar.so", "sub/../libvexnar.so"])
def test_a_relative_explicit_path_is_the_file_loaded(tmp_path, relative):
    """A bare name would be looked up on the loader's search path, not in the working folder where
    the package found it: the package makes it absolute, and library_path() names what is mapped."""
    parent = tmp_path / "pkg"
    copy_package(parent)
    (parent / "sub").mkdir()
    shutil.copyfile(built_library().resolve(), parent / "libvexnar.so")
    code = ("import vexnar; from vexnar import _library as L; lib, _ = L.load(); print(vexnar.library_path());"
            " print(L._where(lib, '?'))")
    r = probe(parent, {"VEXNAR_LIBRARY": relative}, code=code)
    assert r.returncode == 0, r.stderr
    path, mapped = r.stdout.split()
    assert path == str(parent / relative) and Path(mapped).samefile(parent / "libvexnar.so")


def header_integers() -> dict:
    """Every VEXNAR_* integer macro of the public header, with the products of others evaluated."""
    values = {}
    for name, value in re.findall(r"^#define (VEXNAR_\w+) +(\S[^/\n]*?)\s*(?:/[*/].*)?$",
                                  (ROOT / "include/vexnar.h").read_text(), re.M):
        literal = re.fullmatch(r"\(?(-?)(0x[0-9a-fA-F]+|\d+)u?\)?", value)
        if literal:
            values[name] = int(literal.group(1) + literal.group(2), 0)
            continue
        product = re.fullmatch(r"\((VEXNAR_\w+) \* (VEXNAR_\w+)\)", value)
        if product and product.group(1) in values and product.group(2) in values:
            values[name] = values[product.group(1)] * values[product.group(2)]
    return values


def test_the_packages_copies_of_the_headers_integers_agree_with_it():
    """_library.py and the error classes copy the header's numbers; a change on one side alone fails here."""
    header = header_integers()
    copies = {f"VEXNAR_{n}": v for n, v in vars(L).items() if n.isupper() and type(v) is int and f"VEXNAR_{n}" in header}
    copies.update({c.name: c.code for c in vars(E).values()
                   if isinstance(c, type) and issubclass(c, E.Error) and c.code is not None})
    assert {"VEXNAR_STATS_SIZE", "VEXNAR_MESH_NODES", "VEXNAR_DAMPING_OFF", "VEXNAR_MODE_ROBUST_TEMPORAL",
            "VEXNAR_BUSY"} <= copies.keys()
    assert {n: header.get(n) for n in copies} == copies
