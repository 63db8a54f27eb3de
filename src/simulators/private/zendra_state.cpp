#include "simulators/private/zendra_state.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <type_traits>
#include <unordered_set>

#include "simulators/private/outcome_tally.h"
#include "simulators/private/zendra_density_matrix_engine.h"
#include "simulators/private/zendra_extended_stabilizer_engine.h"
#include "simulators/private/zendra_mpo_engine.h"
#include "simulators/private/zendra_mps_engine.h"
#include "simulators/private/zendra_path_integral_engine.h"
#include "simulators/private/zendra_pauli_propagator_engine.h"
#include "simulators/private/zendra_stabilizer_engine.h"
#include "simulators/private/zendra_statevector_engine.h"
#include "simulators/private/zendra_tensor_network_engine.h"
#include "utils/entropy.h"
#include "utils/split_mix.h"
#include "vrel/pauli_string.h"

namespace Simulators::Private {

namespace {

uint64_t PackBools(const std::vector<bool>& bits) {
  uint64_t outcome = 0;
  const size_t n = std::min<size_t>(bits.size(), 64);
  for (size_t i = 0; i < n; ++i)
    if (bits[i]) outcome |= uint64_t{1} << i;
  return outcome;
}

void WarnWideOutcome() {
  std::cerr << "Warning: The number of qubits to measure is larger than the number of bits in the size_t type, the "
               "outcome will be undefined"
            << std::endl;
}

// The decimal text of a seed as the standard unsigned conversion reads it
// (leading blanks, a sign and trailing text are accepted), with its two
// failures reported in words that do not depend on the standard library.
uint64_t ParseSeed(const std::string& text) {
  try {
    return std::stoull(text, nullptr, 10);
  } catch (const std::invalid_argument&) {
    throw std::invalid_argument("invalid stoull argument");
  } catch (const std::out_of_range&) {
    throw std::out_of_range("stoull argument out of range");
  }
}

}  // namespace

uint64_t ZendraState::SeedFromText(const std::string& text) { return ParseSeed(text); }

namespace {

// The dimension 2^n of a register of n qubits, or 0 when it does not fit.
uint64_t DimensionOf(size_t num_qubits) { return num_qubits < 64 ? uint64_t{1} << num_qubits : 0; }

}  // namespace

ZendraState::ZendraState() : engine_(CreateEngine(SimulationType::Statevector)), rng_(Utils::FreshSeed()) {
  meeting_bond_chooser_ = [this](const std::vector<int64_t>& bonds) { return ChooseMeetingBondByLookahead(bonds); };
  bond_report_callback_ = [this](const std::vector<int64_t>& bonds) { ReportBondDimensions(bonds); };
}

ZendraState::~ZendraState() = default;

// ------------------------------------------------------------- engine slots

std::unique_ptr<ZendraEngine> ZendraState::CreateEngine(SimulationType type) {
  switch (type) {
    case SimulationType::Statevector:
      return std::make_unique<ZendraStatevectorEngine>(*this);
    case SimulationType::MatrixProductState:
      return std::make_unique<ZendraMpsEngine>(*this);
    case SimulationType::Stabilizer:
      return std::make_unique<ZendraStabilizerEngine>(*this);
    case SimulationType::TensorNetwork:
      return std::make_unique<ZendraTensorNetworkEngine>(*this);
    case SimulationType::PauliPropagator:
      return std::make_unique<ZendraPauliPropagatorEngine>(*this);
    case SimulationType::ExtendedStabilizer:
      return std::make_unique<ZendraExtendedStabilizerEngine>(*this);
    case SimulationType::PathIntegral:
      return std::make_unique<ZendraPathIntegralEngine>(*this);
    case SimulationType::DensityMatrix:
      return std::make_unique<ZendraDensityMatrixEngine>(*this);
    case SimulationType::MatrixProductOperator:
      return std::make_unique<ZendraMpoEngine>(*this);
  }
  // Not reached: "method" accepts only the nine names above.
  throw std::invalid_argument("Simulation Type not supported for Zendra");
}

void ZendraState::EraseSetting(const std::string& key) {
  Configuration kept;
  for (const auto& [k, v] : settings_.GetMap())
    if (k != key) kept.Set(k, v);
  settings_ = std::move(kept);
}

void ZendraState::CopyStateInto(ZendraState& copy) const {
  copy.simulation_type_ = simulation_type_;
  copy.engine_ = copy.CreateEngine(simulation_type_);
  copy.num_qubits_ = num_qubits_;
  copy.multithreading_ = multithreading_;
  copy.lookahead_depth_ = lookahead_depth_;
  copy.lookahead_greedy_depth_ = lookahead_greedy_depth_;
  copy.optimized_swapping_ = optimized_swapping_;
  copy.upcoming_operations_ = upcoming_operations_;
  copy.upcoming_gate_index_ = upcoming_gate_index_;
  copy.gate_bond_growth_factor_ = gate_bond_growth_factor_;
  copy.swap_bond_growth_factor_ = swap_bond_growth_factor_;
  engine_->CopyInto(*copy.engine_);
  if (engine_->PlacesQubitsOnChain()) {
    // The copy follows its own gates with its own counter and model.
    if (layout_cost_model_) copy.layout_cost_model_ = layout_cost_model_->Clone();
    copy.gate_counter_observer_ = std::make_shared<GateCounterObserver>(&copy.upcoming_gate_index_);
    copy.RegisterObserver(copy.gate_counter_observer_);
    copy.max_bond_dimension_reached_ = max_bond_dimension_reached_;
  }
  // An engine's own copy may come with multithreading on whatever its
  // source had; the copy follows the source's setting.
  copy.SetMultithreading(multithreading_);
}

uint64_t ZendraState::CloneSeed(uint64_t seed, uint64_t k) {
  // The clones of one seeded simulator get distinct, reproducible seeds.
  return Utils::SplitMix64(seed, k);
}

// ---------------------------------------------------------------- lifecycle

void ZendraState::Initialize() {
  if (num_qubits_ == 0) return;
  engine_->Create(num_qubits_);
  SetMultithreading(multithreading_);

  // Re-apply every stored setting to the new engine. A value that the new
  // engine rejects leaves the store, so it cannot fail every later call.
  const Configuration::Map stored = settings_.GetMap();
  for (const auto& [key, value] : stored) {
    try {
      Configure(key.c_str(), value.c_str());
    } catch (...) {
      EraseSetting(key);
      throw;
    }
  }
}

void ZendraState::InitializeState(size_t num_qubits, Amplitudes&& amplitudes) {
  if (num_qubits == 0) return;
  if (engine_->TakesAmplitudes() && static_cast<uint64_t>(amplitudes.size()) != DimensionOf(num_qubits))
    throw std::invalid_argument("Statevector dimension does not match the register");

  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  engine_->LoadAmplitudes(std::move(amplitudes));
}

void ZendraState::InitializeState(size_t num_qubits, const ComplexVector& amplitudes) {
  if (num_qubits == 0) return;
  if (engine_->TakesAmplitudes() && static_cast<uint64_t>(amplitudes.size()) != DimensionOf(num_qubits))
    throw std::invalid_argument("Statevector dimension does not match the register");

  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  engine_->LoadAmplitudes(amplitudes);
}

void ZendraState::InitializeToBasisState(size_t num_qubits, const std::vector<bool>& bits) {
  if (num_qubits == 0) return;
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  const size_t n = std::min(num_qubits, bits.size());
  for (size_t i = 0; i < n; ++i)
    if (bits[i]) ApplyX(i);
}

void ZendraState::InitializeToBasisState(size_t num_qubits, uint64_t bits) {
  if (num_qubits == 0) return;
  // A basis state with a set bit at or above the qubit count names no state of
  // the register: refused on every engine, before anything changes.
  if (num_qubits < 64 && (bits >> num_qubits) != 0) throw std::invalid_argument("Basis state is outside the register");
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  if (engine_->LoadBasisState(bits)) return;
  for (size_t i = 0; i < num_qubits && i < 64; ++i)
    if ((bits >> i) & 1u) ApplyX(i);
}

void ZendraState::InitializeToMixtureOfBasisStates(size_t num_qubits,
                                                   const std::vector<std::pair<std::vector<bool>, double>>& mixture) {
  if (num_qubits == 0) return;
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  engine_->LoadMixture(mixture);
}

void ZendraState::InitializeToMixtureOfBasisStates(size_t num_qubits,
                                                   const std::vector<std::pair<uint64_t, double>>& mixture) {
  if (num_qubits == 0) return;
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  engine_->LoadMixture(mixture);
}

void ZendraState::Reset() {
  engine_->Reset();
  upcoming_gate_index_ = 0;
  if (layout_cost_model_ && layout_cost_model_->GetNumberOfQubits() == num_qubits_) {
    layout_cost_model_->ResetQubitMaps();
    if (num_qubits_ >= 2) layout_cost_model_->SetBondDimensions(std::vector<double>(num_qubits_ - 1, 1.0));
  } else if (layout_cost_model_) {
    CreateLayoutCostModel(num_qubits_);
  }
}

size_t ZendraState::AllocateQubits(size_t count) {
  // Once the engine of the current type exists the register is fixed.
  if (engine_->RegisterFixed()) return 0;
  if (count > std::numeric_limits<size_t>::max() - num_qubits_)
    throw std::invalid_argument("ZendraState::AllocateQubits: Too many qubits.");
  const size_t first = num_qubits_;
  num_qubits_ += count;
  engine_->QubitsAllocated(num_qubits_);
  return first;
}

void ZendraState::Clear() {
  engine_->Destroy();
  layout_cost_model_.reset();
  num_qubits_ = 0;
  upcoming_gate_index_ = 0;
  upcoming_operations_.clear();
}

void ZendraState::SetMultithreading(bool enable) { multithreading_ = engine_->SetMultithreading(enable); }

void ZendraState::SaveState() { engine_->SaveState(); }

void ZendraState::RestoreState() { engine_->RestoreState(); }

// ----------------------------------------------------------- layout hooks

void ZendraState::SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) {
  // Only the matrix-product engines place qubits on sites; without one the
  // map has no effect.
  engine_->SetInitialQubitMap(qubit_to_site);
  if (!engine_->PlacesQubitsOnChain()) return;
  if (!layout_cost_model_ || layout_cost_model_->GetNumberOfQubits() != qubit_to_site.size())
    CreateLayoutCostModel(qubit_to_site.size());
  layout_cost_model_->gate_growth_factor = gate_bond_growth_factor_;
  layout_cost_model_->swap_growth_factor = swap_bond_growth_factor_;
  layout_cost_model_->SetQubitMap(std::vector<int64_t>(qubit_to_site.begin(), qubit_to_site.end()));
}

