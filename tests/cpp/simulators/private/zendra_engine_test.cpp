// The refusals of every simulation type, operation by operation: what an
// engine slot gives for what its engine does not take, and what a slot whose
// engine has not been created gives. Engine slots override these defaults
// one by one; a text that changes on the way fails here.
#include "simulators/private/zendra_engine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuits/quantum_channel.h"
#include "simulators/private/zendra_simulator.h"

namespace {

using Simulators::SimulationType;
using Simulators::Private::ZendraSimulator;

// An uninitialised density-matrix slot answers DensityMatrixTrace with this text rather than with
// the "not initialized" text the other rows expect.
constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

// A simulator of `type` with three qubits and no engine yet.
std::unique_ptr<ZendraSimulator> Uninitialised(SimulationType type) {
  // The "method" setting picks the engine by the type's method name. AllocateQubits without
  // Initialize leaves that engine uncreated, which is the state every row of the test below relies
  // on.
  auto sim = std::make_unique<ZendraSimulator>();
  sim->Configure("method", Simulators::GetMethodName(type).c_str());
  sim->AllocateQubits(3);
  return sim;
}

// Builds the "not available in this build" refusal in the form "<operation>: the <method name>
// engine is not available in this build".
std::string Unavailable(const char* operation, SimulationType type) {
  return std::string(operation) + ": the " + Simulators::GetMethodName(type) + " engine is not available in this build";
}

// A bit flip with probability 0.1, whose Kraus operators are complete (0.9 + 0.1 = 1). A row using
// it therefore fails for the missing engine and not because the channel is bad.
Circuits::QuantumChannel BitFlip() {
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Identity(2, 2) * std::sqrt(0.9);
  Eigen::MatrixXcd k1(2, 2);
  k1 << 0, std::sqrt(0.1), std::sqrt(0.1), 0;
  return Circuits::QuantumChannel({k0, k1});
}

// Each row names a type, one call and the exact text that call must throw on a simulator whose
// engine was never created.
TEST(ZendraEngineSlots, BuiltTypesWithoutAnEngineSayItIsNotInitialized) {
  struct Row {
    SimulationType type;
    std::function<void(ZendraSimulator&)> call;
    const char* message;
  };
  // The prefixes differ by call. Reads, sampling and SaveState throw "ZendraState::" texts, gates
  // throw "ZendraSimulator::" texts, and the channel refusal carries no prefix at all. The
  // stabilizer rows show that the Ry gate and MeasureNoCollapseMany are refused before the engine
  // is checked, while P at a quarter turn passes that check and reaches the engine check.
  const Row rows[] = {
      {SimulationType::Statevector, [](ZendraSimulator& s) { s.Probability(0); },
       "ZendraState::Probability: the statevector engine is not initialized"},
      {SimulationType::Statevector, [](ZendraSimulator& s) { s.ApplyCX(0, 1); },
       "ZendraSimulator::ApplyCX: the statevector engine is not initialized"},
      {SimulationType::Statevector, [](ZendraSimulator& s) { s.SampleCountsMany({1}, 3); },
       "ZendraState::SampleCounts: the statevector engine is not initialized"},
      {SimulationType::Statevector, [](ZendraSimulator& s) { s.MeasureNoCollapseMany(); },
       "ZendraState::MeasureNoCollapseMany: the statevector engine is not initialized"},
      {SimulationType::DensityMatrix, [](ZendraSimulator& s) { s.SaveState(); },
       "ZendraState::SaveState: the density_matrix engine is not initialized"},
      {SimulationType::DensityMatrix, [](ZendraSimulator& s) { s.DensityMatrixTrace(); }, kMixedStateMessage},
      {SimulationType::DensityMatrix, [](ZendraSimulator& s) { s.ApplyQuantumChannel({0}, BitFlip()); },
       "Zendra density-matrix state is not initialized"},
      {SimulationType::DensityMatrix,
       [](ZendraSimulator& s) { s.ApplyGenericOneQubitGate(0, Eigen::MatrixXcd::Identity(2, 2)); },
       "ZendraSimulator::ApplyGenericOneQubitGate: the density_matrix engine is not initialized"},
      {SimulationType::Stabilizer, [](ZendraSimulator& s) { s.ApplyH(0); },
       "ZendraSimulator::ApplyH: the stabilizer engine is not initialized"},
      // Refusals by gate come first, and so does the check of the angle.
      {SimulationType::Stabilizer, [](ZendraSimulator& s) { s.ApplyRy(0, 0.5); },
       "ZendraSimulator::ApplyRy: The stabilizer simulator does not support the Ry gate."},
      {SimulationType::Stabilizer, [](ZendraSimulator& s) { s.ApplyP(0, 1.5707963267948966); },
       "ZendraSimulator::ApplyP: the stabilizer engine is not initialized"},
      {SimulationType::Stabilizer, [](ZendraSimulator& s) { s.SampleCounts({0, 1}, 4); },
       "ZendraState::SampleCounts: the stabilizer engine is not initialized"},
      {SimulationType::Stabilizer, [](ZendraSimulator& s) { s.MeasureNoCollapseMany(); },
       "ZendraState::MeasureNoCollapseMany: Invalid simulation type for measuring all the qubits without collapsing "
       "the state."},
  };
  // Each row gets a fresh simulator, so no row's call can change what the next row sees.
  for (const Row& row : rows) {
    auto sim = Uninitialised(row.type);
    try {
      row.call(*sim);
      // ADD_FAILURE does not stop the loop: a call that returns normally fails its row and the
      // remaining rows still run.
      ADD_FAILURE() << row.message << ": no exception";
    } catch (const std::runtime_error& e) {
      // The texts must match exactly. Only std::runtime_error is caught here, so any other
      // exception type escapes and fails the whole test.
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

}  // namespace
