#include "core/simple_simulator.h"

#include <omp.h>

#include <algorithm>
#include <atomic>
#include <exception>
#include <random>
#include <stdexcept>
#include <unordered_map>

#include "circuits/circuit.h"
#include "circuits/conditional.h"
#include "circuits/gate_sequence.h"
#include "circuits/measurements.h"
#include "circuits/operation.h"
#include "circuits/state_run.h"
#include "simulators/private/composite_simulator.h"
#include "simulators/private/simulator_factory.h"
#include "simulators/private/zendra_simulator.h"
#include "simulators/private/zendra_state.h"
#include "utils/entropy.h"
#include "utils/interrupt.h"
#include "utils/random.h"
#include "utils/split_mix.h"
#include "vrel/allocation_error.h"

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
size_t CountClassicalBits(const std::vector<OperationPtr>& operations, size_t begin = 0);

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

size_t CountClassicalBits(const std::vector<OperationPtr>& operations, size_t begin) {
  size_t count = 0;
  for (size_t i = begin; i < operations.size(); ++i) count = std::max(count, CountClassicalBits(*operations[i]));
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

// Whether the operations from `first` on can be sampled as one joint
// measurement: every one a measurement, except, on the dense engines, a gate,
// delay or reset (and on the density matrix a channel) that touches no qubit
// a later measurement reads. Such an operation cannot change the
// distribution of what is measured (whatever it does to its own qubits stays
// unseen), so it is left out (unread[i - first] is set) instead of forcing a
// run per shot; noise after the last gate on a qubit is the common case.
bool OnlyFinalMeasurements(const std::vector<OperationPtr>& operations, size_t first, Simulators::SimulationType type,
                           size_t num_qubits, std::vector<bool>& unread) {
  const bool dense =
      type == Simulators::SimulationType::Statevector || type == Simulators::SimulationType::DensityMatrix;
  unread.assign(operations.size() - first, false);
  std::vector<bool> read_later(num_qubits, false);
  for (size_t i = operations.size(); i-- > first;) {
    const Circuits::IOperation<double>& op = *operations[i];
    const OperationType kind = op.GetType();
    if (kind == OperationType::Measurement) {
      for (Types::qubit_t q : op.AffectedQubits()) read_later[q] = true;
      continue;
    }
    const bool leavable = kind == OperationType::Gate || kind == OperationType::Delay || kind == OperationType::Reset ||
                          (kind == OperationType::QuantumChannel && type == Simulators::SimulationType::DensityMatrix);
    if (!dense || !leavable) return false;
    for (Types::qubit_t q : op.AffectedQubits())
      if (read_later[q]) return false;
    unread[i - first] = true;
  }
  return true;
}

// The joint sample of `qubits`, outcome bit i written to classical bit
// targets[i] of a register of `num_bits` bits (later pairs naming the same bit
// win, as in measurements run in order).
Simulators::OutcomeCounts SampleIntoBits(Simulators::ISimulator& simulator, const std::vector<Types::qubit_t>& qubits,
                                         const std::vector<size_t>& targets, size_t num_bits, size_t shots) {
  Simulators::OutcomeCounts sampled = simulator.SampleCountsPacked(qubits, shots);
  // The common case, every qubit i into bit i of a register of exactly those
  // bits: the sampled outcomes are the keys already.
  bool identity = targets.size() == num_bits;
  for (size_t i = 0; identity && i < targets.size(); ++i) identity = targets[i] == i;
  if (identity) return sampled;

  Simulators::OutcomeCounter counter(num_bits, shots);
  std::vector<uint64_t> words(counter.Words(), 0);
  for (size_t e = 0; e < sampled.Size(); ++e) {
    std::fill(words.begin(), words.end(), 0);
    for (size_t i = 0; i < targets.size() && i < sampled.num_bits; ++i) {
      const uint64_t bit = uint64_t{1} << (targets[i] % 64);
      if (sampled.Bit(e, i))
        words[targets[i] / 64] |= bit;
      else
        words[targets[i] / 64] &= ~bit;
    }
    counter.Add(words.data(), sampled.counts[e]);
  }
  return counter.Take();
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

Simulators::ISimulator& SimpleSimulator::PrepareRun(const Circuit& circuit,
                                                    std::shared_ptr<const Circuits::DecodedOperations>& decoded) {
  if (!simulator_) throw std::runtime_error("The simple simulator has no simulator in use");
  const auto& operations = circuit.GetOperations();
  decoded = circuit.GetDecodedOperations();
  // Only a qubit at or past the register's size needs the walk (which then
  // throws), unless nothing names a qubit at all.
  if (decoded->max_qubit >= num_qubits_) CheckQubits(operations, 0, num_qubits_);
  if (simulator_used_) simulator_->Reset();
  simulator_used_ = true;
  const auto type = simulator_->GetSimulationType();
  if (simulator_->TracksUpcomingGates() && (type == Simulators::SimulationType::MatrixProductState ||
                                            type == Simulators::SimulationType::MatrixProductOperator))
    simulator_->SetUpcomingGates(operations);
  return *simulator_;
}

size_t SimpleSimulator::RunLeadingGates(const Circuits::DecodedOperations& decoded) {
  // The adapter decides per call: an observer must hear of every gate.
  if (!zendra_ || !zendra_->TakesGateSequences()) return 0;
  const std::vector<Circuits::GateRecord>& records = decoded.leading;
  Utils::InterruptCheck interrupt;
  for (size_t next = 0; next < records.size(); next += kGateChunk) {
    interrupt();
    zendra_->ApplyGateSequence(records.data() + next, std::min(kGateChunk, records.size() - next));
  }
  return decoded.leading_end;
}

void SimpleSimulator::RunWithoutMeasurements(Circuit& circuit, const Circuits::DecodedOperations& decoded) {
  const auto& operations = circuit.GetOperations();
  size_t bond_dimension = 0;
  // Prefix execution with resets following gates leaves an operation out
  // only for what was left out before it, so the decoded leading gates all
  // run and the operations after them then run as a circuit of their own.
  const size_t first_undecoded = RunLeadingGates(decoded);
  if (first_undecoded > 0) {
    if (first_undecoded < operations.size()) {
      Circuit rest(Circuit::OperationsVector(operations.begin() + static_cast<std::ptrdiff_t>(first_undecoded),
                                             operations.end()));
      Circuits::OperationState bits(CountClassicalBits(rest.GetOperations()));
      rest.ExecuteNonMeasurements(simulator_, bits, &bond_dimension, true);
    }
  } else {
    // Gates and delays name no classical bit.
    Circuits::OperationState bits(CountClassicalBits(operations, decoded.leading_end));
    circuit.ExecuteNonMeasurements(simulator_, bits, &bond_dimension, true);
  }
  max_bond_dimension_reached_ = std::max<uint64_t>(max_bond_dimension_reached_, bond_dimension);
}

std::shared_ptr<SimpleSimulator::Circuit> SimpleSimulator::PlanQuery(const Circuit& circuit) const {
  Circuits::StateRunOptions options;
  // The engines that hold a mixed state apply channels exactly: there a
  // measurement runs as its channel, which is the circuit as written while
  // nothing reads its bit.
  options.measurements_as_channels = simulator_ && simulator_->SupportsQuantumChannels();
  if (!options.measurements_as_channels)
    options.advice =
        " Sample the circuit with execute, or run it on the Zendra simulator type with the DensityMatrix or "
        "MatrixProductOperator simulation type, which applies a measurement that no condition reads as its channel.";
  else
    options.advice = " Sample the circuit with execute.";
  return Circuits::PlanStateRun(circuit, circuit.GetDecodedOperations()->leading_end, options);
}

std::vector<double> SimpleSimulator::Estimate(const CircuitPtr& circuit_ptr, const void*,
                                              const std::vector<std::string>& observables) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  for (const auto& observable : observables)
    if (!IsValidPauliText(observable))
      throw std::invalid_argument("Observables may contain only the characters I, X, Y and Z");
  const std::shared_ptr<Circuit> planned = PlanQuery(circuit);
  Circuit& run = planned ? *planned : circuit;
  std::shared_ptr<const Circuits::DecodedOperations> decoded;
  Simulators::ISimulator& simulator = PrepareRun(run, decoded);
  RunWithoutMeasurements(run, *decoded);
  std::vector<double> values;
  values.reserve(observables.size());
  for (const auto& observable : observables) {
    Utils::CheckInterrupt();
    values.push_back(simulator.ExpectationValue(observable));
  }
  return values;
}

std::vector<std::complex<double>> SimpleSimulator::GetStatevector(const CircuitPtr& circuit_ptr, const void*) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  if (num_qubits_ > kMaxStatevectorQubits) throw std::length_error("Too many qubits to return the state vector");
  const std::shared_ptr<Circuit> planned = PlanQuery(circuit);
  Circuit& run = planned ? *planned : circuit;
  std::shared_ptr<const Circuits::DecodedOperations> decoded;
  Simulators::ISimulator& simulator = PrepareRun(run, decoded);
  RunWithoutMeasurements(run, *decoded);
  std::vector<std::complex<double>> amplitudes;
  try {
    amplitudes.push_back(simulator.Amplitude(0));
  } catch (const std::runtime_error&) {
    // The method keeps no amplitudes (stabilizer, density matrix, ...): an
    // empty vector tells the caller so.
    return {};
  }
  const uint64_t dimension = uint64_t{1} << num_qubits_;
  // The whole vector is reserved before the first amplitude beyond index 0 is
  // computed, so a state that cannot be held fails at once, in words; an
  // engine with a small state (a sparse map, a stabilizer frame) still hands
  // out 2^n amplitudes here.
  try {
    amplitudes.reserve(dimension);
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError("the amplitudes of a state vector", num_qubits_,
                                static_cast<long double>(dimension) * sizeof(std::complex<double>));
  } catch (const std::length_error&) {
    throw Vrel::AllocationError("the amplitudes of a state vector", num_qubits_,
                                static_cast<long double>(dimension) * sizeof(std::complex<double>));
  }
  Utils::InterruptCheck interrupt;
  for (uint64_t index = 1; index < dimension; ++index) {
    interrupt();
    amplitudes.push_back(simulator.Amplitude(index));
  }
  return amplitudes;
}