void ZendraState::SetOptimizedSwapping(bool enable) {
  optimized_swapping_ = enable;
  engine_->SetOptimizedSwapping(enable);
}

void ZendraState::SetLookaheadDepth(int depth) {
  // Refused up front where the search runs; the chooser checks again in case
  // the method changes to a matrix-product one afterwards.
  if (UsesLookahead()) Vrel::TensorNetworks::MPSLayoutCostModel::CheckLookaheadDepth(depth, lookahead_greedy_depth_);
  lookahead_depth_ = depth;
  // A look-ahead falls back on the cheapest bond when it has no advice.
  if (depth >= 1 && !optimized_swapping_) engine_->SetOptimizedSwapping(true);
}

void ZendraState::SetSwapBondGrowthFactor(double factor) {
  swap_bond_growth_factor_ = factor;
  if (layout_cost_model_) layout_cost_model_->swap_growth_factor = factor;
}

void ZendraState::SetGateBondGrowthFactor(double factor) {
  gate_bond_growth_factor_ = factor;
  if (layout_cost_model_) layout_cost_model_->gate_growth_factor = factor;
}

void ZendraState::SyncLayoutCostModel(const std::vector<int64_t>& qubit_to_site) {
  if (lookahead_depth_ < 1 || lookahead_depth_ > 0x7ffffffe) return;
  if (!layout_cost_model_ || layout_cost_model_->GetNumberOfQubits() != qubit_to_site.size())
    CreateLayoutCostModel(qubit_to_site.size());
  if (layout_cost_model_->GetQubitsMap() != qubit_to_site) layout_cost_model_->SetQubitMap(qubit_to_site);
}

