/*
 * Gives the default behaviour of every engine slot. Almost every operation throws
 * std::runtime_error with the caller's operation name and the method name that GetMethodName
 * returns for the slot's type, so a derived slot overrides only what its engine can do. A few
 * defaults are built on other virtual calls: MeasureNoCollapseMany unpacks one MeasureNoCollapse
 * index, and Probabilities calls Probability once per index, so an override of the single call
 * also serves the batch form. The last part of the file reads the adapter's settings, generator,
 * observers and layout state through the host pointer, which must outlive the slot.
 */
#include "simulators/private/zendra_engine.h"

#include <stdexcept>

#include "simulators/private/zendra_state.h"
#include "utils/bit_words.h"
#include "vrel/qubit_register_calculator.h"

namespace Simulators::Private {

namespace {

// Shared refusal text for the trace, purity and Hermiticity diagnostics; the overlap, partial
// trace and fidelity refusals each have their own text.
constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

}  // namespace

// Static, so the adapter can refuse for a simulation type without first making a slot of that
// type.
void ZendraEngine::ThrowUnavailable(const char* operation, SimulationType type) {
  throw std::runtime_error(std::string(operation) + ": the " + GetMethodName(type) +
                           " engine is not available in this build");
}

// Differs from ThrowUnavailable: the engine exists in this build, but the slot holds no engine yet
// because Create has not run or Destroy dropped it.
void ZendraEngine::ThrowNotInitialized(const char* operation) const {
  throw std::runtime_error(std::string(operation) + ": the " + GetMethodName(type_) + " engine is not initialized");
}

// ------------------------------------------------------------ lifecycle

void ZendraEngine::Create(size_t num_qubits) {
  (void)num_qubits;
  // The default never builds an engine, so HasEngine stays false for a type that has no engine in
  // this build.
  ThrowUnavailable("ZendraState::Initialize");
}

void ZendraEngine::SaveState() { ThrowUnavailable("ZendraState::SaveState"); }

void ZendraEngine::RestoreState() { ThrowUnavailable("ZendraState::RestoreState"); }

// ------------------------------------------------------- initial states

void ZendraEngine::LoadAmplitudes(Amplitudes&& amplitudes) {
  (void)amplitudes;
  // Both overloads use the same text, which carries the adapter's InitializeState prefix and not
  // the slot's method name.
  throw std::runtime_error("ZendraState::InitializeState: Invalid simulation type for initializing the state.");
}

void ZendraEngine::LoadAmplitudes(const ComplexVector& amplitudes) {
  (void)amplitudes;
  throw std::runtime_error("ZendraState::InitializeState: Invalid simulation type for initializing the state.");
}

void ZendraEngine::LoadMixture(const std::vector<std::pair<uint64_t, double>>& mixture) {
  (void)mixture;
  throw std::runtime_error(
      "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
      "basis states.");
}

// The form with one bool per qubit refuses with the same text as the packed-integer form.
void ZendraEngine::LoadMixture(const std::vector<std::pair<std::vector<bool>, double>>& mixture) {
  (void)mixture;
  throw std::runtime_error(
      "ZendraState::InitializeToMixtureOfBasisStates: Invalid simulation type for initializing to a mixture of "
      "basis states.");
}

// ---------------------------------------------------------------- gates

void ZendraEngine::ApplyGate(const GateCall& call) { ThrowUnavailable(call.operation); }

// The density-matrix slot overrides this with a no-op, so for that type the generic gates go on to
// their matrix check.
void ZendraEngine::CheckGenericGate(const char* operation) const {
  throw std::runtime_error(std::string(operation) + ": Unsupported simulation type.");
}

// ---------------------------------------------------------- measurement

std::vector<bool> ZendraEngine::Measure(const QubitList& qubits) {
  (void)qubits;
  ThrowUnavailable("ZendraState::Measure");
}

void ZendraEngine::ApplyReset(const QubitList& qubits) {
  (void)qubits;
  ThrowUnavailable("ZendraState::ApplyReset");
}

// ThrowUnavailable is [[noreturn]], so this and the other non-void defaults may end without a
// return statement.
uint64_t ZendraEngine::MeasureNoCollapse(const char* operation) { ThrowUnavailable(operation); }

std::vector<bool> ZendraEngine::MeasureNoCollapseMany(size_t num_qubits) {
  // The operation name is fixed to the batch caller, so a refusal names MeasureNoCollapseMany. For
  // example, index 5 with 3 qubits gives {true, false, true}.
  const uint64_t index = MeasureNoCollapse("ZendraState::MeasureNoCollapseMany");
  std::vector<bool> bits(num_qubits);
  // Qubit i reads bit i mod 64 of the one index word.
  for (size_t i = 0; i < num_qubits; ++i) bits[i] = Utils::BitWords::Get(&index, Utils::BitWords::BitOf(i));
  return bits;
}

void ZendraEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  (void)qubits;
  (void)shots;
  (void)tally;
  ThrowUnavailable("ZendraState::SampleCounts");
}

