#include "simulators/private/zendra_mps_engine.h"

#include <omp.h>

#include <algorithm>
#include <set>
#include <stdexcept>
#include <string>

#include "circuits/gate_sequence.h"
#include "simulators/private/zendra_state.h"
#include "vrel/allocation_error.h"

namespace Simulators::Private {

namespace {

std::set<int64_t> AsSet(const ZendraEngine::QubitList& qubits) {
  std::set<int64_t> set;
  for (Types::qubit_t q : qubits) set.insert(static_cast<int64_t>(q));
  return set;
}

}  // namespace

void ZendraMpsEngine::Create(size_t num_qubits) {
  auto engine = std::make_unique<Engine>(num_qubits, 0);
  if (!OptimizedSwapping()) engine->optimized_swapping = false;
  engine->bond_observer = [this](const std::vector<int64_t>& bonds) { ReportBondDimensions(bonds); };
  engine_ = std::move(engine);
  SetMaxBondDimensionReached(1);
}

void ZendraMpsEngine::Reset() {
  if (!engine_) return;
  engine_->Clear();
  SetMaxBondDimensionReached(1);
}

void ZendraMpsEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

void ZendraMpsEngine::CopyInto(ZendraEngine& copy) const {
  if (!engine_) return;
  engine_->FlushPendingGates();
  auto& target = static_cast<ZendraMpsEngine&>(copy);
  target.engine_ = engine_->Clone();
  // The copy reports to, and asks, its own adapter only.
  ZendraMpsEngine* owner = &target;
  target.engine_->bond_observer = [owner](const std::vector<int64_t>& bonds) { owner->ReportBondDimensions(bonds); };
  if (engine_->meeting_bond_chooser)
    target.engine_->meeting_bond_chooser = [owner](const std::vector<int64_t>& bonds) {
      return owner->ChooseMeetingBond(bonds, owner->engine_->GetQubitsMap());
    };
}

void ZendraMpsEngine::SaveState() { Chain("ZendraState::SaveState").SaveState(); }

void ZendraMpsEngine::RestoreState() {
  auto& engine = Chain("ZendraState::RestoreState");
  engine.SetState(engine.GetSavedState());
}

void ZendraMpsEngine::ApplySetting(const std::string& key) {
  if (!engine_) return;
  // Held gates are split under the settings they were given under.
  engine_->FlushPendingGates();
  const Configuration& settings = Settings();
  if (key == "matrix_product_state_max_bond_dimension") {
    engine_->SetMaxBondDimension(settings.GetInt(key));
  } else if (key == "matrix_product_state_truncation_threshold") {
    // 0, negative and NaN values leave the engine as it is.
    const double threshold = settings.GetDouble(key);
    if (threshold > 0) engine_->SetSingularValueThreshold(threshold);
  } else if (key == "matrix_product_state_truncation_mode") {
    const std::string mode = settings.Get(key);
    if (mode == "relative_max") engine_->SetTruncationMode(0);
    if (mode == "discarded_weight") engine_->SetTruncationMode(1);
  } else if (Configuration::GetUseGesvdBaseKey(key) == "matrix_product_state_use_gesvd") {
    using Vrel::TensorNetworks::SvdAlgorithm;
    SvdAlgorithm algorithm = SvdAlgorithm::Automatic;
    if (settings.Get("matrix_product_state_use_gesvd") == "true") algorithm = SvdAlgorithm::DivideAndConquer;
    if (settings.Get("matrix_product_state_use_gesvdj") == "true") algorithm = SvdAlgorithm::Jacobi;
    engine_->GetImpl().SetSvdAlgorithm(algorithm);
  }
}

bool ZendraMpsEngine::LoadBasisState(uint64_t bits) {
  Chain("ZendraState::InitializeToBasisState").InitializeToBasisState(bits);
  return true;
}

ZendraMpsEngine::Engine& ZendraMpsEngine::Chain(const char* operation) const {
  auto& engine = Require(engine_, operation);
  engine.FlushPendingGates();
  return engine;
}

bool ZendraMpsEngine::InLayerOfUpcomingGates(const GateCall& call) const {
  const auto& operations = UpcomingOperations();
  const size_t index = UpcomingGateIndex();
  if (index + 1 >= operations.size()) return false;
  // The call must be the circuit's gate at the index (a step of a gate the
  // adapter decomposes is not), and the next operation a gate as well.
  const auto& current = operations[index];
  const auto& next = operations[index + 1];
  if (!current || current->GetType() != Circuits::OperationType::Gate) return false;
  if (!next || next->GetType() != Circuits::OperationType::Gate) return false;
  const Circuits::OperationQubits<double> current_qubits(*current), next_qubits(*next);
  return std::equal(current_qubits.begin(), current_qubits.end(), call.qubits.begin(),
                    call.qubits.begin() + call.num_qubits) &&
         next_qubits.end() - next_qubits.begin() <= 2;
}

void ZendraMpsEngine::ApplyGate(const GateCall& call) {
  auto& engine = Require(engine_, call.operation);
  // The adapter's range refusal, as every engine gives it; the chain's own
  // "Qubit index out of bounds" stays for its direct callers.
  for (size_t i = 0; i < call.num_qubits; ++i)
    if (call.qubits[i] >= engine.GetNumberOfQubits()) throw std::out_of_range("Qubit index is outside the register");
  const auto q0 = static_cast<int64_t>(call.EngineQubit(0)), q1 = static_cast<int64_t>(call.EngineQubit(1));
  // While a circuit runs, two-qubit gates on disjoint neighbouring sites
  // (a Trotter layer, a brick of a random circuit) are held and split
  // together on the team; the layer is flushed at the last gate before any
  // other operation, so nothing outside a run of gates sees a held gate.
  const int threads = Multithreading() ? omp_get_max_threads() : 1;
  if (threads > 1 && (engine.HasPendingGates() || call.num_qubits == 2)) {
    engine.SetLayerThreads(threads);
    engine.ApplyGateInLayer(call.gate, q0, q1);
    if (!InLayerOfUpcomingGates(call)) engine.FlushPendingGates();
    return;
  }
  engine.ApplyGate(call.gate, q0, q1);
}

std::vector<bool> ZendraMpsEngine::Measure(const QubitList& qubits) {
  auto& engine = Chain("ZendraState::Measure");
  const auto outcomes = engine.Measure(AsSet(qubits));
  std::vector<bool> result(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) result[i] = outcomes.at(static_cast<int64_t>(qubits[i]));
  return result;
}

void ZendraMpsEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Chain("ZendraState::ApplyReset");
  const Vrel::Gates::PauliXGate<> x;
  for (Types::qubit_t q : qubits)
    if (engine.MeasureQubit(static_cast<int64_t>(q))) engine.ApplyGate(x, static_cast<int64_t>(q), 0);
}

