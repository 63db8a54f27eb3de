/*
 * Adapts a matrix product operator engine to the ZendraEngine interface: Create builds the engine
 * and installs hooks that report bond dimensions and, once the layout calls for it, pick where
 * qubits meet. Setting keys under either the matrix_product_operator_ or the matrix_product_state_
 * prefix are turned into engine setters. Qubit lists become int64 sets for the engine, and its
 * per-qubit results are mapped back in list order or packed into basis indices below qubit 64.
 * Mixed-state diagnostics and MPO maintenance go through Mixed, which throws the caller's message
 * when there is no engine.
 */
#include "simulators/private/zendra_mpo_engine.h"

#include <set>
#include <stdexcept>
#include <string>

namespace Simulators::Private {

namespace {

constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

// The set drops duplicates and orders the qubits ascending.
std::set<int64_t> AsSet(const ZendraEngine::QubitList& qubits) {
  std::set<int64_t> set;
  for (Types::qubit_t q : qubits) set.insert(static_cast<int64_t>(q));
  return set;
}

}  // namespace

void ZendraMpoEngine::InstallHooks(Engine& engine, bool with_chooser) {
  // The bond observer is always installed; the meeting-bond chooser only when with_chooser is set.
  engine.SetBondObserver([this](const std::vector<int64_t>& bonds) { ReportBondDimensions(bonds); });
  if (with_chooser)
    engine.SetMeetingBondChooser([this](const std::vector<int64_t>& bonds) { return ChooseMeetingBond(bonds); });
}

void ZendraMpoEngine::Create(size_t num_qubits) {
  auto engine = std::make_unique<Engine>(num_qubits, 0);
  // The setting can only turn optimized swapping off; otherwise the engine keeps its own default.
  if (!OptimizedSwapping()) engine->SetOptimizedSwapping(false);
  InstallHooks(*engine, false);
  engine_ = std::move(engine);
  // A fresh register starts the recorded maximum bond dimension at 1, and Reset restores that
  // value.
  SetMaxBondDimensionReached(1);
}

void ZendraMpoEngine::Reset() {
  if (!engine_) return;
  engine_->Clear();
  SetMaxBondDimensionReached(1);
}

void ZendraMpoEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Reseed(seed);
}

void ZendraMpoEngine::CopyInto(ZendraEngine& copy) const {
  if (!engine_) return;
  auto& target = static_cast<ZendraMpoEngine&>(copy);
  // The engine's clone comes without hooks: the copy reports to, and asks,
  // its own adapter only.
  auto engine = engine_->Clone();
  // The copy gets the chooser as well, unlike an engine from Create, which gets it only through
  // FollowUpcomingGates.
  target.InstallHooks(*engine, true);
  target.engine_ = std::move(engine);
}

void ZendraMpoEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraMpoEngine::RestoreState() {
  auto& engine = Require(engine_, "ZendraState::RestoreState");
  // Restoring copies the engine's saved state back in through SetState.
  engine.SetState(engine.GetSavedState());
}

void ZendraMpoEngine::ApplySetting(const std::string& key) {
  if (!engine_) return;
  const Configuration& settings = Settings();
  // Both prefixes name the same engine setting, so either key works.
  const auto is = [&key](const char* suffix) {
    return key == std::string("matrix_product_operator_") + suffix ||
           key == std::string("matrix_product_state_") + suffix;
  };
  if (is("max_bond_dimension")) {
    engine_->SetMaxBondDimension(settings.GetInt(key));
  } else if (is("truncation_threshold")) {
    // 0, negative and NaN values leave the engine as it is.
    const double threshold = settings.GetDouble(key);
    if (threshold > 0) engine_->SetSingularValueThreshold(threshold);
  } else if (is("truncation_mode")) {
    const std::string mode = settings.Get(key);
    // Values other than these two leave the truncation mode unchanged.
    if (mode == "relative_max") engine_->SetTruncationMode(0);
    if (mode == "discarded_weight") engine_->SetTruncationMode(1);
  } else if (key == "matrix_product_operator_kraus_completeness_check") {
    const std::string mode = settings.Get(key);
    if (mode == "ignore") engine_->SetKrausCompletenessCheckMode(0);
    if (mode == "warn") engine_->SetKrausCompletenessCheckMode(1);
    if (mode == "strict") engine_->SetKrausCompletenessCheckMode(2);
  } else if (key == "matrix_product_operator_restore_trace_after_truncation") {
    const std::string value = settings.Get(key);
    // Only "1" or "true" enable this; any other value turns it off.
    engine_->SetRestoreTraceAfterTruncation(value == "1" || value == "true");
  } else if (key == "matrix_product_operator_hermitize_after_truncation") {
    const std::string value = settings.Get(key);
    engine_->SetHermitizeAfterTruncation(value == "1" || value == "true");
  } else if (Configuration::GetUseGesvdBaseKey(key) == "matrix_product_operator_use_gesvd") {
    // Only one flag of the family is stored true at a time; the flags
    // without a solver of their own here keep the automatic choice.
    using Vrel::TensorNetworks::SvdAlgorithm;
    SvdAlgorithm algorithm = SvdAlgorithm::Automatic;
    // The gesvdj flag is read last, so if both flags were true, Jacobi would be chosen.
    if (settings.Get("matrix_product_operator_use_gesvd") == "true") algorithm = SvdAlgorithm::DivideAndConquer;
    if (settings.Get("matrix_product_operator_use_gesvdj") == "true") algorithm = SvdAlgorithm::Jacobi;
    engine_->SetSvdAlgorithm(algorithm);
  }
}