// -------------------------------------------------------------- queries

double ZendraEngine::Probability(uint64_t basis_index) {
  (void)basis_index;
  ThrowUnavailable("ZendraState::Probability");
}

std::complex<double> ZendraEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  ThrowUnavailable("ZendraState::Amplitude");
}

std::vector<double> ZendraEngine::AllProbabilities() { ThrowUnavailable("ZendraState::AllProbabilities"); }

std::vector<double> ZendraEngine::Probabilities(const std::vector<uint64_t>& basis_indices) {
  std::vector<double> result;
  result.reserve(basis_indices.size());
  // An empty index list gives an empty result and never calls Probability, so even a slot that
  // refuses Probability returns without throwing here.
  for (uint64_t index : basis_indices) result.push_back(Probability(index));
  return result;
}

double ZendraEngine::ExpectationValue(const std::string& pauli) {
  (void)pauli;
  ThrowUnavailable("ZendraState::ExpectationValue");
}

// ------------------------------------------- mixed states and channels

void ZendraEngine::ApplyQuantumChannel(const Circuits::QuantumChannel& channel, Types::qubit_t q0, Types::qubit_t q1) {
  (void)channel;
  (void)q0;
  (void)q1;
  ThrowUnavailable("ZendraState::ApplyQuantumChannel");
}

std::complex<double> ZendraEngine::DensityMatrixTrace() const { throw std::runtime_error(kMixedStateMessage); }

double ZendraEngine::DensityMatrixPurity() const { throw std::runtime_error(kMixedStateMessage); }

double ZendraEngine::DensityMatrixTraceOfSquare() const { throw std::runtime_error(kMixedStateMessage); }

std::complex<double> ZendraEngine::DensityMatrixOverlap(const ZendraEngine& other) const {
  (void)other;
  // Throws std::invalid_argument and not std::runtime_error, because the refusal also depends on
  // the type of the other operand.
  throw std::invalid_argument("Density-matrix overlap requires two density matrices or two MPOs");
}

double ZendraEngine::DensityMatrixHermiticityResidual() const { throw std::runtime_error(kMixedStateMessage); }

bool ZendraEngine::IsDensityMatrixHermitian(double tolerance) const {
  (void)tolerance;
  throw std::runtime_error(kMixedStateMessage);
}

ZendraEngine::Matrix ZendraEngine::PartialTrace(const QubitList& qubits) const {
  (void)qubits;
  throw std::runtime_error("Partial trace requires density_matrix or matrix_product_operator");
}

double ZendraEngine::FidelityWithStatevector(const ComplexVector& state) const {
  (void)state;
  throw std::runtime_error("Mixed-state fidelity requires density_matrix or matrix_product_operator");
}

// The trace restoration, Hermitization, trim and recanonicalization defaults all refuse; only a
// slot that overrides them carries out the operation.
void ZendraEngine::RestoreDensityMatrixTrace() {
  throw std::runtime_error("Trace restoration is only available for Zendra MPO");
}