uint64_t ZendraMpsEngine::MeasureNoCollapse(const char* operation) {
  const auto outcomes = Require(engine_, operation).MeasureNoCollapse();
  uint64_t index = 0;
  for (const auto& [qubit, bit] : outcomes)
    if (bit && qubit < 64) index |= uint64_t{1} << qubit;
  return index;
}

std::vector<bool> ZendraMpsEngine::MeasureNoCollapseMany(size_t num_qubits) {
  const auto outcomes = Chain("ZendraState::MeasureNoCollapseMany").MeasureNoCollapse();
  std::vector<bool> bits(num_qubits, false);
  for (const auto& [qubit, bit] : outcomes)
    if (qubit >= 0 && static_cast<size_t>(qubit) < num_qubits) bits[qubit] = bit;
  return bits;
}

void ZendraMpsEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  auto& engine = Chain("ZendraState::SampleCounts");
  const std::set<int64_t> distinct = AsSet(qubits);
  const std::string algorithm = Settings().Get("mps_sample_measure_algorithm");
  if (!algorithm.empty() && algorithm != "mps_probabilities") {
    // Collapse and restore per shot; the engine's layout comes back with
    // the state, so every shot starts from the same chain.
    const auto kept = engine.GetState();
    std::vector<bool> outcome(qubits.size());
    for (size_t shot = 0; shot < shots; ++shot) {
      const auto measured = engine.Measure(distinct);
      for (size_t i = 0; i < qubits.size(); ++i) outcome[i] = measured.at(static_cast<int64_t>(qubits[i]));
      tally.AddOutcome(outcome, 1);
      engine.SetState(kept);
    }
    return;
  }
  if (distinct.size() == 1) {
    // One qubit: its probability once, then one adapter draw per shot.
    const double p0 = engine.GetQubitProbability(*distinct.begin(), true);
    size_t ones = 0;
    for (size_t shot = 0; shot < shots; ++shot)
      if (!(p0 > Draw())) ++ones;
    if (shots - ones > 0) tally.AddOutcome(std::vector<bool>(qubits.size(), false), shots - ones);
    if (ones > 0) tally.AddOutcome(std::vector<bool>(qubits.size(), true), ones);
    return;
  }
  // Several qubits: the listed ones move to the lowest sites (unless every
  // qubit is listed), so the engine walks only as far as the last of them.
  if (distinct.size() < engine.GetNumberOfQubits()) engine.MoveQubitsToFront(distinct);
  std::vector<int64_t> listed(qubits.begin(), qubits.end());
  for (const auto& [bits, count] : engine.SampleCounts(listed, shots)) tally.AddOutcome(bits, count);
}

