"""The QuEST wrapper loader and the QuEST simulator type.

The loader's state is process-wide, so each loader scenario runs in a fresh
interpreter that imports a copy of the module from a directory of its own,
beside which the scenario puts the wrapper library it needs (or none).
"""

import pathlib
import shutil
import subprocess
import sys
import textwrap

import pytest

import tavrin

MODULE = pathlib.Path(tavrin.__file__)
WRAPPER = MODULE.parent / "libtavrinquest.so"
VARIANTS = pathlib.Path(__file__).resolve().parents[2] / "build" / "release" / "quest_variants"
LOAD_FAILURE = r"Library: Unable to load library, error code: \d+"
MISSING_FUNCTION = r"QuestLibSim: Unable to load function, line #: \d+, error code: \d+"


def run_scenario(directory, library, code, env=None):
    """Runs `code` in a new interpreter that imports the module copied into
    `directory`, with `library` copied beside it as the wrapper (or none)."""
    directory.mkdir(parents=True, exist_ok=True)
    shutil.copy(MODULE, directory / MODULE.name)
    if library is not None:
        shutil.copy(library, directory / "libtavrinquest.so")
    prelude = textwrap.dedent(f"""
        import sys
        sys.path.insert(0, {str(directory)!r})
        import tavrin
        assert tavrin.__file__.startswith({str(directory)!r}), tavrin.__file__
    """)
    result = subprocess.run([sys.executable, "-c", prelude + textwrap.dedent(code)], capture_output=True, text=True,
                            env=env, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.split(), result.stderr.splitlines()


def variant(name):
    path = VARIANTS / name / "libtavrinquest.so"
    if not path.exists():
        pytest.skip(f"the wrapper variant {name} is built only with the C++ tests (scripts/build.sh --tests)")
    return path


def test_wrapper_is_installed_beside_the_module():
    assert WRAPPER.is_file()


def test_absent_library_reports_once_and_stays_unavailable(tmp_path):
    out, err = run_scenario(tmp_path, None, """
        print(tavrin.is_quest_available(), tavrin.init_quest(), tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["False", "False", "False", "False"]
    assert len(err) == 1
    assert __import__("re").fullmatch(LOAD_FAILURE, err[0])


def test_present_library_loads_once(tmp_path):
    out, err = run_scenario(tmp_path, WRAPPER, """
        print(tavrin.is_quest_available(), tavrin.init_quest(), tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["False", "True", "False", "True"]
    assert err == []


def test_library_is_not_found_through_the_search_order(tmp_path):
    # The wrapper sits in a directory of the loader's search path, but not
    # beside the module: it must not be picked up.
    search = tmp_path / "search"
    search.mkdir()
    shutil.copy(WRAPPER, search / "libtavrinquest.so")
    env = dict(__import__("os").environ, LD_LIBRARY_PATH=str(search))
    out, err = run_scenario(tmp_path / "module", None, "print(tavrin.init_quest())", env=env)
    assert out == ["False"]
    assert len(err) == 1


def test_missing_entry_point_is_reported_and_loading_succeeds(tmp_path):
    out, err = run_scenario(tmp_path, variant("missing_apply_ct"), """
        print(tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["True", "True"]
    assert len(err) == 1 and __import__("re").fullmatch(MISSING_FUNCTION, err[0])


def test_missing_initialize_fails_the_load(tmp_path):
    out, err = run_scenario(tmp_path, variant("missing_initialize"), """
        print(tavrin.init_quest(), tavrin.is_quest_available())
    """)
    assert out == ["False", "False"]
    assert len(err) == 1 and __import__("re").fullmatch(MISSING_FUNCTION, err[0])


def test_docstrings():
    assert tavrin.init_quest.__doc__.endswith("Initialize the QuEST simulation library. Returns True on success.")
    assert tavrin.is_quest_available.__doc__.endswith(
        "Check whether the QuEST simulation library is loaded and available.")
