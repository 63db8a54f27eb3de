/*
 * Builds a list of named gate instances covering one-, two- and three-qubit kinds, and a table of
 * qubit placements for each arity in an n-qubit register. Tests loop over both to run one check on
 * each gate at each placement. The angle defaults give the parameterised gates fixed values that
 * are not special cases.
 */
#pragma once

// Every gate class, for tests that run one check over all gate kinds (each
// kind reaches its own kernel through its predicates).

#include <memory>
#include <string>
#include <vector>

#include "vrel/gates/quantum_gates.h"

namespace TestRef {

// Pairs a label used in failure messages with a gate held through its base class, so one loop can
// reach every kind.
struct CatalogGate {
  std::string name;
  std::shared_ptr<Vrel::Gates::QuantumGateWithOp<Eigen::MatrixXcd>> gate;
};

// t, p, l and g feed the rotation, U and phase gates, and l serves both P and CP; each call builds
// new gate objects.
inline std::vector<CatalogGate> GateCatalog(double t = 0.83, double p = -1.27, double l = 2.05, double g = 0.41) {
  using namespace Vrel::Gates;
  using M = Eigen::MatrixXcd;
  return {
      {"P", std::make_shared<PhaseShiftGate<M>>(l)},
      {"X", std::make_shared<PauliXGate<M>>()},
      {"Y", std::make_shared<PauliYGate<M>>()},
      {"Z", std::make_shared<PauliZGate<M>>()},
      {"H", std::make_shared<HadamardGate<M>>()},
      {"S", std::make_shared<SGate<M>>()},
      {"Sdg", std::make_shared<SDGGate<M>>()},
      {"T", std::make_shared<TGate<M>>()},
      {"Tdg", std::make_shared<TDGGate<M>>()},
      {"Sx", std::make_shared<SquareRootNOTGate<M>>()},
      {"SxDag", std::make_shared<SquareRootNOTDagGate<M>>()},
      {"K", std::make_shared<HyGate<M>>()},
      {"U", std::make_shared<UGate<M>>(t, p, l, g)},
      {"Rx", std::make_shared<RxGate<M>>(t)},
      {"Ry", std::make_shared<RyGate<M>>(t)},
      {"Rz", std::make_shared<RzGate<M>>(t)},
      {"Swap", std::make_shared<SwapGate<M>>()},
      {"iSwap", std::make_shared<iSwapGate<M>>()},
      {"iSwapDag", std::make_shared<iSwapDagGate<M>>()},
      {"CX", std::make_shared<CNOTGate<M>>()},
      {"CY", std::make_shared<ControlledYGate<M>>()},
      {"CZ", std::make_shared<ControlledZGate<M>>()},
      {"CP", std::make_shared<ControlledPhaseShiftGate<M>>(l)},
      {"CH", std::make_shared<ControlledHadamardGate<M>>()},
      {"CSx", std::make_shared<ControlledSquareRootNOTGate<M>>()},
      {"CSxDag", std::make_shared<ControlledSquareRootNOTDagGate<M>>()},
      {"CU", std::make_shared<ControlledUGate<M>>(t, p, l, g)},
      {"CRx", std::make_shared<ControlledRxGate<M>>(t)},
      {"CRy", std::make_shared<ControlledRyGate<M>>(t)},
      {"CRz", std::make_shared<ControlledRzGate<M>>(t)},
      {"CCX", std::make_shared<ToffoliGate<M>>()},
      {"CSwap", std::make_shared<FredkinGate<M>>()},
  };
}

/// Qubit placements per arity: low, high, reversed and scattered.
inline std::vector<std::vector<size_t>> Placements(size_t arity, size_t n) {
  // h is the highest qubit index; with n = 7, h = 6 and the one-qubit rows are {0}, {6}, {3}.
  const size_t h = n - 1;
  switch (arity) {
    case 1:
      return {{0}, {h}, {n / 2}};
    case 2:
      return {{0, 1}, {1, 0}, {0, h}, {h, 0}, {h, h - 1}, {n / 2, 1}};
    // Any arity other than 1 or 2 gets the three-qubit rows; with n = 7 these include {6, 0, 3},
    // {1, 6, 5} and {5, 6, 0}.
    default:
      return {{0, 1, 2}, {2, 1, 0}, {h, 0, n / 2}, {1, h, h - 1}, {h - 1, h, 0}};
  }
}

}  // namespace TestRef
