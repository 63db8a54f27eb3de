#include "simulators/private/zendra_tensor_network_engine.h"

#include <stdexcept>
#include <string>
#include <unordered_set>

#include "tensor_networks/forest_contractor.h"
#include "tensor_networks/prefix_sampler.h"
#include "utils/interrupt.h"

namespace Simulators::Private {

void ZendraTensorNetworkEngine::Create(size_t num_qubits) {
  auto engine = std::make_unique<Engine>(num_qubits);
  engine->SetContractor(std::make_shared<TensorNetworks::ForestContractor>());
  engine_ = std::move(engine);
}

void ZendraTensorNetworkEngine::Reset() {
  if (engine_) engine_->Reset();
}

void ZendraTensorNetworkEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

bool ZendraTensorNetworkEngine::SetMultithreading(bool enable) {
  if (engine_) engine_->SetMultithreading(enable);
  return enable;
}

void ZendraTensorNetworkEngine::CopyInto(ZendraEngine& copy) const {
  if (engine_) static_cast<ZendraTensorNetworkEngine&>(copy).engine_ = engine_->Clone();
}

void ZendraTensorNetworkEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraTensorNetworkEngine::RestoreState() { Require(engine_, "ZendraState::RestoreState").RestoreState(); }

// ---------------------------------------------------------------- gates

void ZendraTensorNetworkEngine::ApplyGate(const GateCall& call) {
  auto& engine = Require(engine_, call.operation);
  if (call.gate.GetQubitsNumber() < 2) {
    engine.AddOneQubitGate(call.gate, call.qubits[0], false, true);
  } else if (call.kind == GateKind::GenericTwo) {
    // The caller's matrix has its first qubit as the least significant
    // bit; the engine's first qubit is the more significant one.
    engine.AddTwoQubitGate(call.gate, call.qubits[1], call.qubits[0]);
  } else {
    // A named gate's matrix has the control on its high bit: (control,
    // target) is the engine's order.
    engine.AddTwoQubitGate(call.gate, call.qubits[0], call.qubits[1]);
  }
}

void ZendraTensorNetworkEngine::CheckGenericGate(const char* operation) const { (void)operation; }

// ---------------------------------------------------------- measurement

std::vector<bool> ZendraTensorNetworkEngine::Measure(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::Measure");
  std::vector<bool> outcomes;
  outcomes.reserve(qubits.size());
  for (Types::qubit_t q : qubits) outcomes.push_back(engine.Measure(q));
  return outcomes;
}

void ZendraTensorNetworkEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::ApplyReset");
  const Vrel::Gates::PauliXGate<> x;
  for (Types::qubit_t q : qubits)
    if (engine.Measure(q)) engine.AddOneQubitGate(x, q, false, true);
}

uint64_t ZendraTensorNetworkEngine::MeasureNoCollapse(const char* operation) {
  throw std::runtime_error(std::string(operation) +
                           ": Invalid simulation type for measuring all the qubits without collapsing the state.");
}

void ZendraTensorNetworkEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  auto& engine = Require(engine_, "ZendraState::SampleCounts");
  // Saving and restoring on the engine itself would replace, and finally
  // clear, a copy its caller saved; a clone shares the tensors and costs
  // only the node records.
  auto copy = engine.Clone();
  copy->SetMultithreading(engine.GetMultithreading());
  copy->rng_ = engine.rng_;
  copy->SaveState();
  // Each shot draws the list qubit by qubit as measurement does; the
  // probability of a drawn prefix is contracted once and kept for the shots
  // that draw it again, or all of them come from one table of the joint
  // outcome probabilities.
  TensorNetworks::PrefixSampler sampler(*copy, std::vector<Types::qubit_t>(qubits.begin(), qubits.end()));
  std::vector<bool> outcomes(qubits.size());
  Utils::InterruptCheck interrupt;
  for (size_t shot = 0; shot < shots; ++shot) {
    interrupt();
    sampler.Shot(outcomes);
    tally.AddMeasuredShot(outcomes);
  }
  engine.rng_ = copy->rng_;
}

// -------------------------------------------------------------- queries

double ZendraTensorNetworkEngine::Probability(uint64_t basis_index) {
  return Require(engine_, "ZendraState::Probability").GetBasisStateProbability(basis_index);
}

std::complex<double> ZendraTensorNetworkEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error("ZendraState::Amplitude: Not supported for the tensor network simulator.");
}

std::vector<double> ZendraTensorNetworkEngine::AllProbabilities() {
  throw std::runtime_error("ZendraState::AllProbabilities: Invalid simulation type for obtaining probabilities.");
}

std::vector<double> ZendraTensorNetworkEngine::Probabilities(const std::vector<uint64_t>& basis_indices) {
  (void)basis_indices;
  throw std::runtime_error("ZendraState::Probabilities: Not implemented yet for the tensor network simulator.");
}

double ZendraTensorNetworkEngine::ExpectationValue(const std::string& pauli) {
  auto& engine = Require(engine_, "ZendraState::ExpectationValue");
  if (!engine.GetContractor()) return 0.0;
  static const Vrel::Gates::PauliXGate<> x;
  static const Vrel::Gates::PauliYGate<> y;
  static const Vrel::Gates::PauliZGate<> z;
  std::unordered_set<int64_t> qubits;
  for (size_t q = 0; q < pauli.size(); ++q) {
    const char c = pauli[q];
    if (c != 'I' && c != 'i') qubits.insert(static_cast<int64_t>(q));
  }
  if (qubits.empty()) return 1.0;
  engine.MarkState();
  struct Rollback {
    Engine& e;
    ~Rollback() {
      e.RollbackToMark();
      e.DisconnectLineEnds();
    }
  } rollback{engine};
  for (size_t q = 0; q < pauli.size(); ++q) {
    switch (pauli[q]) {
      case 'X':
      case 'x':
        engine.AppendOneQubitOperator(x, q);
        break;
      case 'Y':
      case 'y':
        engine.AppendOneQubitOperator(y, q);
        break;
      case 'Z':
      case 'z':
        engine.AppendOneQubitOperator(z, q);
        break;
      default:
        break;
    }
  }
  return engine.ContractComponentsOf(qubits);
}

}  // namespace Simulators::Private