void ZendraState::CreateLayoutCostModel(size_t num_qubits) {
  auto model = std::make_unique<Vrel::TensorNetworks::MPSLayoutCostModel>(num_qubits);
  model->SetMaxBondDimension(settings_.GetInt(MaxBondDimensionKey()));
  model->gate_growth_factor = gate_bond_growth_factor_;
  model->swap_growth_factor = swap_bond_growth_factor_;
  layout_cost_model_ = std::move(model);
}

void ZendraState::SetLookaheadGreedyDepth(int depth) {
  if (UsesLookahead())
    Vrel::TensorNetworks::MPSLayoutCostModel::CheckLookaheadDepth(std::max(lookahead_depth_, depth), depth);
  lookahead_greedy_depth_ = depth;
  if (lookahead_depth_ < depth) SetLookaheadDepth(depth);
}

void ZendraState::SetUpcomingGates(const Operations& operations) {
  upcoming_operations_ = operations;
  upcoming_gate_index_ = 0;
  // A matrix-product engine takes the meeting-bond chooser; from then on
  // the gate-counter observer alone follows the gates.
  if (!engine_->FollowUpcomingGates()) return;
  ClearObservers();
  gate_counter_observer_ = std::make_shared<GateCounterObserver>(&upcoming_gate_index_);
  RegisterObserver(gate_counter_observer_);
}

