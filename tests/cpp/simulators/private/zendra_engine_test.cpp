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

constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

const SimulationType kUnbuiltTypes[] = {SimulationType::MatrixProductState, SimulationType::TensorNetwork,
                                        SimulationType::PauliPropagator, SimulationType::PathIntegral,
                                        SimulationType::ExtendedStabilizer};

// A simulator of `type` with three qubits and no engine yet.
std::unique_ptr<ZendraSimulator> Uninitialised(SimulationType type) {
  auto sim = std::make_unique<ZendraSimulator>();
  sim->Configure("method", Simulators::GetMethodName(type).c_str());
  sim->AllocateQubits(3);
  return sim;
}

std::string Unavailable(const char* operation, SimulationType type) {
  return std::string(operation) + ": the " + Simulators::GetMethodName(type) + " engine is not available in this build";
}

struct Refusal {
  const char* what;
  std::function<void(ZendraSimulator&)> call;
  // The expected text for a type (empty: no exception expected).
  std::function<std::string(SimulationType)> message;
};

Circuits::QuantumChannel BitFlip() {
  Eigen::MatrixXcd k0 = Eigen::MatrixXcd::Identity(2, 2) * std::sqrt(0.9);
  Eigen::MatrixXcd k1(2, 2);
  k1 << 0, std::sqrt(0.1), std::sqrt(0.1), 0;
  return Circuits::QuantumChannel({k0, k1});
}

