#include "core/simple_simulator.h"

#include <algorithm>
#include <stdexcept>
#include <type_traits>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/gate_sequence.h"
#include "circuits/measurements.h"
#include "circuits/operation.h"
#include "simulators/private/simulator_factory.h"
#include "simulators/private/zendra_simulator.h"

namespace {

class NetworkController : public INetworkController {
 public:
  void SetSwitch(bool on) override { on_ = on; }
  bool GetSwitch() const override { return on_; }

 private:
  bool on_ = true;
};

using Circuits::OperationType;
using OperationPtr = std::shared_ptr<Circuits::IOperation<double>>;

bool IsValidPauliText(const std::string& text) {
  return std::all_of(text.begin(), text.end(), [](char c) {
    switch (c) {
      case 'I':
      case 'X':
      case 'Y':
      case 'Z':
      case 'i':
      case 'x':
      case 'y':
      case 'z':
        return true;
      default:
        return false;
    }
  });
}

// Operations whose effect on the state is the same in every shot, so that
// they can be applied once for all shots. Resets and channels are fixed maps
// only on the engines that hold a mixed state; on a pure state a reset is a
// random collapse.
bool IsShotIndependent(const Circuits::IOperation<double>& op, Simulators::SimulationType type) {
  switch (op.GetType()) {
    case OperationType::Gate:
    case OperationType::Delay:
      return true;
    case OperationType::QuantumChannel:
    case OperationType::Reset:
      return type == Simulators::SimulationType::DensityMatrix ||
             type == Simulators::SimulationType::MatrixProductOperator;
    default:
      return false;
  }
}

bool MeasuresQubits(const Circuits::IOperation<double>& op) {
  Circuits::NestingGuard depth;
  if (op.GetType() == OperationType::Measurement || op.GetType() == OperationType::ConditionalMeasurement) return true;
  // Only a nested circuit can hold measurements; checking the type code first
  // keeps the cast (a string compare of type names) off every plain gate.
  if (op.GetType() != OperationType::Circuit) return false;
  const auto* circuit = dynamic_cast<const Circuits::Circuit<double>*>(&op);
  return circuit && std::any_of(circuit->GetOperations().begin(), circuit->GetOperations().end(),
                                [](const OperationPtr& inner) { return MeasuresQubits(*inner); });
}

// The classical register a run needs: one bit past the highest bit any
// operation names (measurements write them, conditions read them), looking
// inside nested circuits and conditional operations.
size_t CountClassicalBits(const std::vector<OperationPtr>& operations);

size_t CountClassicalBits(const Circuits::IOperation<double>& op) {
  Circuits::NestingGuard depth;
  size_t count = 0;
  for (size_t bit : op.AffectedBits()) count = std::max(count, bit + 1);
  const OperationType type = op.GetType();
  if (type == OperationType::Gate || type == OperationType::Measurement || type == OperationType::Reset ||
      type == OperationType::Delay || type == OperationType::QuantumChannel)
    return count;
  if (const auto* circuit = dynamic_cast<const Circuits::Circuit<double>*>(&op))
    count = std::max(count, CountClassicalBits(circuit->GetOperations()));
  if (const auto* conditional = dynamic_cast<const Circuits::IConditionalOperation<double>*>(&op))
    if (conditional->GetOperation()) count = std::max(count, CountClassicalBits(*conditional->GetOperation()));
  return count;
}

size_t CountClassicalBits(const std::vector<OperationPtr>& operations) {
  size_t count = 0;
  for (const auto& op : operations) count = std::max(count, CountClassicalBits(*op));
  return count;
}

// Every qubit of the operations from `begin` on lies inside the register;
// gates are read without an allocation.
void CheckQubits(const std::vector<OperationPtr>& operations, size_t begin, size_t num_qubits) {
  for (size_t i = begin; i < operations.size(); ++i)
    for (Types::qubit_t qubit : Circuits::OperationQubits<double>(*operations[i]))
      if (qubit >= num_qubits) throw std::out_of_range("Qubit index is outside the register");
}

Circuits::Circuit<double>& RequireCircuit(const INetwork::CircuitPtr& circuit) {
  if (!circuit) throw std::invalid_argument("Circuit is null.");
  return *circuit;
}

}  // namespace

SimpleSimulator::SimpleSimulator(size_t num_qubits)
    : num_qubits_(num_qubits), controller_(std::make_shared<NetworkController>()) {}

void SimpleSimulator::SetCandidate(Simulators::SimulatorType simulator_type,
                                   Simulators::SimulationType simulation_type) {
  candidate_ = std::make_pair(simulator_type, simulation_type);
}

void SimpleSimulator::Configure(const std::string& key, const std::string& value) {
  // The store rejects malformed values of the keys it knows (GPU device,
  // truncation modes, SVD flags) with std::invalid_argument before anything
  // is kept; what it accepts is replayed on the simulator as received.
  validator_.Set(key, value);
  for (auto& setting : settings_) {
    if (setting.first == key) {
      setting.second = value;
      return;
    }
  }
  settings_.emplace_back(key, value);
}

