#pragma once

// The matrix-product-operator engine as its owner holds it: the chain of an
// MPOSimulatorImpl behind a qubit-to-site map. Before a two-qubit operator or
// channel on qubits whose sites are not neighbours, swap steps bring them
// together at a bond chosen by the owner's chooser, by the cheapest bond or by
// a fixed rule; after every step that can change bond dimensions the owner's
// observer is told the bond dimensions. Every index here is a qubit.

#include <functional>
#include <memory>

#include "vrel/tensor_networks/mpo_simulator_impl.h"

namespace Vrel {
namespace TensorNetworks {

class MPOSimulator : public MPOSimulatorInterface {
 public:
  using BondChooser = std::function<int64_t(const std::vector<int64_t>&)>;
  using BondObserver = std::function<void(const std::vector<int64_t>&)>;

  /// n qubits in |0...0><0...0| with identity maps (n = 0 throws
  /// std::invalid_argument "MPOSimulator requires at least one qubit").
  MPOSimulator(size_t num_qubits, int32_t seed);
  MPOSimulator(const MPOSimulator&) = delete;
  MPOSimulator& operator=(const MPOSimulator&) = delete;

  size_t GetNumberOfQubits() const override { return impl_.GetNumberOfQubits(); }
  void Clear() override;
  void InitializeToAllOnes() override;
  void InitializeToSingleOne(int64_t qubit) override;
  void InitializeToBasisState(const std::vector<bool>& bits) override;
  void InitializeToBasisState(uint64_t bits) override;
  void InitializeToMixtureOfBasisStates(const BasisMixture& mixture) override;
  void InitializeToMixtureOfBasisStates(const IndexMixture& mixture) override;

  void SetMaxBondDimension(int64_t limit) override { impl_.SetMaxBondDimension(limit); }
  void SetSingularValueThreshold(double t) override { impl_.SetSingularValueThreshold(t); }
  void DisableMaxBondDimension() override { impl_.DisableMaxBondDimension(); }
  void DisableSingularValueThreshold() override { impl_.DisableSingularValueThreshold(); }
  bool SetTruncationMode(int32_t mode) override { return impl_.SetTruncationMode(mode); }
  int32_t GetTruncationMode() const override { return impl_.GetTruncationMode(); }
  void Trim() override { impl_.Trim(); }
  void Recanonicalize() override { impl_.Recanonicalize(); }
  bool SetKrausCompletenessCheckMode(int32_t mode) override { return impl_.SetKrausCompletenessCheckMode(mode); }
  int32_t GetKrausCompletenessCheckMode() const override { return impl_.GetKrausCompletenessCheckMode(); }
  void SetRestoreTraceAfterTruncation(bool on) override { impl_.SetRestoreTraceAfterTruncation(on); }
  bool GetRestoreTraceAfterTruncation() const override { return impl_.GetRestoreTraceAfterTruncation(); }
  void SetHermitizeAfterTruncation(bool on) override { impl_.SetHermitizeAfterTruncation(on); }
  bool GetHermitizeAfterTruncation() const override { return impl_.GetHermitizeAfterTruncation(); }
  void RestoreTrace() override { impl_.RestoreTrace(); }
  void Hermitize() override { impl_.Hermitize(); }

  /// Qubit order: index bit i is qubit i.
  Eigen::MatrixXcd GetNormalizedDensityMatrix() const override;
  Eigen::MatrixXcd GetDensityMatrix() const override;
  void Print() const override;

  /// Matrix checks ("MPO operators must be finite 2x2 or 4x4 matrices", "MPO
  /// operator contains a non-finite value", "Operator matrix dimensions do not
  /// match its declared arity") and qubit checks ("Qubit index out of bounds",
  /// "Two-qubit operators require distinct qubits") run before anything moves.
  void ApplyOperator(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) override;
  void ApplyOperator(const AppliedGate& gate) override;
  void ApplyOperatorAndNormalize(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) override;
  void ApplyOperatorAndNormalize(const AppliedGate& gate) override;
  /// An empty list changes nothing and checks nothing. Different arities throw
  /// "All Kraus operators need to have the same number of qubits"; gates on
  /// different qubits "All Kraus operators need to act on the same qubits".
  void ApplyKrausChannel(const std::vector<Eigen::MatrixXcd>& kraus, int64_t q0, int64_t q1 = 0) override;
  void ApplyKrausChannel(const std::vector<AppliedGate>& kraus) override;
  /// The qubit to 0 through the channel {|0><0|, |0><1|}.
  void ApplyReset(int64_t qubit);

  bool MeasureQubit(int64_t qubit) override;
  Outcomes Measure(const std::set<int64_t>& qubits) override;
  double GetQubitProbability(int64_t qubit, bool zero) const override;
  Outcomes MeasureQubitsNoCollapse(const std::set<int64_t>& qubits) override;
  Outcomes MeasureNoCollapse() override;
  /// The listed qubits move to sites 0 .. k-1 in the order of their sites.
  void MoveQubitsToFront(const std::set<int64_t>& qubits) override;

  /// Entry i is qubit i; a vector longer than the register throws
  /// std::out_of_range. An integer >= 2^n reads as 0 (no aliasing).
  Complex GetMatrixElement(const std::vector<bool>& row, const std::vector<bool>& column) const override;
  Complex GetMatrixElement(uint64_t row, uint64_t column) const override;

