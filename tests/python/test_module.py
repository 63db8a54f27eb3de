import importlib

import tavrin


def test_module_docstring():
    assert tavrin.__doc__ == "Python bindings for Tavrin Quantum Simulator"


def test_second_import_returns_same_module():
    assert importlib.import_module("tavrin") is tavrin
