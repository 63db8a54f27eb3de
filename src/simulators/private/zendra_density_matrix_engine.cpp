/*
 * Wraps a density-matrix engine, held in engine_, behind the ZendraEngine interface. Create builds
 * the engine. The lifecycle calls (Reset, Reseed, SetMultithreading, CopyInto) quietly do nothing
 * without one. State and query calls get it through Require, together with the name of the
 * operation. Probabilities, sampling and purity read the dense matrix from GetDensityMatrix, and
 * amplitudes are always refused. The mixed-state diagnostics go through MixedState, which throws
 * std::runtime_error with a message chosen by the caller when no engine exists.
 */
#include "simulators/private/zendra_density_matrix_engine.h"

#include <algorithm>
#include <stdexcept>

#include "vrel/block_sampler.h"

namespace Simulators::Private {

namespace {

constexpr const char* kMixedStateMessage = "Mixed-state diagnostics require density_matrix or matrix_product_operator";

}  // namespace

// Replaces any earlier engine with a new one sized for num_qubits.
void ZendraDensityMatrixEngine::Create(size_t num_qubits) { engine_ = std::make_unique<Engine>(num_qubits, 0u); }

void ZendraDensityMatrixEngine::Reset() {
  // Basis state 0 is |0...0><0...0|; with no engine nothing changes.
  if (engine_) engine_->SetBasisState(0);
}

void ZendraDensityMatrixEngine::Reseed(uint64_t seed) {
  if (engine_) engine_->Seed(seed);
}

// Returns the requested flag even when there is no engine to receive it.
bool ZendraDensityMatrixEngine::SetMultithreading(bool enable) {
  if (engine_) engine_->SetMultithreading(enable);
  return enable;
}

void ZendraDensityMatrixEngine::CopyInto(ZendraEngine& copy) const {
  // The copy must really be a ZendraDensityMatrixEngine, because the static_cast is not checked;
  // without an engine here, the copy's engine is left as it was.
  if (engine_) static_cast<ZendraDensityMatrixEngine&>(copy).engine_ = engine_->Clone();
}

void ZendraDensityMatrixEngine::SaveState() { Require(engine_, "ZendraState::SaveState").SaveState(); }

void ZendraDensityMatrixEngine::RestoreState() { Require(engine_, "ZendraState::RestoreState").RestoreState(); }

void ZendraDensityMatrixEngine::LoadAmplitudes(Amplitudes&& amplitudes) {
  Require(engine_, "ZendraState::InitializeState").SetStatevector(amplitudes);
}

void ZendraDensityMatrixEngine::LoadAmplitudes(const ComplexVector& amplitudes) {
  // The Map only views the caller's data; the VectorXcd built on the next line is the owned copy
  // that SetStatevector receives.
  const Eigen::Map<const Eigen::VectorXcd> view(amplitudes.data(), static_cast<Eigen::Index>(amplitudes.size()));
  Require(engine_, "ZendraState::InitializeState").SetStatevector(Eigen::VectorXcd(view));
}

bool ZendraDensityMatrixEngine::LoadBasisState(uint64_t bits) {
  // Once an engine exists the load always reports success.
  Require(engine_, "ZendraState::InitializeToBasisState").SetBasisState(bits);
  return true;
}

void ZendraDensityMatrixEngine::LoadMixture(const std::vector<std::pair<uint64_t, double>>& mixture) {
  Require(engine_, "ZendraState::InitializeToMixtureOfBasisStates").SetMixtureOfBasisStates(mixture);
}

void ZendraDensityMatrixEngine::ApplyGate(const GateCall& call) {
  // Without an engine, the call's own operation name goes to ThrowNotInitialized.
  if (!engine_) ThrowNotInitialized(call.operation);
  engine_.ApplyGate(call.gate, call.EngineQubit(0), call.EngineQubit(1), call.EngineQubit(2));
}

std::vector<bool> ZendraDensityMatrixEngine::Measure(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::Measure");
  std::vector<bool> outcomes(qubits.size());
  // Qubits are measured one after another in list order, and element i holds the outcome for
  // qubits[i].
  for (size_t i = 0; i < qubits.size(); ++i) outcomes[i] = engine.MeasureQubit(qubits[i]);
  return outcomes;
}

void ZendraDensityMatrixEngine::ApplyReset(const QubitList& qubits) {
  auto& engine = Require(engine_, "ZendraState::ApplyReset");
  for (Types::qubit_t q : qubits) engine.ApplyReset(q);
}

uint64_t ZendraDensityMatrixEngine::MeasureNoCollapse(const char* operation) {
  return Require(engine_, operation).MeasureNoCollapse();
}

void ZendraDensityMatrixEngine::Sample(const QubitList& qubits, size_t shots, ShotTally& tally) {
  (void)qubits;
  // The populations are the diagonal: sampled like a state vector's |a|^2,
  // with the checks of a measurement, instead of a full pass per shot.
  const auto& rho = Require(engine_, "ZendraState::SampleCounts").GetDensityMatrix();
  const size_t dimension = static_cast<size_t>(rho.rows());
  // The qubit list is ignored, so the tally receives whole basis indices; the sampler hands back
  // batches of (index, count) pairs and each pair is added.
  Vrel::BlockSampler::SamplePopulations(rho.data(), dimension, shots, SamplingSeed(), SamplingThreads(dimension),
                                        [&tally](const Vrel::IndexCount* drawn, size_t n) {
                                          for (size_t i = 0; i < n; ++i) tally.AddIndex(drawn[i].index, drawn[i].count);
                                        });
}

double ZendraDensityMatrixEngine::Probability(uint64_t basis_index) {
  const auto& rho = Require(engine_, "ZendraState::Probability").GetDensityMatrix();
  // An index past the dimension has probability 0; with 2 qubits rows() is 4, so index 4 gives
  // 0.0.
  if (basis_index >= static_cast<uint64_t>(rho.rows())) return 0.0;
  const auto i = static_cast<Eigen::Index>(basis_index);
  return rho(i, i).real();
}

std::complex<double> ZendraDensityMatrixEngine::Amplitude(uint64_t basis_index) {
  (void)basis_index;
  // Throws for every index, because a mixed state has no amplitudes.
  throw std::runtime_error("ZendraState::Amplitude: Amplitudes are not defined for the density matrix simulator.");
}

std::vector<double> ZendraDensityMatrixEngine::AllProbabilities() {
  const auto& rho = Require(engine_, "ZendraState::AllProbabilities").GetDensityMatrix();
  std::vector<double> result(static_cast<size_t>(rho.rows()));
  // Element i is the real part of rho(i,i), for all 2^n populations.
  for (Eigen::Index i = 0; i < rho.rows(); ++i) result[static_cast<size_t>(i)] = rho(i, i).real();
  return result;
}

double ZendraDensityMatrixEngine::ExpectationValue(const std::string& pauli) {
  auto& engine = Require(engine_, "ZendraState::ExpectationValue");
  std::string padded = pauli;
  padded.resize(NumberOfQubits(), 'I');
  return engine.ExpectationValue(padded).real();
}

// ------------------------------------------- mixed states and channels

const ZendraDensityMatrixEngine::Engine& ZendraDensityMatrixEngine::MixedState(const char* missing_message) const {
  if (!engine_) throw std::runtime_error(missing_message);
  return *engine_;
}

void ZendraDensityMatrixEngine::ApplyQuantumChannel(const Circuits::QuantumChannel& channel, Types::qubit_t q0,
                                                    Types::qubit_t q1) {
  // Applies the channel's Kraus operators to q0 and q1.
  if (!engine_) throw std::runtime_error("Zendra density-matrix state is not initialized");
  engine_->ApplyChannel(channel.kraus_operators, q0, q1);
}

std::complex<double> ZendraDensityMatrixEngine::DensityMatrixTrace() const {
  const auto& rho = MixedState(kMixedStateMessage).GetDensityMatrix();
  std::complex<double> trace = 0.0;
  // Summing only up to min(rows, cols) keeps a non-square matrix in bounds.
  const Eigen::Index n = std::min(rho.rows(), rho.cols());
  for (Eigen::Index i = 0; i < n; ++i) trace += rho(i, i);
  return trace;
}

double ZendraDensityMatrixEngine::DensityMatrixPurity() const {
  const auto& rho = MixedState(kMixedStateMessage).GetDensityMatrix();
  // squaredNorm sums |rho_ik|^2, which equals Tr(rho^2) when rho is Hermitian; an empty matrix
  // gives 0.
  return rho.size() == 0 ? 0.0 : rho.squaredNorm();
}

double ZendraDensityMatrixEngine::DensityMatrixTraceOfSquare() const {
  const auto& rho = MixedState(kMixedStateMessage).GetDensityMatrix();
  // An empty or non-square matrix gives 0 rather than a trace.
  if (rho.size() == 0 || rho.rows() != rho.cols()) return 0.0;
  // Tr(rho^2) = sum_ik rho_ik rho_ki, without forming the product.
  std::complex<double> sum = 0.0;
  for (Eigen::Index k = 0; k < rho.cols(); ++k)
    for (Eigen::Index i = 0; i < rho.rows(); ++i) sum += rho(i, k) * rho(k, i);
  return sum.real();
}

std::complex<double> ZendraDensityMatrixEngine::DensityMatrixOverlap(const ZendraEngine& other) const {
  const auto* dense = dynamic_cast<const ZendraDensityMatrixEngine*>(&other);
  // Both sides need an engine and the other side must be of this class; otherwise the base
  // implementation decides.
  if (engine_ && dense != nullptr && dense->engine_) return engine_->Overlap(*dense->engine_);
  return ZendraEngine::DensityMatrixOverlap(other);
}

double ZendraDensityMatrixEngine::DensityMatrixHermiticityResidual() const {
  const auto& rho = MixedState(kMixedStateMessage).GetDensityMatrix();
  if (rho.size() == 0 || rho.rows() != rho.cols()) return 0.0;
  // The Frobenius norm of rho - rho†, which is 0 for an exactly Hermitian matrix.
  return (rho - rho.adjoint()).norm();
}

bool ZendraDensityMatrixEngine::IsDensityMatrixHermitian(double tolerance) const {
  return MixedState(kMixedStateMessage).IsHermitian(tolerance);
}

ZendraEngine::Matrix ZendraDensityMatrixEngine::PartialTrace(const QubitList& qubits) const {
  return MixedState("Partial trace requires density_matrix or matrix_product_operator").PartialTrace(qubits);
}

double ZendraDensityMatrixEngine::FidelityWithStatevector(const ComplexVector& state) const {
  const auto& engine = MixedState("Mixed-state fidelity requires density_matrix or matrix_product_operator");
  // The Map views the caller's vector without copying it; an owned VectorXcd is then built from it
  // for the engine.
  const Eigen::Map<const Eigen::VectorXcd> psi(state.data(), static_cast<Eigen::Index>(state.size()));
  return engine.FidelityWithStatevector(Eigen::VectorXcd(psi));
}

}  // namespace Simulators::Private