void SimpleSimulator::CreateSimulator(int, int, int) {
  simulator_.reset();
  zendra_ = nullptr;
  simulator_used_ = false;
  max_bond_dimension_reached_ = 0;
  if (!candidate_) return;

  std::shared_ptr<Simulators::ISimulator> simulator =
      Simulators::SimulatorFactory::Create(candidate_->first, candidate_->second);
  if (!simulator) return;
  for (const auto& [key, value] : settings_) simulator->Configure(key.c_str(), value.c_str());
  if (!optimized_swapping_) simulator->SetOptimizedSwapping(false);
  if (lookahead_depth_) simulator->SetLookaheadDepth(*lookahead_depth_);
  simulator->AllocateQubits(num_qubits_);
  simulator->Initialize();
  zendra_ = dynamic_cast<Simulators::Private::ZendraSimulator*>(simulator.get());
  simulator_ = std::move(simulator);
}

int SimpleSimulator::GetSimulatorType() const {
  if (simulator_) return static_cast<int>(simulator_->GetType());
  return candidate_ ? static_cast<int>(candidate_->first) : -1;
}

int SimpleSimulator::GetSimulationType() const {
  if (simulator_) return static_cast<int>(simulator_->GetSimulationType());
  return candidate_ ? static_cast<int>(candidate_->second) : -1;
}

uint64_t SimpleSimulator::GetMaxBondDimensionReached() const {
  if (!simulator_) return 0;
  return std::max<uint64_t>(max_bond_dimension_reached_, simulator_->GetMaxBondDimensionReached());
}

Simulators::ISimulator& SimpleSimulator::PrepareRun(const Circuit& circuit) {
  if (!simulator_) throw std::runtime_error("The simple simulator has no simulator in use");
  const auto& operations = circuit.GetOperations();
  CheckQubits(operations, 0, num_qubits_);
  if (simulator_used_) simulator_->Reset();
  simulator_used_ = true;
  const auto type = simulator_->GetSimulationType();
  if (simulator_->TracksUpcomingGates() && (type == Simulators::SimulationType::MatrixProductState ||
                                            type == Simulators::SimulationType::MatrixProductOperator))
    simulator_->SetUpcomingGates(operations);
  return *simulator_;
}

size_t SimpleSimulator::RunLeadingGates(const std::vector<OperationPtr>& operations) {
  // The adapter decides per call: an observer must hear of every gate.
  if (!zendra_ || !zendra_->TakesGateSequences()) return 0;
  size_t next = 0;
  for (;;) {
    const size_t end = Circuits::DecodeLeadingGates(operations, next, chunk_, kGateChunk);
    if (!chunk_.empty()) zendra_->ApplyGateSequence(chunk_.data(), chunk_.size());
    next = end;
    // A chunk that is not full ended at the first operation that is no gate.
    if (chunk_.size() < kGateChunk) break;
  }
  return next;
}

void SimpleSimulator::RunWithoutMeasurements(Circuit& circuit, bool resets_follow_gates) {
  const auto& operations = circuit.GetOperations();
  size_t bond_dimension = 0;
  // With resets following gates, prefix execution leaves an operation out
  // only for what was left out before it, and the decoded leading gates all
  // run: the operations after them then run as a circuit of their own. (A
  // reset that must not follow gates also looks at the qubits the leading
  // gates touched, so that form takes the whole circuit.)
  const size_t first_undecoded = resets_follow_gates ? RunLeadingGates(operations) : 0;
  if (first_undecoded > 0) {
    if (first_undecoded < operations.size()) {
      Circuit rest(Circuit::OperationsVector(operations.begin() + static_cast<std::ptrdiff_t>(first_undecoded),
                                             operations.end()));
      Circuits::OperationState bits(CountClassicalBits(rest.GetOperations()));
      rest.ExecuteNonMeasurements(simulator_, bits, &bond_dimension, true);
    }
  } else {
    Circuits::OperationState bits(CountClassicalBits(operations));
    circuit.ExecuteNonMeasurements(simulator_, bits, &bond_dimension, resets_follow_gates);
  }
  max_bond_dimension_reached_ = std::max<uint64_t>(max_bond_dimension_reached_, bond_dimension);
}

std::vector<double> SimpleSimulator::Estimate(const CircuitPtr& circuit_ptr, const void*,
                                              const std::vector<std::string>& observables) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  for (const auto& observable : observables)
    if (!IsValidPauliText(observable))
      throw std::invalid_argument("Observables may contain only the characters I, X, Y and Z");
  Simulators::ISimulator& simulator = PrepareRun(circuit);
  // A reset after gates is part of the state to estimate (one branch on a
  // pure state, the exact map on a mixed one), as in a sampled noise
  // trajectory; leaving it out would also leave out everything after it.
  RunWithoutMeasurements(circuit, /*resets_follow_gates=*/true);
  std::vector<double> values;
  values.reserve(observables.size());
  for (const auto& observable : observables) values.push_back(simulator.ExpectationValue(observable));
  return values;
}

