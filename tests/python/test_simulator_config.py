"""The SimulatorConfig record and the two enums as Python sees them."""

import pytest

import tavrin
from tavrin import SimulationType, SimulatorConfig, SimulatorType

DEFAULT_REPR = (
    "SimulatorConfig(simulator_type=0, simulation_type=0, max_bond_dimension=None, "
    "singular_value_threshold=None, truncation_mode=None, use_double_precision=False, "
    "disable_optimized_swapping=False, lookahead_depth=-1, mps_measure_no_collapse=True, seed=None, "
    "gpu_device=None)"
)

OPTIONAL = {
    "max_bond_dimension": 12,
    "singular_value_threshold": 1e-8,
    "truncation_mode": "discarded_weight",
    "mpo_kraus_completeness_check": "warn",
    "precision": False,
    "pp_coefficient_threshold": 0.25,
    "pp_pauli_weight_threshold": 3,
    "pp_steps_between_trims": -4,
    "pp_steps_between_deduplications": 9,
    "path_integral_threshold": 1e-3,
    "seed": 2**64 - 1,
    "gpu_device": 0,
}
FLAGS = [
    "use_double_precision", "disable_optimized_swapping", "mps_measure_no_collapse",
    "mpo_restore_trace_after_truncation", "mpo_hermitize_after_truncation",
] + [f"{p}_use_gesvd{s}" for p in ("mps", "mpo", "tensor_network") for s in ("", "j", "p", "r")]


def test_defaults_and_repr():
    c = SimulatorConfig()
    assert repr(c) == DEFAULT_REPR
    assert c.simulator_type is SimulatorType.Zendra
    assert c.simulation_type is SimulationType.Statevector
    assert c.lookahead_depth == -1
    assert c.mps_measure_no_collapse is True
    for name in OPTIONAL:
        assert getattr(c, name) is None, name
    for name in FLAGS:
        assert getattr(c, name) is (name == "mps_measure_no_collapse"), name


def test_repr_of_set_fields():
    c = SimulatorConfig(SimulatorType.CompositeZendra, SimulationType.MatrixProductState, 64, 2.5e-7, True, True, 2,
                        False, "relative_max", 7, 1)
    assert repr(c) == (
        "SimulatorConfig(simulator_type=1, simulation_type=1, max_bond_dimension=64, "
        "singular_value_threshold=0.000000, truncation_mode='relative_max', use_double_precision=True, "
        "disable_optimized_swapping=True, lookahead_depth=2, mps_measure_no_collapse=False, seed=7, gpu_device=1)"
    )
    c.singular_value_threshold = 0.5
    assert "singular_value_threshold=0.500000," in repr(c)
    # Fields outside the text leave it unchanged.
    c2 = SimulatorConfig()
    c2.precision = True
    c2.pp_coefficient_threshold = 1.0
    assert repr(c2) == DEFAULT_REPR


def test_property_types_round_trip():
    c = SimulatorConfig()
    for name, value in OPTIONAL.items():
        setattr(c, name, value)
        assert getattr(c, name) == value and type(getattr(c, name)) is type(value), name
        setattr(c, name, None)
        assert getattr(c, name) is None, name
    for name in FLAGS:
        setattr(c, name, True)
        assert getattr(c, name) is True
        setattr(c, name, False)
        assert getattr(c, name) is False
    c.precision = False
    assert c.precision is False  # a present False, distinct from None
    c.simulation_type = SimulationType.DensityMatrix
    assert c.simulation_type is SimulationType.DensityMatrix


def test_gpu_device_checks():
    assert SimulatorConfig(gpu_device=0).gpu_device == 0
    with pytest.raises(ValueError, match="^gpu_device must be nonnegative$"):
        SimulatorConfig(gpu_device=-1)
    c = SimulatorConfig(gpu_device=3)
    with pytest.raises(ValueError, match="^gpu_device must be nonnegative$"):
        c.gpu_device = -1
    assert c.gpu_device == 3
    c.gpu_device = None
    assert c.gpu_device is None
    assert SimulatorConfig.gpu_device.__doc__ == "CUDA-visible device ordinal, or None to use the default."
    assert SimulatorConfig.truncation_mode.__doc__.startswith("'relative_max' or 'discarded_weight'")


@pytest.mark.parametrize(
    "name, value",
    [
        ("lookahead_depth", None),
        ("lookahead_depth", 1.5),
        ("lookahead_depth", 2**31),
        ("use_double_precision", None),
        ("use_double_precision", 1),
        ("max_bond_dimension", -1),
        ("max_bond_dimension", 2**64),
        ("seed", -5),
        ("seed", 1.0),
        ("gpu_device", 2**31),
        ("truncation_mode", 3),
        ("simulator_type", None),
        ("simulation_type", "Statevector"),
    ],
)
def test_wrong_types_raise_type_error(name, value):
    c = SimulatorConfig()
    with pytest.raises(TypeError):
        setattr(c, name, value)
    assert repr(c) == DEFAULT_REPR


def test_constructor_keywords_and_conversions():
    c = SimulatorConfig(simulator_type=3)
    assert c.simulator_type is SimulatorType.QuestSim
    with pytest.raises(TypeError):
        SimulatorConfig(simulation_type=9)
    with pytest.raises(TypeError):
        SimulatorConfig(seed=-1)
    c = SimulatorConfig(truncation_mode="anything at all", seed=11)
    assert c.truncation_mode == "anything at all" and c.seed == 11
    assert SimulatorConfig.__doc__ == (
        "Configuration for the quantum simulator backend. Create once and reuse across "
        "execute/estimate/statevector calls."
    )


def test_enums():
    assert [m.name for m in SimulatorType] == ["Zendra", "CompositeZendra", "Gpu", "QuestSim"]
    assert [m.value for m in SimulationType] == list(range(9))
    assert tavrin.MatrixProductState is SimulationType.MatrixProductState
    assert tavrin.Zendra is SimulatorType.Zendra
    assert SimulationType.MatrixProductState != 1
    assert SimulationType.MatrixProductState.value == 1
