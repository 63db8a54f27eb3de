#pragma once

// The gate half of the QuEST adapter: every gate operation becomes one call
// of the wrapper's entry point of the same gate.

#include <initializer_list>
#include <memory>

#include "simulators/private/quest_state.h"

namespace Simulators::Private {

class QuestSimulator : public QuestState {
 public:
  QuestSimulator() = default;

  /// Not supported: std::runtime_error.
  void ApplyGenericOneQubitGate(qubit_t qubit, const Matrix& matrix) override;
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

  /// A new simulator with the same library, qubit count and settings and a
  /// copy of the current state (none when there is none); a seeded
  /// simulator hands each clone a distinct seed derived from its own. The
  /// saved copy and the observers are not copied.
  std::unique_ptr<ISimulator> Clone() override;

 private:
  /// The library guard with the gate's phrase, the gate's argument checks,
  /// then the wrapper call with the current handle.
  template <class Call>
  void Gate(const char* phrase, std::initializer_list<qubit_t> qubits, std::initializer_list<double> angles, Call call);
};

}  // namespace Simulators::Private