bool ZendraMpoEngine::LoadBasisState(uint64_t bits) {
  // An index past the register is refused by the engine ("Basis state has
  // more bits than the MPO register").
  Require(engine_, "ZendraState::InitializeToBasisState").InitializeToBasisState(bits);
  // Always true: a refused index throws instead of returning false.
  return true;
}

void ZendraMpoEngine::LoadMixture(const std::vector<std::pair<uint64_t, double>>& mixture) {
  Require(engine_, "ZendraState::InitializeToMixtureOfBasisStates").InitializeToMixtureOfBasisStates(mixture);
}

void ZendraMpoEngine::LoadMixture(const std::vector<std::pair<std::vector<bool>, double>>& mixture) {
  Require(engine_, "ZendraState::InitializeToMixtureOfBasisStates").InitializeToMixtureOfBasisStates(mixture);
}

void ZendraMpoEngine::ApplyGate(const GateCall& call) {
  auto& engine = Require(engine_, call.operation);
  engine.ApplyGate(call.gate, static_cast<int64_t>(call.EngineQubit(0)), static_cast<int64_t>(call.EngineQubit(1)));
}

std::vector<bool> ZendraMpoEngine::Measure(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::Measure");
  // The engine measures each distinct qubit once; .at throws if a listed qubit is absent from its
  // result.
  const auto outcomes = engine.Measure(AsSet(qubits));
  std::vector<bool> result(qubits.size());
  // A repeated qubit in the list receives the same outcome at every place it appears.
  for (size_t i = 0; i < qubits.size(); ++i) result[i] = outcomes.at(static_cast<int64_t>(qubits[i]));
  return result;
}

void ZendraMpoEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::ApplyReset");
  for (Types::qubit_t q : qubits) engine.ApplyReset(static_cast<int64_t>(q));
}

uint64_t ZendraMpoEngine::MeasureNoCollapse(const char* operation) {
  const auto outcomes = Require(engine_, operation).MeasureNoCollapse();
  uint64_t index = 0;
  for (const auto& [qubit, bit] : outcomes)
    if (bit && qubit < 64) index |= uint64_t{1} << qubit;
  return index;
}

std::vector<bool> ZendraMpoEngine::MeasureNoCollapseMany(size_t num_qubits) {
  const auto outcomes = Require(engine_, "ZendraState::MeasureNoCollapseMany").MeasureNoCollapse();
  std::vector<bool> bits(num_qubits, false);
  for (const auto& [qubit, bit] : outcomes)
    if (qubit >= 0 && static_cast<size_t>(qubit) < num_qubits) bits[qubit] = bit;
  return bits;
}

void ZendraMpoEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  auto& engine = Require(engine_, "ZendraState::SampleCounts");
  const std::set<int64_t> distinct = AsSet(qubits);
  // Outcomes of qubits below 64 travel as one basis index; wider registers
  // hand each shot's outcomes over in list order.
  const bool packed = *distinct.rbegin() < 64;
  std::unordered_map<uint64_t, size_t> raw;
  std::vector<bool> outcome(qubits.size());
  for (size_t shot = 0; shot < shots; ++shot) {
    // Each shot draws again without collapsing, so shots are independent draws from one state.
    const auto drawn = engine.MeasureQubitsNoCollapse(distinct);
    if (packed) {
      uint64_t index = 0;
      for (const auto& [qubit, bit] : drawn)
        if (bit) index |= uint64_t{1} << qubit;
      // Shots are counted per index, and the tally hears of them once the loop ends.
      ++raw[index];
    } else {
      for (size_t i = 0; i < qubits.size(); ++i) outcome[i] = drawn.at(static_cast<int64_t>(qubits[i]));
      tally.AddMeasuredShot(outcome);
    }
  }
  for (const auto& [index, count] : raw) tally.AddIndex(index, count);
}

double ZendraMpoEngine::Probability(uint64_t basis_index) {
  return Require(engine_, "ZendraState::Probability").GetBasisStateProbability(basis_index);
}

std::complex<double> ZendraMpoEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  throw std::runtime_error(
      "ZendraState::Amplitude: Amplitudes are not defined for the matrix product operator simulator.");
}

std::vector<double> ZendraMpoEngine::AllProbabilities() {
  auto& engine = Require(engine_, "ZendraState::AllProbabilities");
  const size_t n = engine.GetNumberOfQubits();
  // The result holds 2^n entries, so n must stay below 64.
  if (n > 63) throw std::runtime_error("ZendraState: Too many qubits for enumerating basis states.");
  std::vector<double> result(size_t{1} << n);
  // One engine query per basis state: 2^n calls in all.
  for (uint64_t i = 0; i < result.size(); ++i) result[i] = engine.GetBasisStateProbability(i);
  return result;
}

