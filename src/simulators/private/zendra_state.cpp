#include "simulators/private/zendra_state.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <limits>
#include <stdexcept>
#include <unordered_set>

#include "simulators/private/zendra_engine_access.h"
#include "vrel/alias_sampler.h"
#include "vrel/gates/quantum_gates.h"
#include "vrel/pauli_string.h"

namespace Simulators::Private {

namespace {

constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

// Bit i of the result is bit (qubit_i mod 64) of the basis index; qubits
// listed beyond the 64th fall off the top of the integer.
uint64_t PackIndexBits(const std::vector<Types::qubit_t>& qubits, uint64_t index) {
  uint64_t outcome = 0;
  const size_t n = std::min<size_t>(qubits.size(), 64);
  for (size_t i = 0; i < n; ++i)
    if ((index >> (qubits[i] % 64)) & 1u) outcome |= uint64_t{1} << i;
  return outcome;
}

std::vector<bool> IndexBitsMany(const std::vector<Types::qubit_t>& qubits, uint64_t index) {
  std::vector<bool> outcome(qubits.size());
  for (size_t i = 0; i < qubits.size(); ++i) outcome[i] = (index >> (qubits[i] % 64)) & 1u;
  return outcome;
}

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

ZendraState::ZendraState() : rng_(std::random_device{}()) {
  meeting_bond_chooser_ = [this](const std::vector<int64_t>& bonds) { return ChooseMeetingBondByLookahead(bonds); };
  bond_report_callback_ = [this](const std::vector<int64_t>& bonds) { ReportBondDimensions(bonds); };
}

ZendraState::~ZendraState() = default;

// ------------------------------------------------------------- engine slots

void ZendraState::ThrowEngineUnavailable(const char* operation) const {
  ThrowEngineUnavailable(operation, simulation_type_);
}

void ZendraState::ThrowEngineUnavailable(const char* operation, SimulationType type) {
  throw std::runtime_error(std::string(operation) + ": the " + GetMethodName(type) +
                           " engine is not available in this build");
}

ZendraState::StatevectorEngine& ZendraState::RequireStatevector(const char* operation) const {
  if (!statevector_) throw std::runtime_error(std::string(operation) + ": the statevector engine is not initialized");
  return *statevector_;
}

ZendraState::DensityMatrixEngine& ZendraState::RequireDensityMatrix(const char* operation) const {
  if (!density_matrix_)
    throw std::runtime_error(std::string(operation) + ": the density_matrix engine is not initialized");
  return *density_matrix_;
}

ZendraState::StabilizerEngine& ZendraState::RequireStabilizer(const char* operation) const {
  if (!stabilizer_) throw std::runtime_error(std::string(operation) + ": the stabilizer engine is not initialized");
  return *stabilizer_;
}

void ZendraState::CreateEngine() {
  // The new engine is built before the old ones go, so a constructor that
  // throws (a register too large, say) leaves the adapter as it was.
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto engine = std::make_unique<StatevectorEngine>(num_qubits_, 0u);
      DestroyEngines();
      statevector_ = std::move(engine);
      return;
    }
    case SimulationType::DensityMatrix: {
      auto engine = std::make_unique<DensityMatrixEngine>(num_qubits_, 0u);
      DestroyEngines();
      density_matrix_ = std::move(engine);
      return;
    }
    case SimulationType::Stabilizer: {
      auto engine = std::make_unique<StabilizerEngine>(num_qubits_);
      DestroyEngines();
      stabilizer_ = std::move(engine);
      return;
    }
    default:
      ThrowEngineUnavailable("ZendraState::Initialize");
  }
}

void ZendraState::DestroyEngines() {
  statevector_.reset();
  density_matrix_.reset();
  stabilizer_.reset();
}

void ZendraState::ReseedEngines(uint64_t seed) {
  // The dense engines take the seed through a seed sequence of its two
  // 32-bit halves, low half first.
  if (statevector_) EngineAccess::Reseed(*statevector_, seed);
  if (density_matrix_) EngineAccess::Reseed(*density_matrix_, seed);
  if (stabilizer_) EngineAccess::Reseed(*stabilizer_, seed);
}

void ZendraState::ApplySettingToEngines(const std::string& key) {
  // Neither dense engine takes a setting besides "seed", which Configure
  // applies itself. The matrix-product, Pauli-propagator and path-integral
  // engines read their keys here once they are part of the build.
  (void)key;
}

void ZendraState::EraseSetting(const std::string& key) {
  Configuration kept;
  for (const auto& [k, v] : settings_.GetMap())
    if (k != key) kept.Set(k, v);
  settings_ = std::move(kept);
}