  Complex Trace() const override { return impl_.Trace(); }
  Complex TraceOfSquare() const override { return impl_.TraceOfSquare(); }
  double Purity() const override { return impl_.Purity(); }
  double HermiticityResidual() const override { return impl_.HermiticityResidual(); }
  bool IsHermitian(double tolerance) const override { return impl_.IsHermitian(tolerance); }
  Eigen::MatrixXcd PartialTrace(const std::vector<int64_t>& kept) const override;
  /// Two wrappers with the same qubit maps compare by tensor contraction; any
  /// other pair through dense matrices in qubit order (13-qubit limit).
  Complex Overlap(const MPOSimulatorInterface& other) const override;
  double FidelityWithStatevector(const Eigen::VectorXcd& psi) const override;
  Complex ExpectationValue(const std::string& pauli) const override;
  Complex PauliStringTrace(const std::string& pauli) const override;

  StatePtr GetState() const override;
  void SetState(const StatePtr& state) override;
  void SetState(StatePtr&& state) override;

  /// The saved state becomes a snapshot of the current one (maps included).
  void SaveState() { saved_ = GetState(); }
  const StatePtr& GetSavedState() const { return saved_; }
  /// An independent copy: chain, maps, settings and saved state. The copy's
  /// generator is freshly seeded and its hooks are empty: the hooks are bound
  /// to the owner of this engine, and the owner of the copy installs its own.
  std::unique_ptr<MPOSimulator> Clone() const;

  void ResetQubitMaps();
  /// Relabels qubits (no tensor moves). Wrong size: "Initial qubit-map size
  /// must match the number of qubits"; not a permutation: "Initial qubit map
  /// must be a permutation".
  void SetInitialQubitMap(const std::vector<int64_t>& qubit_to_site);
  const std::vector<int64_t>& GetQubitsMap() const { return qubits_map_; }
  const std::vector<int64_t>& GetQubitsMapInv() const { return qubits_map_inv_; }

  void SetOptimizedSwapping(bool on) { optimized_swapping_ = on; }
  bool GetOptimizedSwapping() const { return optimized_swapping_; }
  void SetMeetingBondChooser(BondChooser chooser) { chooser_ = std::move(chooser); }
  void SetBondObserver(BondObserver observer) { observer_ = std::move(observer); }
  std::vector<int64_t> GetBondDimensions() const { return impl_.GetBondDimensions(); }
  /// Reseeds the generator from the value's two 32-bit halves (no clock).
  void Reseed(uint64_t v) { impl_.Reseed(v); }
  void SetSvdAlgorithm(SvdAlgorithm algorithm) { impl_.SetSvdAlgorithm(algorithm); }
  SvdAlgorithm GetSvdAlgorithm() const { return impl_.GetSvdAlgorithm(); }

  // Qubit moves (exposed for the owner and for tests).
  void BringQubitsTogether(int64_t q0, int64_t q1);
  int64_t FindCheapestBond(int64_t q0, int64_t q1) const;
  void MoveQubitsToBond(int64_t q0, int64_t q1, int64_t bond);
  void MoveQubitsAdjacent(int64_t qa, int64_t qb, bool right_only);

  /// Checks of a snapshot with maps; the messages name the first fault.
  void ValidateMpoState(const MPOSimulatorState& state) const;

 private:
  static int ValidateMpoOperatorMatrix(const Eigen::MatrixXcd& m);
  void ValidateOperatorQubits(int arity, int64_t q0, int64_t q1) const;
  void ValidateQubit(int64_t q) const;
  void ValidateQubitSet(const std::set<int64_t>& qubits) const;
  std::pair<int64_t, int64_t> MapOperatorQubits(int64_t q0, int64_t q1, int arity);
  /// Checks the matrix, maps (and moves) the qubits, runs apply(s0, s1), then
  /// tells the observer after a two-qubit operator.
  template <class Apply>
  void RunOperator(const QuantumGate& gate, int64_t q0, int64_t q1, Apply apply);
  static std::pair<int64_t, int64_t> AppliedGateQubits(const AppliedGate& gate);
  void SwapStep(int64_t d, int64_t e);
  void NotifyBonds() const;
  Outcomes ToQubits(const Outcomes& by_site) const;
  /// Qubit-order index i -> site-order index.
  uint64_t ToSiteIndex(uint64_t i) const;
  Eigen::MatrixXcd DensityMatrixToQubitOrder(const Eigen::MatrixXcd& by_site) const;
  /// The word with character i moved to the site of qubit i (length checked).
  std::string PauliStringToSiteOrder(const std::string& pauli) const;
  void ApplyKrausChannelMatrices(const std::vector<Eigen::MatrixXcd>& kraus, int arity, int64_t q0, int64_t q1);

  MPOSimulatorImpl impl_;
  std::vector<int64_t> qubits_map_;
  std::vector<int64_t> qubits_map_inv_;
  Gates::SwapGate<Eigen::MatrixXcd> swap_gate_;
  bool optimized_swapping_ = true;
  BondChooser chooser_;
  BondObserver observer_;
  StatePtr saved_;
};

}  // namespace TensorNetworks
}  // namespace Vrel