bool ZendraState::UsesLookahead() const {
  return simulation_type_ == SimulationType::MatrixProductState ||
         simulation_type_ == SimulationType::MatrixProductOperator;
}

std::string ZendraState::MaxBondDimensionKey() const { return engine_->MaxBondDimensionKey(); }

int64_t ZendraState::ChooseMeetingBondByLookahead(const std::vector<int64_t>& bond_dimensions) {
  // Depth 0, negative depths and the largest int all switch the look-ahead off.
  if (lookahead_depth_ < 1 || lookahead_depth_ > 0x7ffffffe) return -1;
  if (upcoming_operations_.empty() || upcoming_gate_index_ >= upcoming_operations_.size()) return -1;
  const size_t n = bond_dimensions.size() + 1;
  if (!layout_cost_model_ || layout_cost_model_->GetNumberOfQubits() != n) CreateLayoutCostModel(n);
  auto& model = *layout_cost_model_;
  model.accumulated_cost = 0.0;
  model.SetBondDimensions(std::vector<double>(bond_dimensions.begin(), bond_dimensions.end()));
  const auto& operation = upcoming_operations_[upcoming_gate_index_];
  if (!operation) return -1;
  const std::vector<Types::qubit_t> qubits = operation->AffectedQubits();
  if (qubits.size() != 2 || qubits[0] >= n || qubits[1] >= n) return -1;
  Vrel::TensorNetworks::MPSLayoutCostModel::CheckLookaheadDepth(lookahead_depth_, lookahead_greedy_depth_);
  double best = std::numeric_limits<double>::infinity();
  // The search works on a copy of the model; the model moves below, once,
  // as the engine is about to move.
  const int64_t bond = model.ChooseMeetingBond(upcoming_operations_, static_cast<int64_t>(upcoming_gate_index_),
                                               lookahead_depth_, lookahead_greedy_depth_, 0.0, &best);
  if (bond < 0) return -1;
  model.MoveQubitsToBond(static_cast<int64_t>(qubits[0]), static_cast<int64_t>(qubits[1]), bond);
  model.ApplyOperation(operation);
  return bond;
}

void ZendraState::ReportBondDimensions(const std::vector<int64_t>& bond_dimensions) {
  for (int64_t d : bond_dimensions) max_bond_dimension_reached_ = std::max(max_bond_dimension_reached_, d);
}

// ------------------------------------------------------------ configuration