void ZendraState::CopyStateInto(ZendraState& copy) const {
  copy.simulation_type_ = simulation_type_;
  copy.num_qubits_ = num_qubits_;
  copy.multithreading_ = multithreading_;
  copy.lookahead_depth_ = lookahead_depth_;
  copy.lookahead_greedy_depth_ = lookahead_greedy_depth_;
  copy.optimized_swapping_ = optimized_swapping_;
  copy.upcoming_operations_ = upcoming_operations_;
  copy.upcoming_gate_index_ = upcoming_gate_index_;
  copy.gate_bond_growth_factor_ = gate_bond_growth_factor_;
  copy.swap_bond_growth_factor_ = swap_bond_growth_factor_;
  if (statevector_) copy.statevector_ = EngineAccess::Clone(*statevector_);
  if (density_matrix_) copy.density_matrix_ = EngineAccess::Clone(*density_matrix_);
  if (stabilizer_) copy.stabilizer_ = EngineAccess::Clone(*stabilizer_);
  // An engine's own copy may come with multithreading on whatever its
  // source had; the copy follows the source's setting.
  copy.SetMultithreading(multithreading_);
}

uint64_t ZendraState::CloneSeed(uint64_t seed, uint64_t k) {
  // SplitMix64 output function over seed + (k + 1) * golden gamma, so the
  // clones of one seeded simulator get distinct, reproducible seeds.
  uint64_t z = seed + (k + 1) * 0x9e3779b97f4a7c15ull;
  z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
  z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
  return z ^ (z >> 31);
}

// ---------------------------------------------------------------- lifecycle

void ZendraState::Initialize() {
  if (num_qubits_ == 0) return;
  CreateEngine();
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
  if ((simulation_type_ == SimulationType::Statevector || simulation_type_ == SimulationType::DensityMatrix) &&
      static_cast<uint64_t>(amplitudes.size()) != DimensionOf(num_qubits))
    throw std::invalid_argument("Statevector dimension does not match the register");

  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto engine = std::make_unique<StatevectorEngine>(num_qubits, std::move(amplitudes), 0u);
      EngineAccess::SetMultithreading(*engine, multithreading_);
      // A stored seed holds for the loaded state as for any other, so that
      // seeded runs stay reproducible.
      if (!settings_.Get("seed").empty()) EngineAccess::Reseed(*engine, ParseSeed(settings_.Get("seed")));
      statevector_ = std::move(engine);
      return;
    }
    case SimulationType::DensityMatrix:
      RequireDensityMatrix("ZendraState::InitializeState").SetStatevector(amplitudes);
      return;
    default:
      throw std::runtime_error("ZendraState::InitializeState: Invalid simulation type for initializing the state.");
  }
}

void ZendraState::InitializeState(size_t num_qubits, const ComplexVector& amplitudes) {
  if (num_qubits == 0) return;
  if ((simulation_type_ == SimulationType::Statevector || simulation_type_ == SimulationType::DensityMatrix) &&
      static_cast<uint64_t>(amplitudes.size()) != DimensionOf(num_qubits))
    throw std::invalid_argument("Statevector dimension does not match the register");

  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  const Eigen::Map<const Eigen::VectorXcd> view(amplitudes.data(), static_cast<Eigen::Index>(amplitudes.size()));
  switch (simulation_type_) {
    case SimulationType::Statevector:
      EngineAccess::Amplitudes(RequireStatevector("ZendraState::InitializeState")) = view;
      return;
    case SimulationType::DensityMatrix:
      RequireDensityMatrix("ZendraState::InitializeState").SetStatevector(Eigen::VectorXcd(view));
      return;
    default:
      throw std::runtime_error("ZendraState::InitializeState: Invalid simulation type for initializing the state.");
  }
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
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto& amplitudes = EngineAccess::Amplitudes(RequireStatevector("ZendraState::InitializeToBasisState"));
      if (bits < static_cast<uint64_t>(amplitudes.size())) {
        amplitudes.setZero();
        amplitudes(static_cast<Eigen::Index>(bits)) = 1.0;
      }
      return;
    }
    case SimulationType::DensityMatrix:
      RequireDensityMatrix("ZendraState::InitializeToBasisState").SetBasisState(bits);
      return;
    default:
      for (size_t i = 0; i < num_qubits; ++i)
        if ((bits >> (i % 64)) & 1u) ApplyX(i);
  }
}

void ZendraState::InitializeToMixtureOfBasisStates(size_t num_qubits,
                                                   const std::vector<std::pair<std::vector<bool>, double>>& mixture) {
  if (num_qubits == 0) return;
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  throw std::runtime_error(
      "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
      "basis states.");
}