std::complex<double> SimpleSimulator::ProjectOnZero(const CircuitPtr& circuit_ptr, const void*) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  const std::shared_ptr<Circuit> planned = PlanQuery(circuit);
  Circuit& run = planned ? *planned : circuit;
  std::shared_ptr<const Circuits::DecodedOperations> decoded;
  Simulators::ISimulator& simulator = PrepareRun(run, decoded);
  RunWithoutMeasurements(run, *decoded);
  return simulator.ProjectOnZero();
}

INetwork::Counts SimpleSimulator::Execute(const CircuitPtr& circuit_ptr, const void*, int64_t shots) {
  Simulators::OutcomeCounts sampled;
  Counts counts = RunShots(circuit_ptr, shots, sampled);
  if (sampled.Size() == 0) return counts;
  Counts keyed;
  keyed.reserve(sampled.Size());
  for (size_t e = 0; e < sampled.Size(); ++e) keyed.emplace(sampled.Bits(e), sampled.counts[e]);
  return keyed;
}

Simulators::OutcomeCounts SimpleSimulator::ExecutePacked(const CircuitPtr& circuit_ptr, const void*, int64_t shots) {
  Simulators::OutcomeCounts sampled;
  const Counts counts = RunShots(circuit_ptr, shots, sampled);
  if (counts.empty()) return sampled;
  return Simulators::OutcomeCounts::FromBitVectorMap(counts, counts.begin()->first.size());
}

