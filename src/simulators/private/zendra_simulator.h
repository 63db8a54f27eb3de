#pragma once

// The gate half of the Zendra adapter: one gate-matrix object per gate kind,
// retuned before each use, and the dispatch of every gate operation to the
// engine slot of the current simulation type.

#include <array>
#include <initializer_list>
#include <memory>

#include "simulators/private/zendra_state.h"
#include "vrel/gates/quantum_gates.h"

namespace Simulators::Private {

class ZendraSimulator : public ZendraState {
 public:
  ZendraSimulator() = default;

  /// Applies a 2x2 matrix to the qubit; refused (std::runtime_error) on the
  /// types without generic gates, std::invalid_argument for another size.
  void ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) override;
  /// Applies a 4x4 matrix indexed by bit q0 + 2 * bit q1.
  void ApplyGenericTwoQubitGate(qubit_t q0, qubit_t q1, const Matrix& matrix) override;

  void ApplyP(qubit_t qubit, double lambda) override;
  void ApplyX(qubit_t qubit) override;
  void ApplyY(qubit_t qubit) override;
  void ApplyZ(qubit_t qubit) override;
  void ApplyH(qubit_t qubit) override;
  void ApplyS(qubit_t qubit) override;
  void ApplySDG(qubit_t qubit) override;
  void ApplyT(qubit_t qubit) override;
  void ApplyTDG(qubit_t qubit) override;
  void ApplySx(qubit_t qubit) override;
  void ApplySxDAG(qubit_t qubit) override;
  void ApplyK(qubit_t qubit) override;
  void ApplyRx(qubit_t qubit, double theta) override;
  void ApplyRy(qubit_t qubit, double theta) override;
  void ApplyRz(qubit_t qubit, double theta) override;
  void ApplyU(qubit_t qubit, double theta, double phi, double lambda, double gamma) override;
  void ApplyCX(qubit_t control, qubit_t target) override;
  void ApplyCY(qubit_t control, qubit_t target) override;
  void ApplyCZ(qubit_t control, qubit_t target) override;
  void ApplyCP(qubit_t control, qubit_t target, double lambda) override;
  void ApplyCRx(qubit_t control, qubit_t target, double theta) override;
  void ApplyCRy(qubit_t control, qubit_t target, double theta) override;
  void ApplyCRz(qubit_t control, qubit_t target, double theta) override;
  void ApplyCH(qubit_t control, qubit_t target) override;
  void ApplyCSx(qubit_t control, qubit_t target) override;
  void ApplyCSxDAG(qubit_t control, qubit_t target) override;
  void ApplySwap(qubit_t qubit_a, qubit_t qubit_b) override;
  void ApplyCCX(qubit_t control1, qubit_t control2, qubit_t target) override;
  void ApplyCSwap(qubit_t control, qubit_t qubit_a, qubit_t qubit_b) override;
  void ApplyCU(qubit_t control, qubit_t target, double theta, double phi, double lambda, double gamma) override;
  void ApplyNop() override {}

  /// Applies the gates in order, with the effect, the refusals and the
  /// notifications of one gate operation each. While no observer listens,
  /// the engine slot takes the runs of gates it applies in one pass; every
  /// other gate goes through its gate operation.
  void ApplyGateSequence(const Circuits::GateRecord* records, size_t count);
  /// Whether ApplyGateSequence is faster than one gate operation per gate:
  /// no observer listens and the engine slot takes gate records.
  bool TakesGateSequences() const;

  /// A deep copy: engines, settings (re-applied), layout state and the
  /// multithreading setting; a seeded source hands each clone a distinct
  /// seed derived from its own. Observers are not copied.
  std::unique_ptr<ISimulator> Clone() override;

 private:
  using Gate = Vrel::Gates::QuantumGateWithOp<>;

  /// Hands one gate to the engine slot (which refuses it or applies it),
  /// then notifies the observers with the qubits, controls first.
  void Run(GateKind kind, const char* operation, const Gate& gate, std::initializer_list<qubit_t> qubits,
           std::array<double, 4> params = {});
  /// Runs a sequence of the adapter's own gates with notification paused,
  /// then notifies once with the requested gate's qubits.
  template <class Steps>
  void ApplyDecomposed(const QubitList& qubits, Steps steps);

  Vrel::Gates::PhaseShiftGate<> phase_shift_;
  Vrel::Gates::PauliXGate<> x_;
  Vrel::Gates::PauliYGate<> y_;
  Vrel::Gates::PauliZGate<> z_;
  Vrel::Gates::HadamardGate<> h_;
  Vrel::Gates::SGate<> s_;
  Vrel::Gates::SDGGate<> sdg_;
  Vrel::Gates::TGate<> t_;
  Vrel::Gates::TDGGate<> tdg_;
  Vrel::Gates::SquareRootNOTGate<> sx_;
  Vrel::Gates::SquareRootNOTDagGate<> sxdg_;
  Vrel::Gates::HyGate<> k_;
  Vrel::Gates::RxGate<> rx_;
  Vrel::Gates::RyGate<> ry_;
  Vrel::Gates::RzGate<> rz_;
  Vrel::Gates::UGate<> u_;
  Vrel::Gates::CNOTGate<> cx_;
  Vrel::Gates::ControlledYGate<> cy_;
  Vrel::Gates::ControlledZGate<> cz_;
  Vrel::Gates::ControlledPhaseShiftGate<> cp_;
  Vrel::Gates::ControlledRxGate<> crx_;
  Vrel::Gates::ControlledRyGate<> cry_;
  Vrel::Gates::ControlledRzGate<> crz_;
  Vrel::Gates::ControlledHadamardGate<> ch_;
  Vrel::Gates::ControlledSquareRootNOTGate<> csx_;
  Vrel::Gates::ControlledSquareRootNOTDagGate<> csxdg_;
  Vrel::Gates::SwapGate<> swap_;
  Vrel::Gates::ToffoliGate<> ccx_;
  Vrel::Gates::FredkinGate<> cswap_;
  Vrel::Gates::ControlledUGate<> cu_;
};

}  // namespace Simulators::Private
