// Circuits executed operation by operation on Zendra simulators from the
// factory, against the dense reference.

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "circuits/circuit.h"
#include "circuits/factory.h"
#include "circuits/measurements.h"
#include "circuits/quantum_channel_operation.h"
#include "simulators/private/simulator_factory.h"
#include "test_support/dense_reference.h"

namespace {

using Simulators::SimulationType;
using Simulators::SimulatorFactory;
using Simulators::SimulatorType;
namespace ref = TestSupport;

// Turns reference gate calls into circuit-model gates. The qubit list is padded with zeros to
// three entries, and four parameters are read from each call, so every call's params must hold at
// least four values.
std::shared_ptr<Circuits::Circuit<double>> ToCircuit(const std::vector<ref::GateCall>& calls) {
  auto circuit = std::make_shared<Circuits::Circuit<double>>();
  for (const auto& g : calls) {
    std::vector<size_t> q = g.qubits;
    // A one-qubit call on {2} becomes {2, 0, 0}. The padding zeros are passed to CreateGate but
    // are not among the gate's qubits.
    q.resize(3, 0);
    circuit->AddOperation(Circuits::CircuitFactory<double>::CreateGate(g.type, q[0], q[1], q[2], g.params[0],
                                                                       g.params[1], g.params[2], g.params[3]));
  }
  return circuit;
}

// The reference state psi is built by applying the same filtered gate list densely. The circuit is
// then run through Execute on both simulation types, and each must match psi's probabilities and
// its XYZI expectation to 1e-10.
TEST(ZendraCircuits, EveryGateKindRunsThroughTheCircuitModel) {
  std::mt19937_64 rng(2026);
  constexpr size_t n = 4;
  std::vector<ref::GateCall> calls;
  for (const auto& g : ref::RandomCircuit(n, 120, rng))
    if (!g.IsGeneric()) calls.push_back(g);  // the circuit model has no generic gates
  ref::Vector psi = ref::ZeroState(n);
  for (const auto& g : calls) ref::Apply(psi, g, n);
  const auto circuit = ToCircuit(calls);

  for (SimulationType type : {SimulationType::Statevector, SimulationType::DensityMatrix}) {
    auto simulator = SimulatorFactory::Create(SimulatorType::Zendra, type);
    simulator->AllocateQubits(n);
    simulator->Initialize();
    // The whole operation list is handed to the simulator before Execute runs it.
    simulator->SetUpcomingGates(circuit->GetOperations());
    // The classical register here is shared by the random circuit and by the measurement rounds
    // below.
    Circuits::OperationState state(n);
    circuit->Execute(simulator, state);
    const auto probabilities = simulator->AllProbabilities();
    // For the density matrix, the diagonal of the pure state |psi><psi| is |psi_i|^2, so the same
    // expected values serve both types. The streamed type number shows which type failed.
    for (Eigen::Index i = 0; i < psi.size(); ++i)
      EXPECT_NEAR(probabilities[static_cast<size_t>(i)], std::norm(psi(i)), 1e-10) << static_cast<int>(type);
    EXPECT_NEAR(simulator->ExpectationValue("XYZI"), ref::PauliExpectation(psi, "XYZI", n), 1e-10);

    // Measurements write the classical register; a GHZ pair always agrees.
    Circuits::Circuit<double> bell;
    // Resetting all four qubits first makes each round start from |0000>, whatever the random
    // circuit or the last round's outcomes left behind.
    bell.AddOperation(Circuits::CircuitFactory<double>::CreateReset({0, 1, 2, 3}));
    bell.AddOperation(Circuits::CircuitFactory<double>::CreateGate(Circuits::QuantumGateType::H, 2));
    bell.AddOperation(Circuits::CircuitFactory<double>::CreateGate(Circuits::QuantumGateType::CX, 2, 0));
    bell.AddOperation(std::make_shared<Circuits::MeasurementOperation<double>>(
        Circuits::MeasurementOperation<double>::QubitBitPairs{{0, 0}, {2, 1}}));
    for (int round = 0; round < 10; ++round) {
      bell.Execute(simulator, state);
      EXPECT_EQ(state.GetAllBits()[0], state.GetAllBits()[1]);
    }
  }
}

// Builds a Bell pair and then applies a bit flip of probability p = 0.2 on qubit 1. This gives
// P(00) = P(11) = 0.4 and P(01) = P(10) = 0.1.
TEST(ZendraCircuits, ChannelOperationsRunExactlyOnTheDensityMatrix) {
  constexpr size_t n = 2;
  const double p = 0.2;
  // The Kraus operators are complete: (1-p)I + pX^2 = I.
  std::vector<ref::Matrix> flip = {std::sqrt(1 - p) * ref::Matrix::Identity(2, 2), std::sqrt(p) * ref::X()};
  Circuits::Circuit<double> circuit;
  circuit.AddOperation(Circuits::CircuitFactory<double>::CreateGate(Circuits::QuantumGateType::H, 0));
  circuit.AddOperation(Circuits::CircuitFactory<double>::CreateGate(Circuits::QuantumGateType::CX, 0, 1));
  circuit.AddOperation(std::make_shared<Circuits::QuantumChannelOperation<double>>(
      std::vector<Types::qubit_t>{1}, Circuits::QuantumChannel(std::vector<ref::Matrix>(flip))));

  auto dm = SimulatorFactory::Create(SimulatorType::Zendra, SimulationType::DensityMatrix);
  dm->AllocateQubits(n);
  dm->Initialize();
  Circuits::OperationState state(n);
  circuit.Execute(dm, state);
  // Bell pair with a bit flip of probability p on qubit 1.
  EXPECT_NEAR(dm->Probability(0), 0.5 * (1 - p), 1e-12);
  EXPECT_NEAR(dm->Probability(3), 0.5 * (1 - p), 1e-12);
  EXPECT_NEAR(dm->Probability(1), 0.5 * p, 1e-12);
  EXPECT_NEAR(dm->Probability(2), 0.5 * p, 1e-12);
  // XX keeps the value 1 because an X on qubit 1 leaves both Bell branches with the same XX value.
  EXPECT_NEAR(dm->ExpectationValue("XX"), 1.0, 1e-12);
  // ZZ is +1 on the unflipped branch and -1 on the flipped one, so the result is (1-p) - p = 0.6.
  EXPECT_NEAR(dm->ExpectationValue("ZZ"), 1 - 2 * p, 1e-12);
  // The result is a mixture of two orthogonal pure states with weights 0.8 and 0.2, so Tr rho^2 =
  // 0.64 + 0.04 = 0.68.
  EXPECT_NEAR(dm->DensityMatrixPurity(), (1 - p) * (1 - p) + p * p, 1e-12);

  auto sv = SimulatorFactory::Create(SimulatorType::Zendra, SimulationType::Statevector);
  sv->AllocateQubits(n);
  sv->Initialize();
  // The state-vector type has no exact channel. The same circuit makes Execute throw
  // std::runtime_error when it reaches the channel operation.
  EXPECT_THROW(circuit.Execute(sv, state), std::runtime_error);
}

}  // namespace