INetwork::Counts SimpleSimulator::RunShots(const CircuitPtr& circuit_ptr, int64_t shots,
                                           Simulators::OutcomeCounts& sampled) {
  Circuit& circuit = RequireCircuit(circuit_ptr);
  const auto& operations = circuit.GetOperations();
  Counts counts;
  if (shots <= 0) return counts;
  // From the back: measurements usually close a circuit.
  if (std::none_of(operations.rbegin(), operations.rend(),
                   [](const OperationPtr& op) { return MeasuresQubits(*op); })) {
    CheckQubits(operations, 0, num_qubits_);
    return counts;
  }
  std::shared_ptr<const Circuits::DecodedOperations> decoded;
  Simulators::ISimulator& simulator = PrepareRun(circuit, decoded);
  const auto type = simulator.GetSimulationType();
  // Gates and delays name no classical bit.
  Circuits::OperationState bits(CountClassicalBits(operations, decoded->leading_end));

  // The leading operations that act alike in every shot run once; the
  // decoded leading gates are among them (gates and delays only).
  size_t first_varying = decoded->leading_end;
  while (first_varying < operations.size() && IsShotIndependent(*operations[first_varying], type)) ++first_varying;
  Utils::InterruptCheck interrupt;
  const size_t first_undecoded = RunLeadingGates(*decoded);
  for (size_t i = first_undecoded; i < first_varying; ++i) {
    interrupt();
    operations[i]->Execute(simulator_, bits);
  }

  std::vector<bool> unread;
  if (OnlyFinalMeasurements(operations, first_varying, type, num_qubits_, unread)) {
    // Nothing that matters acts between the measurements, so they are one
    // joint measurement of the listed qubits: sample it without collapsing.
    std::vector<Types::qubit_t> qubits;
    std::vector<size_t> targets;
    for (size_t i = first_varying; i < operations.size(); ++i) {
      if (unread[i - first_varying]) continue;
      for (Types::qubit_t qubit : operations[i]->AffectedQubits()) qubits.push_back(qubit);
      for (size_t bit : operations[i]->AffectedBits()) targets.push_back(bit);
    }
    if (targets.size() != qubits.size()) throw std::logic_error("Measurement with unpaired qubits and bits");
    sampled = SampleIntoBits(simulator, qubits, targets, bits.GetNumBits(), static_cast<size_t>(shots));
    return counts;
  }

  // Mid-circuit measurements, conditions or random resets: run the rest of
  // the circuit once per shot from the saved common prefix.
  if (RunsShotsOnCopies(operations, first_varying)) {
    if (simulator.GetType() != Simulators::SimulatorType::CompositeZendra) {
      RunShotsOnCopies(operations, first_varying, bits.GetNumBits(), shots, counts);
      return counts;
    }
    // On the composite, a gate whose qubits nothing before it in the shot
    // has touched acts on parts of their own, which the shot's measurements
    // cannot reach: it gives the same amplitudes before the shot as in it,
    // and then runs once. A circuit written block after block thus runs
    // each block's gates up to its first measurement once, as one written
    // layer by layer does. Only while the part it leaves stays as small as
    // a spare: a shot splits parts of one or two qubits on spares that keep
    // their registers, a larger one onto a register built anew each time,
    // which costs more than the gates it saves.
    const auto& composite = dynamic_cast<const Simulators::Private::CompositeSimulator&>(simulator);
    auto joined_qubits = [&composite](const Circuits::OperationQubits<double>& qubits) {
      uint64_t parts[3] = {};
      size_t count = 0;
      uint64_t total = 0;
      for (Types::qubit_t q : qubits) {
        const uint64_t id = composite.GetQubitToPart()[q];
        if (std::find(parts, parts + count, id) != parts + count) continue;
        if (count == 3) return uint64_t{kMaxHoistedPartQubits} + 1;
        parts[count++] = id;
        total += composite.GetParts().at(id)->GetNumberOfQubits();
      }
      return total;
    };
    std::vector<OperationPtr> per_shot;
    std::vector<bool> touched(num_qubits_, false);
    for (size_t i = first_varying; i < operations.size(); ++i) {
      const Circuits::OperationQubits<double> qubits(*operations[i]);
      bool free = operations[i]->GetType() == OperationType::Gate;
      for (Types::qubit_t q : qubits) free = free && q < touched.size() && !touched[q];
      if (free && joined_qubits(qubits) <= kMaxHoistedPartQubits) {
        interrupt();
        operations[i]->Execute(simulator_, bits);
        continue;
      }
      for (Types::qubit_t q : qubits)
        if (q < touched.size()) touched[q] = true;
      per_shot.push_back(operations[i]);
    }
    RunShotsOnCopies(per_shot, 0, bits.GetNumBits(), shots, counts);
    return counts;
  }
  simulator.SaveState();
  for (int64_t shot = 0; shot < shots; ++shot) {
    if (shot > 0) simulator.RestoreState();
    bits.Reset();
    for (size_t i = first_varying; i < operations.size(); ++i) {
      interrupt();
      operations[i]->Execute(simulator_, bits);
    }
    ++counts[bits.GetAllBits()];
  }
  max_bond_dimension_reached_ = std::max<uint64_t>(max_bond_dimension_reached_, simulator.GetMaxBondDimensionReached());
  return counts;
}