void ZendraState::InitializeToMixtureOfBasisStates(size_t num_qubits,
                                                   const std::vector<std::pair<uint64_t, double>>& mixture) {
  if (num_qubits == 0) return;
  Clear();
  num_qubits_ = num_qubits;
  Initialize();
  if (simulation_type_ == SimulationType::DensityMatrix) {
    RequireDensityMatrix("ZendraState::InitializeToMixtureOfBasisStates").SetMixtureOfBasisStates(mixture);
    return;
  }
  throw std::runtime_error(
      "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
      "basis states.");
}

void ZendraState::Reset() {
  // Only engines of the current type exist (a change of "method" drops the
  // others), so this resets the engine in use and nothing else.
  if (statevector_) {
    auto& amplitudes = EngineAccess::Amplitudes(*statevector_);
    if (amplitudes.size() > 0) {
      amplitudes.setZero();
      amplitudes(0) = 1.0;
    }
  }
  if (density_matrix_) density_matrix_->SetBasisState(0);
  if (stabilizer_) stabilizer_->Reset();
  upcoming_gate_index_ = 0;
}

size_t ZendraState::AllocateQubits(size_t count) {
  // Once the engine of the current type exists the register is fixed.
  if (statevector_ || density_matrix_ || stabilizer_) return 0;
  if (count > std::numeric_limits<size_t>::max() - num_qubits_)
    throw std::invalid_argument("ZendraState::AllocateQubits: Too many qubits.");
  const size_t first = num_qubits_;
  num_qubits_ += count;
  return first;
}

void ZendraState::Clear() {
  DestroyEngines();
  num_qubits_ = 0;
  upcoming_gate_index_ = 0;
  upcoming_operations_.clear();
}

void ZendraState::SetMultithreading(bool enable) {
  multithreading_ = enable;
  if (statevector_) EngineAccess::SetMultithreading(*statevector_, enable);
  if (density_matrix_) EngineAccess::SetMultithreading(*density_matrix_, enable);
  if (stabilizer_) EngineAccess::SetMultithreading(*stabilizer_, enable);
}

void ZendraState::SaveState() {
  switch (simulation_type_) {
    case SimulationType::Statevector:
      RequireStatevector("ZendraState::SaveState").SaveState();
      return;
    case SimulationType::DensityMatrix:
      RequireDensityMatrix("ZendraState::SaveState").SaveState();
      return;
    case SimulationType::Stabilizer:
      RequireStabilizer("ZendraState::SaveState").SaveState();
      return;
    default:
      ThrowEngineUnavailable("ZendraState::SaveState");
  }
}

void ZendraState::RestoreState() {
  switch (simulation_type_) {
    case SimulationType::Statevector:
      RequireStatevector("ZendraState::RestoreState").RestoreState();
      return;
    case SimulationType::DensityMatrix:
      RequireDensityMatrix("ZendraState::RestoreState").RestoreState();
      return;
    case SimulationType::Stabilizer:
      RequireStabilizer("ZendraState::RestoreState").RestoreState();
      return;
    default:
      ThrowEngineUnavailable("ZendraState::RestoreState");
  }
}

// ----------------------------------------------------------- layout hooks

void ZendraState::SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) {
  // Only the matrix-product engines place qubits on sites; without one the
  // map has no effect.
  (void)qubit_to_site;
}

void ZendraState::SetOptimizedSwapping(bool enable) { optimized_swapping_ = enable; }

void ZendraState::SetLookaheadDepth(int depth) { lookahead_depth_ = depth; }

void ZendraState::SetLookaheadGreedyDepth(int depth) {
  lookahead_greedy_depth_ = depth;
  if (lookahead_depth_ < depth) SetLookaheadDepth(depth);
}

void ZendraState::SetUpcomingGates(const Operations& operations) {
  upcoming_operations_ = operations;
  upcoming_gate_index_ = 0;
  // The gate-counter observer and the meeting-bond chooser are installed
  // only for a matrix-product engine, which this build does not hold.
}

std::string ZendraState::MaxBondDimensionKey() const {
  if (simulation_type_ == SimulationType::MatrixProductOperator &&
      settings_.GetMap().count("matrix_product_operator_max_bond_dimension"))
    return "matrix_product_operator_max_bond_dimension";
  return "matrix_product_state_max_bond_dimension";
}