double ZendraMpsEngine::Probability(uint64_t basis_index) {
  return Chain("ZendraState::Probability").GetBasisStateProbability(basis_index);
}

std::complex<double> ZendraMpsEngine::Amplitude(uint64_t basis_index) {
  return Chain("ZendraState::Amplitude").GetAmplitude(basis_index);
}

std::complex<double> ZendraMpsEngine::ProjectOnZero() {
  return Chain("ZendraState::ProjectOnZero").GetZeroStateAmplitude();
}

std::vector<double> ZendraMpsEngine::AllProbabilities() {
  const Eigen::VectorXcd amplitudes = Chain("ZendraState::AllProbabilities").GetStateVector();
  std::vector<double> result;
  try {
    result.resize(static_cast<size_t>(amplitudes.size()));
  } catch (const std::bad_alloc&) {
    throw Vrel::AllocationError("the probabilities of a matrix product state", engine_->GetNumberOfQubits(),
                                static_cast<long double>(amplitudes.size()) * sizeof(double));
  }
  for (Eigen::Index i = 0; i < amplitudes.size(); ++i) result[static_cast<size_t>(i)] = std::norm(amplitudes(i));
  return result;
}

double ZendraMpsEngine::ExpectationValue(const std::string& pauli) {
  auto& engine = Chain("ZendraState::ExpectationValue");
  const std::vector<Vrel::Gates::AppliedGate<>> operations = PauliOperators(pauli);
  if (operations.empty()) return 1.0;
  return engine.ExpectationValue(operations).real();
}

bool ZendraMpsEngine::FollowUpcomingGates() {
  if (!engine_) return false;
  engine_->meeting_bond_chooser = [this](const std::vector<int64_t>& bonds) {
    return ChooseMeetingBond(bonds, engine_->GetQubitsMap());
  };
  return true;
}

void ZendraMpsEngine::SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) {
  if (!engine_) return;
  const size_t n = engine_->GetNumberOfQubits();
  if (qubit_to_site.size() != n) throw std::invalid_argument("Initial qubit-map size must match the number of qubits");
  std::vector<int64_t> map(n);
  for (size_t q = 0; q < n; ++q) {
    if (qubit_to_site[q] >= n) throw std::invalid_argument("Initial qubit map must be a permutation");
    map[q] = static_cast<int64_t>(qubit_to_site[q]);
  }
  engine_->SetQubitsMap(map);
}

void ZendraMpsEngine::SetOptimizedSwapping(bool enable) {
  if (engine_) engine_->optimized_swapping = enable;
}

}  // namespace Simulators::Private