bool SimpleSimulator::RunsShotsOnCopies(const std::vector<OperationPtr>& operations, size_t first) const {
  if (!simulator_ || simulator_->HasObservers()) return false;
  if (simulator_->GetType() == Simulators::SimulatorType::CompositeZendra)
    return CompositeShotsFitCopies(operations, first);
  if (simulator_->GetType() != Simulators::SimulatorType::Zendra) return false;
  // Entries of the state: 2^n amplitudes, or 4^n for a density matrix.
  unsigned bits = 0;
  switch (simulator_->GetSimulationType()) {
    case Simulators::SimulationType::Statevector:
      bits = static_cast<unsigned>(num_qubits_);
      break;
    case Simulators::SimulationType::DensityMatrix:
      bits = static_cast<unsigned>(2 * num_qubits_);
      break;
    default:
      return false;
  }
  return bits < 63 && (uint64_t{1} << bits) <= kMaxCopiedShotEntries;
}

bool SimpleSimulator::CompositeShotsFitCopies(const std::vector<OperationPtr>& operations, size_t first) const {
  const auto* composite = dynamic_cast<const Simulators::Private::CompositeSimulator*>(simulator_.get());
  if (composite == nullptr || num_qubits_ > kMaxCopiedCompositeQubits) return false;
  // The largest part a shot can build: the qubits that today's parts and
  // the later gates tie together (measurements and resets only split).
  std::vector<size_t> root(num_qubits_);
  for (size_t q = 0; q < root.size(); ++q) root[q] = q;
  auto find = [&root](size_t q) {
    while (root[q] != q) q = root[q] = root[root[q]];
    return q;
  };
  auto unite = [&](size_t a, size_t b) { root[find(a)] = find(b); };
  const std::vector<uint64_t>& parts = composite->GetQubitToPart();
  std::unordered_map<uint64_t, size_t> first_qubit_of_part;
  for (size_t q = 0; q < parts.size() && q < num_qubits_; ++q) {
    auto [it, inserted] = first_qubit_of_part.emplace(parts[q], q);
    if (!inserted) unite(q, it->second);
  }
  for (size_t i = first; i < operations.size(); ++i) {
    const OperationType type = operations[i]->GetType();
    if (type == OperationType::Measurement || type == OperationType::ConditionalMeasurement ||
        type == OperationType::Reset)
      continue;
    const Circuits::OperationQubits<double> qubits(*operations[i]);
    if (qubits.begin() == qubits.end()) continue;
    const Types::qubit_t head = *qubits.begin();
    for (Types::qubit_t q : qubits)
      if (q < num_qubits_ && head < num_qubits_) unite(head, q);
  }
  std::vector<size_t> size(num_qubits_, 0);
  size_t largest = 0;
  for (size_t q = 0; q < num_qubits_; ++q) largest = std::max(largest, ++size[find(q)]);
  return largest < 63 && (uint64_t{1} << largest) <= kMaxCopiedShotEntries;
}