int64_t ZendraState::ChooseMeetingBondByLookahead(const std::vector<int64_t>& bond_dimensions) {
  // Depth 0, negative depths and the largest int all switch the look-ahead off.
  if (lookahead_depth_ < 1 || lookahead_depth_ > 0x7ffffffe) return -1;
  if (upcoming_operations_.empty() || upcoming_gate_index_ >= upcoming_operations_.size()) return -1;
  // The search over the layout cost model runs only for a matrix-product
  // engine, the only caller of this chooser; none is part of this build.
  (void)bond_dimensions;
  return -1;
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
    // An unknown name leaves the type as it is. A new type drops the engines
    // of the old one: they no longer match what operations dispatch on, and
    // the next Initialize creates the engine of the new type.
    const auto type = SimulationTypeFromMethodName(value);
    if (type && *type != simulation_type_) {
      simulation_type_ = *type;
      DestroyEngines();
    }
    return;
  }

  // A value that fails its conversion or that an engine rejects is not
  // kept; the store goes back to what it held before the call.
  Configuration previous = settings_;
  try {
    if (!settings_.ValueEquals(key, value)) settings_.Set(key, value);
    if (key == "seed") {
      const uint64_t seed = ParseSeed(value);
      clone_counter_ = 0;
      rng_.seed(seed);
      ReseedEngines(seed);
      return;
    }
    ApplySettingToEngines(key);
  } catch (...) {
    settings_ = std::move(previous);
    throw;
  }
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

std::vector<bool> ZendraState::MeasureQubits(const QubitList& qubits) {
  std::vector<bool> outcomes(qubits.size());
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto& engine = RequireStatevector("ZendraState::Measure");
      NotificationPause pause(*this);
      for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = engine.Measure(qubits[i], qubits[i]) != 0;
      break;
    }
    case SimulationType::DensityMatrix: {
      auto& engine = RequireDensityMatrix("ZendraState::Measure");
      NotificationPause pause(*this);
      for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = engine.MeasureQubit(qubits[i]);
      break;
    }
    case SimulationType::Stabilizer: {
      auto& engine = RequireStabilizer("ZendraState::Measure");
      NotificationPause pause(*this);
      for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = engine.MeasureQubit(qubits[i]);
      break;
    }
    default:
      ThrowEngineUnavailable("ZendraState::Measure");
  }
  return outcomes;
}

size_t ZendraState::Measure(const QubitList& qubits) {
  CheckQubits(qubits);
  if (qubits.size() > 64) WarnWideOutcome();
  const uint64_t outcome = PackBools(MeasureQubits(qubits));
  NotifyObservers(qubits);
  return outcome;
}

std::vector<bool> ZendraState::MeasureMany(const QubitList& qubits) {
  CheckQubits(qubits);
  std::vector<bool> outcomes = MeasureQubits(qubits);
  NotifyObservers(qubits);
  return outcomes;
}

void ZendraState::ApplyReset(const QubitList& qubits) {
  CheckQubits(qubits);
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto& engine = RequireStatevector("ZendraState::ApplyReset");
      const Vrel::Gates::PauliXGate<> x;
      NotificationPause pause(*this);
      for (Types::qubit_t q : qubits)
        if (engine.Measure(q, q) != 0) engine.ApplyGate(x, q, 0, 0);
      break;
    }
    case SimulationType::DensityMatrix: {
      auto& engine = RequireDensityMatrix("ZendraState::ApplyReset");
      NotificationPause pause(*this);
      for (Types::qubit_t q : qubits) engine.ApplyReset(q);
      break;
    }
    case SimulationType::Stabilizer: {
      auto& engine = RequireStabilizer("ZendraState::ApplyReset");
      NotificationPause pause(*this);
      for (Types::qubit_t q : qubits)
        if (engine.MeasureQubit(q)) engine.ApplyX(q);
      break;
    }
    default:
      ThrowEngineUnavailable("ZendraState::ApplyReset");
  }
  NotifyObservers(qubits);
}

uint64_t ZendraState::MeasureNoCollapse() {
  if (num_qubits_ > 64)
    std::cerr << "Warning: The number of qubits to measure is larger than the number of bits in the Types::qubit_t "
                 "type, the outcome will be undefined"
              << std::endl;
  switch (simulation_type_) {
    case SimulationType::Statevector:
      return RequireStatevector("ZendraState::MeasureNoCollapse").MeasureNoCollapse();
    case SimulationType::DensityMatrix:
      return RequireDensityMatrix("ZendraState::MeasureNoCollapse").MeasureNoCollapse();
    case SimulationType::Stabilizer:
    case SimulationType::TensorNetwork:
      throw std::runtime_error(
          "ZendraState::MeasureNoCollapse: Invalid simulation type for measuring all the qubits without collapsing "
          "the state.");
    default:
      ThrowEngineUnavailable("ZendraState::MeasureNoCollapse");
  }
}

