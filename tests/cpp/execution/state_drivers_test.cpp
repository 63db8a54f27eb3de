// Inverse circuits of the state-reading drivers, the registry of in-module
// simulators and the argument checks of its mixed-state view.
#include "execution/state_drivers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <stdexcept>

#include "circuits/factory.h"
#include "circuits/gate_table.h"
#include "circuits/measurements.h"
#include "circuits/quantum_gates.h"
#include "circuits/reset.h"
#include "execution/tavrin.h"

namespace {

using Circuit = Circuits::Circuit<double>;
using Factory = Circuits::CircuitFactory<double>;
using Circuits::QuantumGateType;
using Simulators::SimulationType;
using Simulators::SimulatorType;

// Casting a reference throws std::bad_cast rather than returning null, so a non-gate result fails
// the test loudly instead of crashing.
const Circuits::IQuantumGate<double>& AsGate(const OperationPtr& op) {
  return dynamic_cast<const Circuits::IQuantumGate<double>&>(*op);
}

// The adjoint of every gate kind undoes the gate: its matrix times the
// gate's (both in the gate's own qubit order) is the identity, and it acts
// on the same qubits.
TEST(AdjointOperation, UndoesEveryGateKind) {
  std::mt19937 rng(20261215);
  std::uniform_real_distribution<double> angle(-3.0, 3.0);
  for (const auto& info : Circuits::kGateTable) {
    SCOPED_TRACE(info.name);
    const double p[4] = {angle(rng), angle(rng), angle(rng), angle(rng)};
    // Every table entry gets the same call: qubits 4, 1, 3 and four random angles. This one call
    // shape covers one-, two- and three-qubit kinds alike.
    const auto gate = Factory::CreateGate(info.type, 4, 1, 3, p[0], p[1], p[2], p[3]);
    const auto adjoint = AdjointOperation(gate);
    ASSERT_TRUE(adjoint);
    EXPECT_EQ(adjoint->AffectedQubits(), gate->AffectedQubits());
    // Both matrices use the gate's own qubit order, so their product must be the identity up to a
    // Frobenius norm of 1e-12.
    const Eigen::MatrixXcd product = AsGate(adjoint).GetMatrix() * AsGate(gate).GetMatrix();
    EXPECT_LT((product - Eigen::MatrixXcd::Identity(product.rows(), product.cols())).norm(), 1e-12);
    EXPECT_NE(adjoint.get(), gate.get());  // a fresh operation, never the same object
  }
}

TEST(AdjointOperation, NegationFlipsTheSignOfZero) {
  const auto adjoint = AdjointOperation(Factory::CreateGate(QuantumGateType::Rz, 0, 0, 0, 0.0));
  // Rz(0.0) gets the angle -0.0, which shows the parameter is negated rather than subtracted from
  // zero (0.0 - 0.0 would give +0.0).
  EXPECT_TRUE(std::signbit(AsGate(adjoint).GetParams()[0]));
  const auto u = AdjointOperation(Factory::CreateGate(QuantumGateType::U, 0, 0, 0, 0.1, 0.2, 0.3, 0.4));
  // U(0.1, 0.2, 0.3, 0.4) becomes (-0.1, -0.3, -0.2, -0.4). The first and last angles are negated
  // in place, and the middle two are swapped and negated.
  EXPECT_EQ(AsGate(u).GetParams(), (std::vector<double>{-0.1, -0.3, -0.2, -0.4}));
}

TEST(AdjointOperation, NonGatesHaveNone) {
  // Null, reset and measurement each give an empty pointer, not an exception; the circuit builders
  // are the ones that refuse.
  EXPECT_FALSE(AdjointOperation(nullptr));
  EXPECT_FALSE(AdjointOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0})));
  EXPECT_FALSE(AdjointOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}})));
}