std::vector<Refusal> RefusalTable() {
  using T = SimulationType;
  auto is = [](T a, T b) { return a == b; };
  auto amplitude = [is](T t) -> std::string {
    if (is(t, T::MatrixProductOperator))
      return "ZendraState::Amplitude: Amplitudes are not defined for the matrix product operator simulator.";
    if (is(t, T::TensorNetwork)) return "ZendraState::Amplitude: Not supported for the tensor network simulator.";
    if (is(t, T::PauliPropagator))
      return "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.";
    if (is(t, T::ExtendedStabilizer))
      return "ZendraState::Amplitude: Amplitudes are not exposed by the extended stabilizer simulator.";
    return Unavailable("ZendraState::Amplitude", t);
  };
  auto mpo_or = [is](const char* operation, const char* other) {
    return [=](T t) { return is(t, T::MatrixProductOperator) ? Unavailable(operation, t) : std::string(other); };
  };
  auto generic = [is](const char* operation) {
    return [=](T t) {
      if (is(t, T::MatrixProductState) || is(t, T::MatrixProductOperator) || is(t, T::TensorNetwork))
        return Unavailable(operation, t);
      return std::string(operation) + ": Unsupported simulation type.";
    };
  };
  auto no_collapse = [is](const char* operation) {
    return [=](T t) {
      if (is(t, T::TensorNetwork))
        return std::string(operation) +
               ": Invalid simulation type for measuring all the qubits without collapsing the state.";
      return Unavailable(operation, t);
    };
  };
  auto plain = [](const char* operation) { return [=](T t) { return Unavailable(operation, t); }; };

  return {
      {"Initialize", [](ZendraSimulator& s) { s.Initialize(); }, plain("ZendraState::Initialize")},
      {"InitializeState", [](ZendraSimulator& s) { s.InitializeState(2, Simulators::IState::ComplexVector(4, 0.5)); },
       plain("ZendraState::Initialize")},
      {"SaveState", [](ZendraSimulator& s) { s.SaveState(); }, plain("ZendraState::SaveState")},
      {"RestoreState", [](ZendraSimulator& s) { s.RestoreState(); }, plain("ZendraState::RestoreState")},
      {"Measure", [](ZendraSimulator& s) { s.Measure({0}); }, plain("ZendraState::Measure")},
      {"MeasureMany", [](ZendraSimulator& s) { s.MeasureMany({0, 1}); }, plain("ZendraState::Measure")},
      {"ApplyReset", [](ZendraSimulator& s) { s.ApplyReset({0}); }, plain("ZendraState::ApplyReset")},
      {"SampleCounts", [](ZendraSimulator& s) { s.SampleCounts({0}, 5); }, plain("ZendraState::SampleCounts")},
      {"SampleCountsMany", [](ZendraSimulator& s) { s.SampleCountsMany({0}, 5); }, plain("ZendraState::SampleCounts")},
      {"Probability", [](ZendraSimulator& s) { s.Probability(0); }, plain("ZendraState::Probability")},
      {"Probabilities", [](ZendraSimulator& s) { s.Probabilities({0, 1}); },
       [is](T t) {
         if (is(t, T::TensorNetwork))
           return std::string("ZendraState::Probabilities: Not implemented yet for the tensor network simulator.");
         return Unavailable("ZendraState::Probability", t);
       }},
      {"Amplitude", [](ZendraSimulator& s) { s.Amplitude(1); }, amplitude},
      {"ProjectOnZero", [](ZendraSimulator& s) { s.ProjectOnZero(); },
       [is, amplitude](T t) {
         return is(t, T::MatrixProductState) ? Unavailable("ZendraState::ProjectOnZero", t) : amplitude(t);
       }},
      {"AllProbabilities", [](ZendraSimulator& s) { s.AllProbabilities(); },
       [is](T t) {
         if (is(t, T::TensorNetwork))
           return std::string("ZendraState::AllProbabilities: Invalid simulation type for obtaining probabilities.");
         return Unavailable("ZendraState::AllProbabilities", t);
       }},
      {"ExpectationValue", [](ZendraSimulator& s) { s.ExpectationValue("ZX"); },
       plain("ZendraState::ExpectationValue")},
      {"MeasureNoCollapse", [](ZendraSimulator& s) { s.MeasureNoCollapse(); },
       no_collapse("ZendraState::MeasureNoCollapse")},
      {"MeasureNoCollapseMany", [](ZendraSimulator& s) { s.MeasureNoCollapseMany(); },
       no_collapse("ZendraState::MeasureNoCollapseMany")},
      {"ApplyH", [](ZendraSimulator& s) { s.ApplyH(0); }, plain("ZendraSimulator::ApplyH")},
      {"ApplyCU", [](ZendraSimulator& s) { s.ApplyCU(0, 1, 0.1, 0.2, 0.3, 0.4); }, plain("ZendraSimulator::ApplyCU")},
      // The operator engine takes CCX and CSwap as their decompositions,
      // whose first step is refused.
      {"ApplyCCX", [](ZendraSimulator& s) { s.ApplyCCX(0, 1, 2); },
       [is](T t) {
         return Unavailable(is(t, T::MatrixProductOperator) ? "ZendraSimulator::ApplyCSx" : "ZendraSimulator::ApplyCCX",
                            t);
       }},
      {"ApplyCSwap", [](ZendraSimulator& s) { s.ApplyCSwap(0, 1, 2); },
       [is](T t) {
         return Unavailable(
             is(t, T::MatrixProductOperator) ? "ZendraSimulator::ApplyCX" : "ZendraSimulator::ApplyCSwap", t);
       }},
      {"ApplyGenericOneQubitGate",
       [](ZendraSimulator& s) { s.ApplyGenericOneQubitGate(0, Eigen::MatrixXcd::Identity(2, 2)); },
       generic("ZendraSimulator::ApplyGenericOneQubitGate")},
      {"ApplyGenericTwoQubitGate",
       [](ZendraSimulator& s) { s.ApplyGenericTwoQubitGate(0, 1, Eigen::MatrixXcd::Identity(4, 4)); },
       generic("ZendraSimulator::ApplyGenericTwoQubitGate")},
      {"ApplyQuantumChannel", [](ZendraSimulator& s) { s.ApplyQuantumChannel({0}, BitFlip()); },
       mpo_or("ZendraState::ApplyQuantumChannel",
              "Zendra quantum channels require density_matrix or matrix_product_operator simulation")},
      {"DensityMatrixTrace", [](ZendraSimulator& s) { s.DensityMatrixTrace(); },
       mpo_or("ZendraState::DensityMatrixTrace", kMixedStateMessage)},
      {"DensityMatrixPurity", [](ZendraSimulator& s) { s.DensityMatrixPurity(); },
       mpo_or("ZendraState::DensityMatrixPurity", kMixedStateMessage)},
      {"DensityMatrixTraceOfSquare", [](ZendraSimulator& s) { s.DensityMatrixTraceOfSquare(); },
       mpo_or("ZendraState::DensityMatrixTraceOfSquare", kMixedStateMessage)},
      {"DensityMatrixHermiticityResidual", [](ZendraSimulator& s) { s.DensityMatrixHermiticityResidual(); },
       mpo_or("ZendraState::DensityMatrixHermiticityResidual", kMixedStateMessage)},
      {"IsDensityMatrixHermitian", [](ZendraSimulator& s) { s.IsDensityMatrixHermitian(1e-9); },
       mpo_or("ZendraState::IsDensityMatrixHermitian", kMixedStateMessage)},
      {"PartialTrace", [](ZendraSimulator& s) { s.PartialTrace({0}); },
       mpo_or("ZendraState::PartialTrace", "Partial trace requires density_matrix or matrix_product_operator")},
      {"FidelityWithStatevector",
       [](ZendraSimulator& s) { s.FidelityWithStatevector(Simulators::IState::ComplexVector(8, 0.0)); },
       mpo_or("ZendraState::FidelityWithStatevector",
              "Mixed-state fidelity requires density_matrix or matrix_product_operator")},
      {"RestoreDensityMatrixTrace", [](ZendraSimulator& s) { s.RestoreDensityMatrixTrace(); },
       mpo_or("ZendraState::RestoreDensityMatrixTrace", "Trace restoration is only available for Zendra MPO")},
      {"HermitizeDensityMatrix", [](ZendraSimulator& s) { s.HermitizeDensityMatrix(); },
       mpo_or("ZendraState::HermitizeDensityMatrix", "Hermitization is only available for Zendra MPO")},
      {"TrimMPO", [](ZendraSimulator& s) { s.TrimMPO(); },
       mpo_or("ZendraState::TrimMPO", "Zendra MPO is not initialized")},
      {"RecanonicalizeMPO", [](ZendraSimulator& s) { s.RecanonicalizeMPO(); },
       mpo_or("ZendraState::RecanonicalizeMPO", "Zendra MPO is not initialized")},
  };
}