std::vector<bool> ZendraState::MeasureNoCollapseMany() {
  uint64_t index = 0;
  switch (simulation_type_) {
    case SimulationType::Statevector:
      index = RequireStatevector("ZendraState::MeasureNoCollapseMany").MeasureNoCollapse();
      break;
    case SimulationType::DensityMatrix:
      index = RequireDensityMatrix("ZendraState::MeasureNoCollapseMany").MeasureNoCollapse();
      break;
    case SimulationType::Stabilizer:
    case SimulationType::TensorNetwork:
      throw std::runtime_error(
          "ZendraState::MeasureNoCollapseMany: Invalid simulation type for measuring all the qubits without "
          "collapsing the state.");
    default:
      ThrowEngineUnavailable("ZendraState::MeasureNoCollapseMany");
  }
  std::vector<bool> bits(num_qubits_);
  for (size_t i = 0; i < num_qubits_; ++i) bits[i] = (index >> (i % 64)) & 1u;
  return bits;
}

// ----------------------------------------------------------------- sampling

template <class Outcome, class Pack, class PackBools>
std::unordered_map<Outcome, size_t> ZendraState::SampleShots(const QubitList& qubits, size_t shots, Pack pack,
                                                             PackBools packBools) {
  std::unordered_map<Outcome, size_t> counts;
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto& engine = RequireStatevector("ZendraState::SampleCounts");
      NotificationPause pause(*this);
      if (shots == 1) {
        ++counts[pack(engine.MeasureNoCollapse())];
      } else {
        // One alias table, then one draw of the adapter's generator per shot.
        // Shots are tallied by raw basis index and packed once per distinct
        // outcome: packing (and, for unpacked outcomes, hashing a bit
        // vector) per shot would cost more than the draw itself.
        const Vrel::AliasSampler<uint64_t> sampler(EngineAccess::Amplitudes(engine));
        std::unordered_map<uint64_t, size_t> raw;
        for (size_t shot = 0; shot < shots; ++shot) ++raw[sampler.Sample(1.0 - Draw())];
        for (const auto& [index, count] : raw) counts[pack(index)] += count;
      }
      break;
    }
    case SimulationType::DensityMatrix: {
      auto& engine = RequireDensityMatrix("ZendraState::SampleCounts");
      NotificationPause pause(*this);
      std::unordered_map<uint64_t, size_t> raw;
      for (size_t shot = 0; shot < shots; ++shot) ++raw[engine.MeasureNoCollapse()];
      for (const auto& [index, count] : raw) counts[pack(index)] += count;
      break;
    }
    case SimulationType::Stabilizer: {
      // Sampling works on a copy of the tableau, so the engine's rows and the
      // caller's saved state stay untouched; the copy draws from the engine's
      // own stream, which then continues where the copy left it.
      //
      // Measuring the list in order, the outcome vector is an affine function
      // over GF(2) of the r random outcomes, and which measurements are random
      // does not depend on earlier outcomes. So r + 1 passes (all random
      // outcomes 0, then each one alone set to 1) give the base outcome and r
      // flip vectors, and each shot is the base XOR the flips of r fair coin
      // draws. That replaces a tableau copy and a full measurement per shot
      // by r words-wide XORs; with fewer shots than r + 1 the shots are
      // measured one by one on the copy instead.
      auto& engine = RequireStabilizer("ZendraState::SampleCounts");
      NotificationPause pause(*this);
      auto work = EngineAccess::CloneWithGenerator(engine);
      work->SaveState();
      const size_t m = qubits.size();
      std::vector<bool> outcomes(m);
      auto notifyShot = [&] {
        // One notification per shot, as a measurement of the list gives.
        SetNotifyObservers(true);
        NotifyObservers(qubits);
        SetNotifyObservers(false);
      };
      // Reference pass: every random outcome forced to 0.
      size_t r = 0;
      for (size_t i = 0; i < m; ++i) {
        bool random = false;
        outcomes[i] = work->MeasureQubitForced(qubits[i], false, random);
        if (random) ++r;
      }
      if (shots <= r + 1) {
        for (size_t shot = 0; shot < shots; ++shot) {
          work->RestoreState();
          for (size_t i = 0; i < m; ++i) outcomes[i] = work->MeasureQubit(qubits[i]);
          ++counts[packBools(outcomes)];
          notifyShot();
        }
      } else {
        const size_t words = (m + 63) / 64;
        std::vector<uint64_t> base(words, 0), flips(r * words, 0), shotBits(words);
        for (size_t i = 0; i < m; ++i)
          if (outcomes[i]) base[i / 64] |= uint64_t{1} << (i % 64);
        for (size_t k = 0; k < r; ++k) {
          work->RestoreState();
          size_t seen = 0;
          uint64_t* flip = flips.data() + k * words;
          for (size_t i = 0; i < m; ++i) {
            bool random = false;
            const bool bit = work->MeasureQubitForced(qubits[i], seen == k, random);
            if (random) ++seen;
            if (bit != (((base[i / 64] >> (i % 64)) & 1U) != 0)) flip[i / 64] |= uint64_t{1} << (i % 64);
          }
        }
        for (size_t shot = 0; shot < shots; ++shot) {
          std::copy(base.begin(), base.end(), shotBits.begin());
          for (size_t k = 0; k < r; ++k) {
            // One 64-bit draw per random outcome: its upper 53 bits as a
            // uniform double in [0, 1), outcome 1 below one half, as a
            // measurement draws it.
            const double u = static_cast<double>(work->rng_() >> 11) * 0x1.0p-53;
            if (u < 0.5) {
              const uint64_t* flip = flips.data() + k * words;
              for (size_t w = 0; w < words; ++w) shotBits[w] ^= flip[w];
            }
          }
          for (size_t i = 0; i < m; ++i) outcomes[i] = ((shotBits[i / 64] >> (i % 64)) & 1U) != 0;
          ++counts[packBools(outcomes)];
          notifyShot();
        }
      }
      EngineAccess::TakeGenerator(engine, *work);
      break;
    }
    default:
      ThrowEngineUnavailable("ZendraState::SampleCounts");
  }
  NotifyObservers(qubits);
  return counts;
}