void ZendraState::Configure(const char* key_text, const char* value_text) {
  if (key_text == nullptr || value_text == nullptr)
    throw std::invalid_argument("ZendraState::Configure: key and value must not be null");
  const std::string key(key_text);
  const std::string value(value_text);

  if (key == "method") {
    // An unknown name leaves the type as it is. A new type drops the engine
    // of the old one: it no longer matches what operations dispatch on, and
    // the next Initialize creates the engine of the new type.
    const auto type = SimulationTypeFromMethodName(value);
    if (type && *type != simulation_type_) {
      engine_ = CreateEngine(*type);
      simulation_type_ = *type;
    }
    return;
  }

  if (key == "seed") {
    // Read before it is stored, so that a value that is not a seed leaves
    // the store as it was without a copy of it: shot loops reseed their
    // simulators many times per shot.
    ApplySeed(ParseSeed(value), value);
    return;
  }

  // A value that fails its conversion or that an engine rejects is not
  // kept; the store goes back to what it held before the call.
  Configuration previous = settings_;
  try {
    if (!settings_.ValueEquals(key, value)) settings_.Set(key, value);
    engine_->ApplySetting(key);
  } catch (...) {
    settings_ = std::move(previous);
    throw;
  }
}

void ZendraState::SetSeed(uint64_t seed) { ApplySeed(seed, std::to_string(seed)); }

void ZendraState::ApplySeed(uint64_t seed, const std::string& text) {
  static const std::string key = "seed";
  const std::string previous = settings_.Get(key);
  if (previous != text) settings_.Set(key, text);
  try {
    engine_->Reseed(seed);
  } catch (...) {
    if (previous.empty())
      EraseSetting(key);
    else
      settings_.Set(key, previous);
    throw;
  }
  clone_counter_ = 0;
  pending_rng_seed_ = seed;
}

std::string ZendraState::GetConfiguration(const char* key) const {
  if (key == nullptr) return {};
  const std::string name(key);
  if (name == "method") return GetMethodName(simulation_type_);
  return settings_.Get(name);
}

// -------------------------------------------------------------- measurement

void ZendraState::CheckQubits(const QubitList& qubits) const {
  for (Types::qubit_t q : qubits)
    if (q >= num_qubits_) throw std::out_of_range("Qubit index is outside the register");
}

size_t ZendraState::Measure(const QubitList& qubits) {
  CheckQubits(qubits);
  if (qubits.size() > 64) WarnWideOutcome();
  uint64_t outcome = 0;
  {
    NotificationPause pause(*this);
    outcome = PackBools(engine_->Measure(qubits));
  }
  NotifyObservers(qubits);
  return outcome;
}

std::vector<bool> ZendraState::MeasureMany(const QubitList& qubits) {
  CheckQubits(qubits);
  std::vector<bool> outcomes;
  {
    NotificationPause pause(*this);
    outcomes = engine_->Measure(qubits);
  }
  NotifyObservers(qubits);
  return outcomes;
}

void ZendraState::ApplyReset(const QubitList& qubits) {
  CheckQubits(qubits);
  {
    NotificationPause pause(*this);
    engine_->ApplyReset(qubits);
  }
  NotifyObservers(qubits);
}

uint64_t ZendraState::MeasureNoCollapse() {
  if (num_qubits_ > 64)
    std::cerr << "Warning: The number of qubits to measure is larger than the number of bits in the Types::qubit_t "
                 "type, the outcome will be undefined"
              << std::endl;
  return engine_->MeasureNoCollapse("ZendraState::MeasureNoCollapse");
}

std::vector<bool> ZendraState::MeasureNoCollapseMany() { return engine_->MeasureNoCollapseMany(num_qubits_); }

// ----------------------------------------------------------------- sampling

OutcomeCounts ZendraState::SampleShots(const QubitList& qubits, size_t shots, bool packs) {
  OutcomeTally tally(*this, qubits, shots, packs);
  {
    NotificationPause pause(*this);
    engine_->Sample(qubits, shots, tally);
  }
  NotifyObservers(qubits);
  return tally.Take();
}

IState::Counts ZendraState::SampleCounts(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) return {};
  CheckQubits(qubits);
  if (qubits.size() > 64) WarnWideOutcome();
  return SampleShots(qubits, shots, true).ToIntegerMap();
}

IState::CountsMany ZendraState::SampleCountsMany(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) return {};
  CheckQubits(qubits);
  return SampleShots(qubits, shots, false).ToBitVectorMap();
}

OutcomeCounts ZendraState::SampleCountsPacked(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) {
    OutcomeCounts none;
    none.num_bits = qubits.size();
    return none;
  }
  CheckQubits(qubits);
  return SampleShots(qubits, shots, false);
}