// Each top-level operation maps to its gate type, or to NoGate for anything that is not a gate, so
// the layout tests can see resets and nested circuits by position.
std::vector<QuantumGateType> GateTypes(const Circuit& c) {
  std::vector<QuantumGateType> types;
  for (const auto& op : c.GetOperations()) {
    const auto* gate = dynamic_cast<const Circuits::IQuantumGate<double>*>(op.get());
    types.push_back(gate ? gate->GetGateType() : QuantumGateType::NoGate);
  }
  return types;
}

TEST(InverseCircuits, InnerProductAndMirrorLayout) {
  Circuit one;
  one.AddOperation(Factory::CreateGate(QuantumGateType::S, 0));
  one.AddOperation(Factory::CreateGate(QuantumGateType::CX, 0, 1));
  // The delay and the measurement show up in neither expected list below, so both builders drop
  // them.
  one.AddDelay(1, 1e-6);
  one.AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}}));
  Circuit two;
  two.AddOperation(Factory::CreateGate(QuantumGateType::H, 1));
  two.AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{1}));
  two.AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
      Circuits::MeasurementOperation<double>::QubitBitPairs{{1, 0}}));

  // circuit_2 keeps its reset (a sampled trajectory keeps its state) but not
  // its measurement; circuit_1 is inverted, last gate first.
  const auto product = BuildInnerProductCircuit(one, two);
  // Circuit two runs forward (H, then the reset as NoGate), then circuit one runs last gate first
  // with each gate replaced by its adjoint. CX is its own adjoint, and S becomes Sdg.
  EXPECT_EQ(GateTypes(*product), (std::vector<QuantumGateType>{QuantumGateType::H, QuantumGateType::NoGate,
                                                               QuantumGateType::CX, QuantumGateType::Sdg}));
  EXPECT_EQ(product->GetOperations()[1]->GetType(), Circuits::OperationType::Reset);

  // The mirror runs the circuit forward and then its inverse: S, CX, then CX, Sdg.
  const auto mirror = BuildMirrorCircuit(one);
  EXPECT_EQ(GateTypes(*mirror), (std::vector<QuantumGateType>{QuantumGateType::S, QuantumGateType::CX,
                                                              QuantumGateType::CX, QuantumGateType::Sdg}));
}

// Regression: operations without an adjoint were silently left out, which
// answered for another circuit.
TEST(InverseCircuits, OperationsWithoutAnAdjointAreRefused) {
  Circuit reset;
  reset.AddOperation(Factory::CreateGate(QuantumGateType::H, 0));
  reset.AddOperation(std::make_shared<Circuits::Reset<double>>(std::vector<Types::qubit_t>{0}));
  Circuit plain;
  plain.AddOperation(Factory::CreateGate(QuantumGateType::H, 0));
  // Only circuit one is inverted, so a reset is refused there but accepted in circuit two, as the
  // next line shows.
  EXPECT_THROW(BuildInnerProductCircuit(reset, plain), std::invalid_argument);
  EXPECT_NO_THROW(BuildInnerProductCircuit(plain, reset));
  EXPECT_THROW(BuildMirrorCircuit(reset), std::invalid_argument);

  Circuit conditional;
  conditional.AddOperation(Factory::CreateConditionalGate(Factory::CreateGate(QuantumGateType::X, 0),
                                                          Factory::CreateEqualCondition({0}, {true})));
  // A conditional gate has no adjoint, so either builder refuses it as a circuit to invert.
  EXPECT_THROW(BuildInnerProductCircuit(conditional, plain), std::invalid_argument);
  EXPECT_THROW(BuildMirrorCircuit(conditional), std::invalid_argument);
  // In circuit_2 a condition is refused too, also inside a nested circuit: a
  // run without measurements leaves it out.
  EXPECT_THROW(BuildInnerProductCircuit(plain, conditional), std::invalid_argument);
  Circuit nesting;
  nesting.AddOperation(std::make_shared<Circuit>(conditional));
  // The builder looks inside nested circuits: the condition is found one level down and refused.
  EXPECT_THROW(BuildInnerProductCircuit(plain, nesting), std::invalid_argument);
}