namespace {

// At most this many blocks of shots, each with a stream of its own.
constexpr int64_t kMaxShotBlocks = 1024;

// The seed of block `block` of a run whose seed is `base`: the SplitMix64
// output function over base + (block + 1) * golden gamma, salted so that these
// streams differ from those of the simulator's clones.
uint64_t ShotSeed(uint64_t base, uint64_t block) { return Utils::SplitMix64(base ^ 0x5ca1ab1e0ddba11ull, block); }

// Salts the seeds of a composite shot's closing draws, so that their stream
// is not the one the shot's parts are seeded from.
constexpr uint64_t kClosingSalt = 0xc105ed5a1750f7e3ull;

}  // namespace

void SimpleSimulator::RunShotsOnCopies(const std::vector<OperationPtr>& operations, size_t first, size_t num_bits,
                                       int64_t shots, Counts& counts) {
  // A small state runs a whole shot in a core's cache; a team per gate would
  // wait at a barrier every few microseconds, which on a machine whose cores
  // are busy with other processes costs far more than the gate. Whole shots
  // per thread need no barrier at all. Each shot's own generator makes the
  // counts of a seeded run independent of the number of threads and of which
  // thread ran which shot.
  const std::string seed_text = simulator_->GetConfiguration("seed");
  const uint64_t base =
      seed_text.empty() ? Utils::FreshSeed() : Simulators::Private::ZendraState::SeedFromText(seed_text);
  // A composite reseeds its parts at every restore, so each of its shots
  // gets a stream of its own at no extra cost: the restore seeds the
  // register from the shot's seed. Unseeded, its copies' parts draw from
  // fresh streams of their own and are restored as they are.
  const bool composite = simulator_->GetType() == Simulators::SimulatorType::CompositeZendra;
  const bool seeded = !seed_text.empty();

  // The measurements that close the circuit, as (qubit, bit) pairs in order.
  size_t final_measurements = operations.size();
  while (final_measurements > first && operations[final_measurements - 1]->GetType() == OperationType::Measurement)
    --final_measurements;
  std::vector<std::pair<Types::qubit_t, size_t>> final_pairs;
  for (size_t i = final_measurements; i < operations.size(); ++i) {
    const auto qubits = operations[i]->AffectedQubits();
    const auto targets = operations[i]->AffectedBits();
    if (targets.size() != qubits.size()) throw std::logic_error("Measurement with unpaired qubits and bits");
    for (size_t k = 0; k < qubits.size(); ++k)
      if (targets[k] < num_bits) final_pairs.emplace_back(qubits[k], targets[k]);
  }

  // Reseeding costs a few microseconds, so streams cover blocks of shots:
  // one shot each for a few hundred shots, more when there are many.
  const int64_t shots_per_block = composite ? 1 : (shots + kMaxShotBlocks - 1) / kMaxShotBlocks;
  const int64_t blocks = (shots + shots_per_block - 1) / shots_per_block;
  const int threads =
      simulator_->GetMultithreading() ? static_cast<int>(std::min<int64_t>(omp_get_max_threads(), blocks)) : 1;

  std::vector<Counts> tallies(static_cast<size_t>(threads));
  std::atomic<int64_t> next_block{0};
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
  // The calling thread polls for Ctrl-C between its shots; the others see its flag.
  const Utils::InterruptWatch interrupt;
#pragma omp parallel num_threads(threads)
  {
    Counts& tally = tallies[static_cast<size_t>(omp_get_thread_num())];
    try {
      std::shared_ptr<Simulators::ISimulator> copy;
      // Clone counts its copies, so one thread at a time.
#pragma omp critical(tavrin_shot_copies)
      copy = simulator_->Clone();
      copy->SetMultithreading(false);
      copy->SaveState();
      auto* composite_copy = composite ? dynamic_cast<Simulators::Private::CompositeSimulator*>(copy.get()) : nullptr;
      std::mt19937_64 closing;
      // Every thread runs its own copies, so that no operation object is
      // shared between threads.
      std::vector<OperationPtr> steps;
      steps.reserve(final_measurements - first);
      for (size_t i = first; i < final_measurements; ++i) steps.push_back(operations[i]->Clone());
      Circuits::OperationState bits(num_bits);

      bool restore = false;
      for (int64_t block = next_block++; block < blocks && !stop; block = next_block++) {
        // One stream per block of shots, seeded from the run's seed and the
        // block's index; the blocks depend on the shot count alone.
        const uint64_t block_seed = ShotSeed(base, static_cast<uint64_t>(block));
        if (!composite) copy->SetSeed(block_seed);
        const int64_t end = std::min(shots, (block + 1) * shots_per_block);
        for (int64_t shot = block * shots_per_block; shot < end && !stop; ++shot) {
          if (interrupt.Poll()) {
            stop = true;
            break;
          }
          if (composite && seeded)
            composite_copy->RestoreSeeded(block_seed);
          else if (restore)
            copy->RestoreState();
          restore = true;
          bits.Reset();
          for (const auto& step : steps) step->Execute(copy, bits);
          if (!final_pairs.empty() && composite_copy != nullptr) {
            // One generator for the closing draws of every part, seeded
            // once for the shot, in place of a seed sequence per part.
            Utils::SeedFromHalves(closing, ShotSeed(base ^ kClosingSalt, static_cast<uint64_t>(shot)));
            const std::vector<bool> basis = composite_copy->SampleBasisWith(closing);
            for (const auto& [qubit, bit] : final_pairs) bits.SetBit(bit, basis[qubit]);
          } else if (!final_pairs.empty() && num_qubits_ <= 64) {
            // Nothing acts between the closing measurements: one draw of a
            // basis state measures them all, without a collapse per qubit.
            const uint64_t basis = copy->MeasureNoCollapse();
            for (const auto& [qubit, bit] : final_pairs) bits.SetBit(bit, (basis >> qubit) & 1);
          } else if (!final_pairs.empty()) {
            const std::vector<bool> basis = copy->MeasureNoCollapseMany();
            for (const auto& [qubit, bit] : final_pairs) bits.SetBit(bit, basis[qubit]);
          }
          ++tally[bits.GetAllBits()];
        }
      }
    } catch (...) {
      stop = true;
#pragma omp critical(tavrin_shot_failure)
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
  interrupt.ThrowIfStopped();
  for (const Counts& tally : tallies)
    for (const auto& [outcome, count] : tally) counts[outcome] += count;
}