double ZendraMpoEngine::ExpectationValue(const std::string& pauli) {
  auto& engine = Require(engine_, "ZendraState::ExpectationValue");
  std::string padded = pauli;
  padded.resize(NumberOfQubits(), 'I');
  // Only the real part of the engine's value is returned.
  return engine.ExpectationValue(padded).real();
}

// ------------------------------------------- mixed states and channels

ZendraMpoEngine::Engine& ZendraMpoEngine::Mixed(const char* missing_message) const {
  if (!engine_) throw std::runtime_error(missing_message);
  return *engine_;
}

void ZendraMpoEngine::ApplyQuantumChannel(const Circuits::QuantumChannel& channel, Types::qubit_t q0,
                                          Types::qubit_t q1) {
  // Channels carry their own message, distinct from the diagnostics' kMixedStateMessage.
  Mixed("Zendra MPO state is not initialized")
      .ApplyKrausChannel(channel.kraus_operators, static_cast<int64_t>(q0), static_cast<int64_t>(q1));
}

std::complex<double> ZendraMpoEngine::DensityMatrixTrace() const { return Mixed(kMixedStateMessage).Trace(); }

double ZendraMpoEngine::DensityMatrixPurity() const { return Mixed(kMixedStateMessage).Purity(); }

double ZendraMpoEngine::DensityMatrixTraceOfSquare() const { return Mixed(kMixedStateMessage).TraceOfSquare().real(); }

std::complex<double> ZendraMpoEngine::DensityMatrixOverlap(const ZendraEngine& other) const {
  const auto* mpo = dynamic_cast<const ZendraMpoEngine*>(&other);
  // The engine's Overlap is used only when both sides hold MPO engines; any other pairing goes to
  // the base class.
  if (engine_ && mpo != nullptr && mpo->engine_) return engine_->Overlap(*mpo->engine_);
  return ZendraEngine::DensityMatrixOverlap(other);
}

double ZendraMpoEngine::DensityMatrixHermiticityResidual() const {
  return Mixed(kMixedStateMessage).HermiticityResidual();
}

bool ZendraMpoEngine::IsDensityMatrixHermitian(double tolerance) const {
  return Mixed(kMixedStateMessage).IsHermitian(tolerance);
}

ZendraEngine::Matrix ZendraMpoEngine::PartialTrace(const QubitList& qubits) const {
  auto& engine = Mixed("Partial trace requires density_matrix or matrix_product_operator");
  std::vector<int64_t> kept;
  kept.reserve(qubits.size());
  for (Types::qubit_t q : qubits)
    kept.push_back(q > static_cast<Types::qubit_t>(INT64_MAX) ? -1 : static_cast<int64_t>(q));
  return engine.PartialTrace(kept);
}

double ZendraMpoEngine::FidelityWithStatevector(const ComplexVector& state) const {
  auto& engine = Mixed("Mixed-state fidelity requires density_matrix or matrix_product_operator");
  const Eigen::Map<const Eigen::VectorXcd> psi(state.data(), static_cast<Eigen::Index>(state.size()));
  // The map reads state without copying; the VectorXcd built from it is the copy the engine
  // receives.
  return engine.FidelityWithStatevector(Eigen::VectorXcd(psi));
}

void ZendraMpoEngine::RestoreDensityMatrixTrace() {
  Mixed("Trace restoration is only available for Zendra MPO").RestoreTrace();
}

void ZendraMpoEngine::HermitizeDensityMatrix() { Mixed("Hermitization is only available for Zendra MPO").Hermitize(); }

void ZendraMpoEngine::TrimMPO() { Mixed("Zendra MPO is not initialized").Trim(); }

void ZendraMpoEngine::RecanonicalizeMPO() { Mixed("Zendra MPO is not initialized").Recanonicalize(); }

// ------------------------------------------------------ layout hooks

bool ZendraMpoEngine::FollowUpcomingGates() {
  if (!engine_) return false;
  // Installs the chooser on the live engine; returns false when there is no engine.
  InstallHooks(*engine_, true);
  return true;
}

void ZendraMpoEngine::SetInitialQubitMap(const std::vector<uint64_t>& qubit_to_site) {
  if (!engine_) return;
  std::vector<int64_t> map;
  map.reserve(qubit_to_site.size());
  // Sites above INT64_MAX become -1, as in PartialTrace.
  for (uint64_t s : qubit_to_site) map.push_back(s > static_cast<uint64_t>(INT64_MAX) ? -1 : static_cast<int64_t>(s));
  engine_->SetInitialQubitMap(map);
}

std::string ZendraMpoEngine::MaxBondDimensionKey() const {
  // The MPO-specific key is used only when it is present in the settings map; otherwise the base
  // class picks the key.
  if (Settings().GetMap().count("matrix_product_operator_max_bond_dimension"))
    return "matrix_product_operator_max_bond_dimension";
  return ZendraEngine::MaxBondDimensionKey();
}

}  // namespace Simulators::Private