// ------------------------------------------------------------------ queries

double ZendraState::Probability(uint64_t basis_index) { return engine_->Probability(basis_index); }

std::complex<double> ZendraState::Amplitude(uint64_t basis_index) { return engine_->Amplitude(basis_index); }

std::complex<double> ZendraState::ProjectOnZero() { return engine_->ProjectOnZero(); }

std::vector<double> ZendraState::AllProbabilities() { return engine_->AllProbabilities(); }

std::vector<double> ZendraState::Probabilities(const std::vector<uint64_t>& basis_indices) {
  return engine_->Probabilities(basis_indices);
}

double ZendraState::ExpectationValue(const std::string& pauli_string) {
  if (pauli_string.empty()) return 1.0;
  // Every character must be a Pauli letter: anything else would silently
  // act as the identity on one engine and be refused by another.
  for (char c : pauli_string)
    if (!Vrel::IsPauliLetter(c)) throw std::invalid_argument("Invalid operator in the Pauli string");

  std::string pauli = pauli_string;
  if (pauli.size() > num_qubits_) {
    // Beyond the register every qubit is |0>: I and Z act as 1, X and Y give 0.
    for (size_t i = num_qubits_; i < pauli.size(); ++i) {
      const char c = pauli[i];
      if (c != 'I' && c != 'i' && c != 'Z' && c != 'z') return 0.0;
    }
    pauli.resize(num_qubits_);
  }
  return engine_->ExpectationValue(pauli);
}

// ------------------------------------------------ mixed-state diagnostics

void ZendraState::ApplyQuantumChannel(const QubitList& qubits, const Circuits::QuantumChannel& channel) {
  if (!SupportsQuantumChannels())
    throw std::runtime_error("Zendra quantum channels require density_matrix or matrix_product_operator simulation");
  if (qubits.size() != channel.num_qubits)
    throw std::invalid_argument("The number of channel targets does not match its Kraus operators");
  if (qubits.empty() || qubits.size() >= 3)
    throw std::invalid_argument("Zendra supports only one- and two-qubit local channels");
  for (size_t i = 0; i < qubits.size(); ++i) {
    if (qubits[i] >= num_qubits_) throw std::invalid_argument("Quantum-channel qubit is out of range");
    for (size_t j = 0; j < i; ++j)
      if (qubits[j] == qubits[i]) throw std::invalid_argument("Quantum-channel target qubits must be distinct");
  }
  engine_->ApplyQuantumChannel(channel, qubits[0], qubits.size() > 1 ? qubits[1] : 0);
  NotifyObservers(qubits);
}

std::complex<double> ZendraState::DensityMatrixTrace() const { return engine_->DensityMatrixTrace(); }

double ZendraState::DensityMatrixPurity() const { return engine_->DensityMatrixPurity(); }

double ZendraState::DensityMatrixTraceOfSquare() const { return engine_->DensityMatrixTraceOfSquare(); }

std::complex<double> ZendraState::DensityMatrixOverlap(const IState& other) const {
  const auto* zendra = dynamic_cast<const ZendraState*>(&other);
  if (zendra == nullptr) throw std::invalid_argument("Density-matrix overlap requires matching Zendra backends");
  return engine_->DensityMatrixOverlap(*zendra->engine_);
}

double ZendraState::DensityMatrixHermiticityResidual() const { return engine_->DensityMatrixHermiticityResidual(); }

bool ZendraState::IsDensityMatrixHermitian(double tolerance) const {
  return engine_->IsDensityMatrixHermitian(tolerance);
}

IState::Matrix ZendraState::PartialTrace(const QubitList& qubits) const { return engine_->PartialTrace(qubits); }

double ZendraState::FidelityWithStatevector(const ComplexVector& state) const {
  return engine_->FidelityWithStatevector(state);
}

void ZendraState::RestoreDensityMatrixTrace() { engine_->RestoreDensityMatrixTrace(); }

void ZendraState::HermitizeDensityMatrix() { engine_->HermitizeDensityMatrix(); }

void ZendraState::TrimMPO() { engine_->TrimMPO(); }

void ZendraState::RecanonicalizeMPO() { engine_->RecanonicalizeMPO(); }

}  // namespace Simulators::Private