TEST(TavrinRegistry, HandlesCountPerRegistryAndAreNeverReused) {
  Tavrin registry;
  // An unknown handle gives null, not an exception.
  EXPECT_EQ(registry.GetSimulator(7), nullptr);
  // Handles start at 1 and count up within each registry.
  EXPECT_EQ(registry.CreateSimulator(SimulatorType::Zendra, SimulationType::Statevector), 1u);
  EXPECT_EQ(registry.CreateSimulator(SimulatorType::Zendra, SimulationType::DensityMatrix), 2u);
  registry.DestroySimulator(2);
  registry.DestroySimulator(2);  // harmless
  EXPECT_EQ(registry.GetSimulator(2), nullptr);
  // Handle 2 was destroyed, yet the next handle is 3, so freed handles are never given out again.
  EXPECT_EQ(registry.CreateSimulator(SimulatorType::Zendra, SimulationType::Stabilizer), 3u);
  EXPECT_EQ(registry.GetSimulator(3)->GetSimulationType(), SimulationType::Stabilizer);

  Tavrin other;
  // A second registry keeps its own count and starts again at 1.
  EXPECT_EQ(other.CreateSimulator(SimulatorType::Zendra, SimulationType::Statevector), 1u);
  // A refused pair uses up no handle.
  EXPECT_ANY_THROW(other.CreateSimulator(SimulatorType::Gpu, SimulationType::Statevector));
  // The refused Gpu request consumed no number, so the next handle is still 2.
  EXPECT_EQ(other.CreateSimulator(SimulatorType::Zendra, SimulationType::Statevector), 2u);
}

// Regression: a view taken from the registry must not dangle once its handle
// is destroyed.
TEST(TavrinRegistry, AViewOutlivesItsHandle) {
  Tavrin registry;
  const uint32_t handle = registry.CreateSimulator(SimulatorType::Zendra, SimulationType::DensityMatrix);
  auto view = registry.GetSimulator(handle);
  registry.DestroySimulator(handle);
  // A use count of 1 shows the registry gave up its share on destroy, so the view is now the only
  // owner and still works.
  ASSERT_EQ(view.use_count(), 1);
  view->AllocateQubits(2);
  view->Initialize();
  // A freshly initialized density matrix has trace one.
  EXPECT_NEAR(view->DensityMatrixTrace().real(), 1.0, 1e-12);
}

TEST(MixedStateChecks, QubitsAndLengthsAreCheckedFirst) {
  Tavrin registry;
  auto sim = registry.GetSimulator(registry.CreateSimulator(SimulatorType::Zendra, SimulationType::DensityMatrix));
  sim->AllocateQubits(2);
  sim->Initialize();
  sim->ApplyH(0);
  // After H on qubit 0, the state is |+> on qubit 0 and |0> on qubit 1; keeping qubit 0 leaves
  // |+><+|, whose entries are all 0.5.
  const auto reduced = CheckedPartialTrace(*sim, {0});
  ASSERT_EQ(reduced.rows(), 2);
  EXPECT_NEAR(reduced(0, 1).real(), 0.5, 1e-12);  // |+><+| on the kept qubit
  // An index past the register is an out_of_range error, while a repeated qubit is an
  // invalid_argument, so the two checks are told apart by type.
  EXPECT_THROW(CheckedPartialTrace(*sim, {2}), std::out_of_range);
  EXPECT_THROW(CheckedPartialTrace(*sim, {1, 1}), std::invalid_argument);

  const double s = std::sqrt(0.5);
  // The amplitudes at indices 0 and 1 differ only in qubit 0, so qubit 0 is the low bit of the
  // amplitude index. The vector equals the state, and the fidelity is 1.
  EXPECT_NEAR(CheckedFidelityWithStatevector(*sim, {s, s, 0, 0}), 1.0, 1e-12);
  // Lengths 2 and 8 are both refused, since two qubits need exactly 4 amplitudes.
  EXPECT_THROW(CheckedFidelityWithStatevector(*sim, {1, 0}), std::invalid_argument);
  EXPECT_THROW(CheckedFidelityWithStatevector(*sim, std::vector<std::complex<double>>(8)), std::invalid_argument);
}

}  // namespace