std::vector<std::complex<double>> SimpleSimulator::GetStatevector(const CircuitPtr& circuit_ptr, const void*) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  if (num_qubits_ > kMaxStatevectorQubits) throw std::length_error("Too many qubits to return the state vector");
  Simulators::ISimulator& simulator = PrepareRun(circuit);
  RunWithoutMeasurements(circuit);
  std::vector<std::complex<double>> amplitudes;
  try {
    amplitudes.push_back(simulator.Amplitude(0));
  } catch (const std::runtime_error&) {
    // The method keeps no amplitudes (stabilizer, density matrix, ...): an
    // empty vector tells the caller so.
    return {};
  }
  const uint64_t dimension = uint64_t{1} << num_qubits_;
  amplitudes.reserve(dimension);
  for (uint64_t index = 1; index < dimension; ++index) amplitudes.push_back(simulator.Amplitude(index));
  return amplitudes;
}

std::complex<double> SimpleSimulator::ProjectOnZero(const CircuitPtr& circuit_ptr, const void*) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  Simulators::ISimulator& simulator = PrepareRun(circuit);
  // As for estimates: the inner product of a sampled noise trajectory keeps
  // its resets and what follows them.
  RunWithoutMeasurements(circuit, /*resets_follow_gates=*/true);
  return simulator.ProjectOnZero();
}

INetwork::Counts SimpleSimulator::Execute(const CircuitPtr& circuit_ptr, const void*, int64_t shots) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  const auto& operations = circuit.GetOperations();
  Counts counts;
  if (shots <= 0) return counts;
  if (std::none_of(operations.begin(), operations.end(), [](const OperationPtr& op) { return MeasuresQubits(*op); })) {
    CheckQubits(operations, 0, num_qubits_);
    return counts;
  }
  Simulators::ISimulator& simulator = PrepareRun(circuit);
  const auto type = simulator.GetSimulationType();
  Circuits::OperationState bits(CountClassicalBits(operations));

  // The leading operations that act alike in every shot run once; the
  // decoded leading gates are among them (gates and delays only).
  size_t first_varying = 0;
  while (first_varying < operations.size() && IsShotIndependent(*operations[first_varying], type)) ++first_varying;
  const size_t first_undecoded = RunLeadingGates(operations);
  for (size_t i = first_undecoded; i < first_varying; ++i) operations[i]->Execute(simulator_, bits);

  const bool only_final_measurements =
      std::all_of(operations.begin() + static_cast<std::ptrdiff_t>(first_varying), operations.end(),
                  [](const OperationPtr& op) { return op->GetType() == OperationType::Measurement; });
  if (only_final_measurements) {
    // Nothing acts between the measurements, so they are one joint
    // measurement of the listed qubits: sample it without collapsing.
    std::vector<Types::qubit_t> qubits;
    std::vector<size_t> targets;
    for (size_t i = first_varying; i < operations.size(); ++i) {
      for (Types::qubit_t qubit : operations[i]->AffectedQubits()) qubits.push_back(qubit);
      for (size_t bit : operations[i]->AffectedBits()) targets.push_back(bit);
    }
    if (targets.size() != qubits.size()) throw std::logic_error("Measurement with unpaired qubits and bits");
    auto sampled = simulator.SampleCountsMany(qubits, static_cast<size_t>(shots));
    // The common case, every qubit i into bit i of a register of exactly
    // those bits: the sampled outcomes are the keys already.
    bool identity = targets.size() == bits.GetNumBits();
    for (size_t i = 0; identity && i < targets.size(); ++i) identity = targets[i] == i;
    if (identity) {
      if constexpr (std::is_same_v<decltype(sampled), Counts>) return sampled;
      counts.reserve(sampled.size());
      for (auto& [outcome, count] : sampled) counts[outcome] += count;
      return counts;
    }
    for (const auto& [outcome, count] : sampled) {
      bits.Reset();
      // Later pairs naming the same bit win, as in a measurement run in order.
      for (size_t i = 0; i < targets.size() && i < outcome.size(); ++i) bits.SetBit(targets[i], outcome[i]);
      counts[bits.GetAllBits()] += count;
    }
    return counts;
  }

  // Mid-circuit measurements, conditions or random resets: run the rest of
  // the circuit once per shot from the saved common prefix.
  simulator.SaveState();
  for (int64_t shot = 0; shot < shots; ++shot) {
    if (shot > 0) simulator.RestoreState();
    bits.Reset();
    for (size_t i = first_varying; i < operations.size(); ++i) operations[i]->Execute(simulator_, bits);
    ++counts[bits.GetAllBits()];
  }
  max_bond_dimension_reached_ = std::max<uint64_t>(max_bond_dimension_reached_, simulator.GetMaxBondDimensionReached());
  return counts;
}
