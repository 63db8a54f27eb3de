#pragma once

// Every gate kind as an engine gate object, for tests that run one check over
// all kinds (each kind reaches its own kernel through its predicates). The
// list walks the circuit gate table, so a kind the table gains needs an entry
// here before any engine test passes, and adds the engine-only kinds that no
// circuit gate names.

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "circuits/gate_table.h"
#include "vrel/gates/quantum_gates.h"

namespace TestSupport {

using EngineGate = Vrel::Gates::QuantumGateWithOp<Eigen::MatrixXcd>;

struct CatalogGate {
  std::string name;
  /// The circuit gate kind; `NoGate` for the engine-only kinds.
  Circuits::QuantumGateType type;
  /// The parameters the gate was built with, in the table's order.
  std::vector<double> params;
  std::shared_ptr<EngineGate> gate;
};

/// The engine gate of a circuit gate kind with the given parameters (read
/// with bounds checks: too few throw std::out_of_range).
inline std::shared_ptr<EngineGate> MakeEngineGate(Circuits::QuantumGateType type, const std::vector<double>& p) {
  using namespace Vrel::Gates;
  using M = Eigen::MatrixXcd;
  using T = Circuits::QuantumGateType;
  switch (type) {
    case T::P:
      return std::make_shared<PhaseShiftGate<M>>(p.at(0));
    case T::X:
      return std::make_shared<PauliXGate<M>>();
    case T::Y:
      return std::make_shared<PauliYGate<M>>();
    case T::Z:
      return std::make_shared<PauliZGate<M>>();
    case T::H:
      return std::make_shared<HadamardGate<M>>();
    case T::S:
      return std::make_shared<SGate<M>>();
    case T::Sdg:
      return std::make_shared<SDGGate<M>>();
    case T::T:
      return std::make_shared<TGate<M>>();
    case T::Tdg:
      return std::make_shared<TDGGate<M>>();
    case T::Sx:
      return std::make_shared<SquareRootNOTGate<M>>();
    case T::SxDag:
      return std::make_shared<SquareRootNOTDagGate<M>>();
    case T::K:
      return std::make_shared<HyGate<M>>();
    case T::Rx:
      return std::make_shared<RxGate<M>>(p.at(0));
    case T::Ry:
      return std::make_shared<RyGate<M>>(p.at(0));
    case T::Rz:
      return std::make_shared<RzGate<M>>(p.at(0));
    case T::U:
      return std::make_shared<UGate<M>>(p.at(0), p.at(1), p.at(2), p.at(3));
    case T::Swap:
      return std::make_shared<SwapGate<M>>();
    case T::CX:
      return std::make_shared<CNOTGate<M>>();
    case T::CY:
      return std::make_shared<ControlledYGate<M>>();
    case T::CZ:
      return std::make_shared<ControlledZGate<M>>();
    case T::CP:
      return std::make_shared<ControlledPhaseShiftGate<M>>(p.at(0));
    case T::CRx:
      return std::make_shared<ControlledRxGate<M>>(p.at(0));
    case T::CRy:
      return std::make_shared<ControlledRyGate<M>>(p.at(0));
    case T::CRz:
      return std::make_shared<ControlledRzGate<M>>(p.at(0));
    case T::CH:
      return std::make_shared<ControlledHadamardGate<M>>();
    case T::CSx:
      return std::make_shared<ControlledSquareRootNOTGate<M>>();
    case T::CSxDag:
      return std::make_shared<ControlledSquareRootNOTDagGate<M>>();
    case T::CU:
      return std::make_shared<ControlledUGate<M>>(p.at(0), p.at(1), p.at(2), p.at(3));
    case T::CSwap:
      return std::make_shared<FredkinGate<M>>();
    case T::CCX:
      return std::make_shared<ToffoliGate<M>>();
    case T::NoGate:
      break;
  }
  throw std::invalid_argument("no engine gate for this kind");
}

/// One entry per row of the circuit gate table (one-angle kinds take `t`, the
/// four-angle kinds t, p, l, g), then the engine-only i_swap and its inverse.
inline std::vector<CatalogGate> GateCatalog(double t = 0.83, double p = -1.27, double l = 2.05, double g = 0.41) {
  std::vector<CatalogGate> out;
  for (const auto& row : Circuits::kGateTable) {
    std::vector<double> params;
    if (row.num_params == 1) params = {t};
    if (row.num_params == 4) params = {t, p, l, g};
    out.push_back({row.name, row.type, params, MakeEngineGate(row.type, params)});
  }
  using M = Eigen::MatrixXcd;
  out.push_back({"iSwap", Circuits::QuantumGateType::NoGate, {}, std::make_shared<Vrel::Gates::iSwapGate<M>>()});
  out.push_back({"iSwapDag", Circuits::QuantumGateType::NoGate, {}, std::make_shared<Vrel::Gates::iSwapDagGate<M>>()});
  return out;
}

/// Qubit placements per arity: low, high, reversed and scattered.
inline std::vector<std::vector<size_t>> Placements(size_t arity, size_t n) {
  const size_t h = n - 1;
  switch (arity) {
    case 1:
      return {{0}, {h}, {n / 2}};
    case 2:
      return {{0, 1}, {1, 0}, {0, h}, {h, 0}, {h, h - 1}, {n / 2, 1}};
    default:
      return {{0, 1, 2}, {2, 1, 0}, {h, 0, n / 2}, {1, h, h - 1}, {h - 1, h, 0}};
  }
}

}  // namespace TestSupport