void ZendraEngine::HermitizeDensityMatrix() {
  throw std::runtime_error("Hermitization is only available for Zendra MPO");
}

void ZendraEngine::TrimMPO() { throw std::runtime_error("Zendra MPO is not initialized"); }

void ZendraEngine::RecanonicalizeMPO() { throw std::runtime_error("Zendra MPO is not initialized"); }

std::vector<Vrel::Gates::AppliedGate<>> ZendraEngine::PauliOperators(const std::string& pauli) {
  static const Vrel::Gates::PauliXGate<> x;
  static const Vrel::Gates::PauliYGate<> y;
  static const Vrel::Gates::PauliZGate<> z;
  std::vector<Vrel::Gates::AppliedGate<>> operations;
  for (size_t q = 0; q < pauli.size(); ++q) {
    switch (pauli[q]) {
      case 'X':
      case 'x':
        operations.emplace_back(x.GetRawOperatorMatrix(), q);
        break;
      case 'Y':
      case 'y':
        operations.emplace_back(y.GetRawOperatorMatrix(), q);
        break;
      case 'Z':
      case 'z':
        operations.emplace_back(z.GetRawOperatorMatrix(), q);
        break;
      default:
        break;
    }
  }
  return operations;
}

// ------------------------------------------------ what the adapter lends

const Configuration& ZendraEngine::Settings() const { return host_->settings_; }

size_t ZendraEngine::NumberOfQubits() const { return host_->num_qubits_; }

// When no seed was stored, this returns empty text.
std::string ZendraEngine::StoredSeed() const { return host_->settings_.Get("seed"); }

bool ZendraEngine::Multithreading() const { return host_->multithreading_; }

double ZendraEngine::Draw() { return host_->Draw(); }

// A draw in [0, 1) scaled by 2^53 gives an integer in [0, 2^53). For example, a draw of 0.5 gives
// 2^52. A seeded adapter therefore yields the same sampling seed in the same call order.
uint64_t ZendraEngine::SamplingSeed() { return static_cast<uint64_t>(host_->Draw() * 0x1.0p53); }

int ZendraEngine::SamplingThreads(size_t size) const {
  // UseParallel decides from the flag and the weight count whether to go parallel, and Threads
  // turns that decision into a team size.
  return Vrel::DenseLoopPolicy::Threads(Vrel::DenseLoopPolicy::UseParallel(host_->multithreading_, size), size);
}

// Goes through the adapter, so a notification paused there is not delivered.
void ZendraEngine::Notify(const QubitList& qubits) { host_->NotifyObservers(qubits); }

bool ZendraEngine::OptimizedSwapping() const { return host_->optimized_swapping_; }

const IState::Operations& ZendraEngine::UpcomingOperations() const { return host_->upcoming_operations_; }

size_t ZendraEngine::UpcomingGateIndex() const { return host_->upcoming_gate_index_; }

int64_t ZendraEngine::ChooseMeetingBond(const std::vector<int64_t>& bond_dimensions) {
  // The chooser sees only bond dimensions here; the overload below syncs the layout cost model
  // first.
  return host_->meeting_bond_chooser_(bond_dimensions);
}

int64_t ZendraEngine::ChooseMeetingBond(const std::vector<int64_t>& bond_dimensions,
                                        const std::vector<int64_t>& qubit_to_site) {
  // Syncing before the chooser runs keeps the cost model in step with the engine's current
  // qubit-to-site map, including moves that came from outside the chooser.
  host_->SyncLayoutCostModel(qubit_to_site);
  return host_->meeting_bond_chooser_(bond_dimensions);
}

void ZendraEngine::ReportBondDimensions(const std::vector<int64_t>& bond_dimensions) {
  // Passes the dimensions to the adapter's stored callback unchanged.
  host_->bond_report_callback_(bond_dimensions);
}

// Overwrites the stored value; it does not keep a running maximum.
void ZendraEngine::SetMaxBondDimensionReached(int64_t value) { host_->max_bond_dimension_reached_ = value; }

}  // namespace Simulators::Private