IState::Counts ZendraState::SampleCounts(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) return {};
  CheckQubits(qubits);
  if (qubits.size() > 64) WarnWideOutcome();
  return SampleShots<uint64_t>(
      qubits, shots, [&qubits](uint64_t index) { return PackIndexBits(qubits, index); },
      [](const std::vector<bool>& bits) { return PackBools(bits); });
}

IState::CountsMany ZendraState::SampleCountsMany(const QubitList& qubits, size_t shots) {
  if (qubits.empty() || shots == 0) return {};
  CheckQubits(qubits);
  return SampleShots<std::vector<bool>>(
      qubits, shots, [&qubits](uint64_t index) { return IndexBitsMany(qubits, index); },
      [](const std::vector<bool>& bits) { return bits; });
}

// ------------------------------------------------------------------ queries

double ZendraState::Probability(uint64_t basis_index) {
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      const auto& amplitudes = EngineAccess::Amplitudes(RequireStatevector("ZendraState::Probability"));
      if (basis_index >= static_cast<uint64_t>(amplitudes.size())) return 0.0;
      return std::norm(amplitudes(static_cast<Eigen::Index>(basis_index)));
    }
    case SimulationType::DensityMatrix: {
      const auto& rho = EngineAccess::Rho(RequireDensityMatrix("ZendraState::Probability"));
      if (basis_index >= static_cast<uint64_t>(rho.rows())) return 0.0;
      const auto i = static_cast<Eigen::Index>(basis_index);
      return rho(i, i).real();
    }
    case SimulationType::Stabilizer:
      return RequireStabilizer("ZendraState::Probability").Probability(basis_index);
    default:
      ThrowEngineUnavailable("ZendraState::Probability");
  }
}

std::complex<double> ZendraState::Amplitude(uint64_t basis_index) {
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      const auto& amplitudes = EngineAccess::Amplitudes(RequireStatevector("ZendraState::Amplitude"));
      if (basis_index >= static_cast<uint64_t>(amplitudes.size())) return 0.0;
      return amplitudes(static_cast<Eigen::Index>(basis_index));
    }
    case SimulationType::Stabilizer:
    case SimulationType::PauliPropagator:
      throw std::runtime_error(
          "ZendraState::Amplitude: Invalid simulation type for obtaining the amplitude of the specified outcome.");
    case SimulationType::TensorNetwork:
      throw std::runtime_error("ZendraState::Amplitude: Not supported for the tensor network simulator.");
    case SimulationType::ExtendedStabilizer:
      throw std::runtime_error(
          "ZendraState::Amplitude: Amplitudes are not exposed by the extended stabilizer simulator.");
    case SimulationType::DensityMatrix:
      throw std::runtime_error("ZendraState::Amplitude: Amplitudes are not defined for the density matrix simulator.");
    case SimulationType::MatrixProductOperator:
      throw std::runtime_error(
          "ZendraState::Amplitude: Amplitudes are not defined for the matrix product operator simulator.");
    default:
      ThrowEngineUnavailable("ZendraState::Amplitude");
  }
}

std::complex<double> ZendraState::ProjectOnZero() {
  if (simulation_type_ == SimulationType::MatrixProductState) ThrowEngineUnavailable("ZendraState::ProjectOnZero");
  return Amplitude(0);
}