TEST(ZendraEngineSlots, EveryTypeWithoutItsEngineRefusesWithItsOwnText) {
  for (SimulationType type : kUnbuiltTypes) {
    for (const Refusal& row : RefusalTable()) {
      auto sim = Uninitialised(type);
      const std::string expected = row.message(type);
      try {
        row.call(*sim);
        ADD_FAILURE() << Simulators::GetMethodName(type) << " " << row.what << ": no exception";
      } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), expected) << Simulators::GetMethodName(type) << " " << row.what;
      } catch (const std::exception& e) {
        ADD_FAILURE() << Simulators::GetMethodName(type) << " " << row.what << ": unexpected " << e.what();
      }
    }
  }
}

TEST(ZendraEngineSlots, OverlapRefusalsDependOnBothSides) {
  for (SimulationType a : kUnbuiltTypes)
    for (SimulationType b : kUnbuiltTypes) {
      auto left = Uninitialised(a);
      auto right = Uninitialised(b);
      const bool both_mpo = a == SimulationType::MatrixProductOperator && b == a;
      try {
        left->DensityMatrixOverlap(*right);
        ADD_FAILURE() << "no exception";
      } catch (const std::invalid_argument& e) {
        EXPECT_FALSE(both_mpo);
        EXPECT_EQ(std::string(e.what()), "Density-matrix overlap requires two density matrices or two MPOs");
      } catch (const std::runtime_error& e) {
        EXPECT_TRUE(both_mpo);
        EXPECT_EQ(std::string(e.what()), Unavailable("ZendraState::DensityMatrixOverlap", a));
      }
    }
}

TEST(ZendraEngineSlots, BuiltTypesWithoutAnEngineSayItIsNotInitialized) {
  struct Row {
    SimulationType type;
    std::function<void(ZendraSimulator&)> call;
    const char* message;
  };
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
  for (const Row& row : rows) {
    auto sim = Uninitialised(row.type);
    try {
      row.call(*sim);
      ADD_FAILURE() << row.message << ": no exception";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), row.message);
    }
  }
}

}  // namespace
