"""tavrin end to end: build Bell and GHZ circuits gate by gate, then sample
counts and compute expectation values on the state-vector and density-matrix
engines."""

import tavrin
from tavrin.circuits import QuantumCircuit


def bell(measure=False):
    c = QuantumCircuit()
    c.h(0)
    c.cx(0, 1)
    if measure:
        c.measure_all()
    return c


def ghz(n, measure=False):
    c = QuantumCircuit()
    c.h(0)
    for q in range(n - 1):
        c.cx(q, q + 1)
    if measure:
        c.measure_all()
    return c


def main():
    print(tavrin.__doc__)
    shots = 10000
    configs = {
        "state vector": tavrin.SimulatorConfig(simulation_type=tavrin.Statevector, seed=7),
        "density matrix": tavrin.SimulatorConfig(simulation_type=tavrin.DensityMatrix, seed=7),
    }
    examples = {
        "Bell state (2 qubits)": (bell, ["ZZ", "XX", "YY", "ZI"]),
        "GHZ state (3 qubits)": (lambda measure=False: ghz(3, measure), ["ZZI", "IZZ", "XXX", "ZII"]),
    }
    for label, config in configs.items():
        print(f"\n=== {label} ===")
        print(f"    {config}")
        for name, (build, observables) in examples.items():
            print(f"\n  {name}")
            estimate = build().estimate(observables, config)
            print("    expectation values:")
            for observable, value in zip(observables, estimate["expectation_values"]):
                print(f"      <{observable}> = {value:+.6f}")
            result = build(measure=True).execute(config, shots)
            print(f"    counts over {shots} shots (qubit 0 is the leftmost character):")
            for key in sorted(result["counts"]):
                count = result["counts"][key]
                print(f"      {key}: {count:6d}  ({count / shots:.3f})")
            print(f"    simulator {result['simulator']}, method {result['method']}, "
                  f"{result['time_taken'] * 1e3:.3f} ms")


if __name__ == "__main__":
    main()