std::vector<double> ZendraState::AllProbabilities() {
  switch (simulation_type_) {
    case SimulationType::Statevector: {
      const auto& amplitudes = EngineAccess::Amplitudes(RequireStatevector("ZendraState::AllProbabilities"));
      std::vector<double> result(static_cast<size_t>(amplitudes.size()));
      for (Eigen::Index i = 0; i < amplitudes.size(); ++i) result[static_cast<size_t>(i)] = std::norm(amplitudes(i));
      return result;
    }
    case SimulationType::DensityMatrix: {
      const auto& rho = EngineAccess::Rho(RequireDensityMatrix("ZendraState::AllProbabilities"));
      std::vector<double> result(static_cast<size_t>(rho.rows()));
      for (Eigen::Index i = 0; i < rho.rows(); ++i) result[static_cast<size_t>(i)] = rho(i, i).real();
      return result;
    }
    case SimulationType::Stabilizer:
      return RequireStabilizer("ZendraState::AllProbabilities").AllProbabilities();
    case SimulationType::TensorNetwork:
      throw std::runtime_error("ZendraState::AllProbabilities: Invalid simulation type for obtaining probabilities.");
    default:
      ThrowEngineUnavailable("ZendraState::AllProbabilities");
  }
}

std::vector<double> ZendraState::Probabilities(const std::vector<uint64_t>& basis_indices) {
  switch (simulation_type_) {
    case SimulationType::Stabilizer:
      throw std::runtime_error("ZendraState::Probabilities: Invalid simulation type for obtaining probabilities.");
    case SimulationType::TensorNetwork:
      throw std::runtime_error("ZendraState::Probabilities: Not implemented yet for the tensor network simulator.");
    default:
      break;
  }
  std::vector<double> result;
  result.reserve(basis_indices.size());
  for (uint64_t index : basis_indices) result.push_back(Probability(index));
  return result;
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

  switch (simulation_type_) {
    case SimulationType::Statevector: {
      auto& engine = RequireStatevector("ZendraState::ExpectationValue");
      static const auto x = std::make_shared<Vrel::Gates::PauliXGate<>>();
      static const auto y = std::make_shared<Vrel::Gates::PauliYGate<>>();
      static const auto z = std::make_shared<Vrel::Gates::PauliZGate<>>();
      std::vector<Vrel::Gates::AppliedGate<>> operations;
      for (size_t q = 0; q < pauli.size(); ++q) {
        switch (pauli[q]) {
          case 'X':
          case 'x':
            operations.emplace_back(x->GetRawOperatorMatrix(), q);
            break;
          case 'Y':
          case 'y':
            operations.emplace_back(y->GetRawOperatorMatrix(), q);
            break;
          case 'Z':
          case 'z':
            operations.emplace_back(z->GetRawOperatorMatrix(), q);
            break;
          default:
            break;
        }
      }
      if (operations.empty()) return 1.0;
      return engine.ExpectationValue(operations).real();
    }
    case SimulationType::DensityMatrix: {
      auto& engine = RequireDensityMatrix("ZendraState::ExpectationValue");
      pauli.resize(num_qubits_, 'I');
      return engine.ExpectationValue(pauli).real();
    }
    case SimulationType::Stabilizer:
      return RequireStabilizer("ZendraState::ExpectationValue").ExpectationValue(pauli);
    default:
      ThrowEngineUnavailable("ZendraState::ExpectationValue");
  }
}

// ------------------------------------------------ mixed-state diagnostics

const ZendraState::DensityMatrixEngine& ZendraState::MixedState(const char* operation,
                                                                const char* missing_message) const {
  // The engine of the current type answers, never one left from another.
  if (simulation_type_ == SimulationType::DensityMatrix && density_matrix_) return *density_matrix_;
  if (simulation_type_ == SimulationType::MatrixProductOperator) ThrowEngineUnavailable(operation);
  throw std::runtime_error(missing_message);
}

bool ZendraState::SupportsQuantumChannels() const {
  return simulation_type_ == SimulationType::DensityMatrix || simulation_type_ == SimulationType::MatrixProductOperator;
}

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

  const Types::qubit_t q0 = qubits[0];
  const Types::qubit_t q1 = qubits.size() > 1 ? qubits[1] : 0;
  if (simulation_type_ == SimulationType::DensityMatrix) {
    if (!density_matrix_) throw std::runtime_error("Zendra density-matrix state is not initialized");
    density_matrix_->ApplyChannel(channel.kraus_operators, q0, q1);
  } else {
    ThrowEngineUnavailable("ZendraState::ApplyQuantumChannel");
  }
  NotifyObservers(qubits);
}

std::complex<double> ZendraState::DensityMatrixTrace() const {
  const auto& rho = EngineAccess::Rho(MixedState("ZendraState::DensityMatrixTrace", kMixedStateMessage));
  std::complex<double> trace = 0.0;
  const Eigen::Index n = std::min(rho.rows(), rho.cols());
  for (Eigen::Index i = 0; i < n; ++i) trace += rho(i, i);
  return trace;
}

double ZendraState::DensityMatrixPurity() const {
  const auto& rho = EngineAccess::Rho(MixedState("ZendraState::DensityMatrixPurity", kMixedStateMessage));
  return rho.size() == 0 ? 0.0 : rho.squaredNorm();
}

double ZendraState::DensityMatrixTraceOfSquare() const {
  const auto& rho = EngineAccess::Rho(MixedState("ZendraState::DensityMatrixTraceOfSquare", kMixedStateMessage));
  if (rho.size() == 0 || rho.rows() != rho.cols()) return 0.0;
  // Tr(rho^2) = sum_ik rho_ik rho_ki, without forming the product.
  std::complex<double> sum = 0.0;
  for (Eigen::Index k = 0; k < rho.cols(); ++k)
    for (Eigen::Index i = 0; i < rho.rows(); ++i) sum += rho(i, k) * rho(k, i);
  return sum.real();
}

std::complex<double> ZendraState::DensityMatrixOverlap(const IState& other) const {
  const auto* zendra = dynamic_cast<const ZendraState*>(&other);
  if (zendra == nullptr) throw std::invalid_argument("Density-matrix overlap requires matching Zendra backends");
  if (simulation_type_ == SimulationType::DensityMatrix && density_matrix_ &&
      zendra->simulation_type_ == SimulationType::DensityMatrix && zendra->density_matrix_)
    return density_matrix_->Overlap(*zendra->density_matrix_);
  if (simulation_type_ == SimulationType::MatrixProductOperator &&
      zendra->simulation_type_ == SimulationType::MatrixProductOperator)
    ThrowEngineUnavailable("ZendraState::DensityMatrixOverlap");
  throw std::invalid_argument("Density-matrix overlap requires two density matrices or two MPOs");
}

double ZendraState::DensityMatrixHermiticityResidual() const {
  const auto& rho = EngineAccess::Rho(MixedState("ZendraState::DensityMatrixHermiticityResidual", kMixedStateMessage));
  if (rho.size() == 0 || rho.rows() != rho.cols()) return 0.0;
  return (rho - rho.adjoint()).norm();
}

bool ZendraState::IsDensityMatrixHermitian(double tolerance) const {
  return MixedState("ZendraState::IsDensityMatrixHermitian", kMixedStateMessage).IsHermitian(tolerance);
}

IState::Matrix ZendraState::PartialTrace(const QubitList& qubits) const {
  return MixedState("ZendraState::PartialTrace", "Partial trace requires density_matrix or matrix_product_operator")
      .PartialTrace(qubits);
}

double ZendraState::FidelityWithStatevector(const ComplexVector& state) const {
  const auto& engine = MixedState("ZendraState::FidelityWithStatevector",
                                  "Mixed-state fidelity requires density_matrix or matrix_product_operator");
  const Eigen::Map<const Eigen::VectorXcd> psi(state.data(), static_cast<Eigen::Index>(state.size()));
  return engine.FidelityWithStatevector(Eigen::VectorXcd(psi));
}

void ZendraState::RestoreDensityMatrixTrace() {
  if (simulation_type_ == SimulationType::MatrixProductOperator)
    ThrowEngineUnavailable("ZendraState::RestoreDensityMatrixTrace");
  throw std::runtime_error("Trace restoration is only available for Zendra MPO");
}

void ZendraState::HermitizeDensityMatrix() {
  if (simulation_type_ == SimulationType::MatrixProductOperator)
    ThrowEngineUnavailable("ZendraState::HermitizeDensityMatrix");
  throw std::runtime_error("Hermitization is only available for Zendra MPO");
}

void ZendraState::TrimMPO() {
  if (simulation_type_ == SimulationType::MatrixProductOperator) ThrowEngineUnavailable("ZendraState::TrimMPO");
  throw std::runtime_error("Zendra MPO is not initialized");
}

void ZendraState::RecanonicalizeMPO() {
  if (simulation_type_ == SimulationType::MatrixProductOperator)
    ThrowEngineUnavailable("ZendraState::RecanonicalizeMPO");
  throw std::runtime_error("Zendra MPO is not initialized");
}

}  // namespace Simulators::Private
