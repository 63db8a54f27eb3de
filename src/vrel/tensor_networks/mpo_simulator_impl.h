#pragma once

// The operations of the matrix-product-operator engine that change rho:
// operators as O rho O^dagger, Kraus channels, the two-site SVD split with the
// shared truncation rule, the repair after a cut (Hermitian part, trace 1),
// the whole-chain Trim, Recanonicalize and Hermitize, and measurement with
// collapse. Every index is a site; two-site steps need neighbouring sites.

#include "vrel/tensor_networks/mpo_simulator_base.h"

namespace Vrel {
namespace TensorNetworks {

class MPOSimulatorImpl : public MPOSimulatorBase {
 public:
  MPOSimulatorImpl(size_t num_qubits, uint32_t seed) : MPOSimulatorBase(num_qubits, seed) {}

  void Trim() override;
  void Recanonicalize() override;
  void Hermitize() override;

  /// Matrix checks ("Operator matrix must be a non-empty square matrix", "MPO
  /// operators must have dimensions 2x2 or 4x4", "Operator matrix elements
  /// must be finite", "Operator matrix dimensions do not match its declared
  /// arity") and site checks ("Qubit index out of bounds", "Two qubit operators
  /// require distinct qubits", "Two qubit operators need to act on adjacent
  /// qubits") run before anything changes.
  void ApplyOperator(const QuantumGate& gate, int64_t s0, int64_t s1 = 0) override;
  void ApplyOperator(const AppliedGate& gate) override;
  void ApplyOperatorAndNormalize(const QuantumGate& gate, int64_t s0, int64_t s1 = 0) override;
  void ApplyOperatorAndNormalize(const AppliedGate& gate) override;
  /// Incomplete channels warn (mode 1) or throw std::invalid_argument "Kraus
  /// operators do not satisfy the completeness relation" (mode 2).
  void ApplyKrausChannel(const std::vector<Eigen::MatrixXcd>& kraus, int64_t s0, int64_t s1 = 0) override;
  void ApplyKrausChannel(const std::vector<AppliedGate>& kraus) override;

  bool MeasureQubit(int64_t site) override;
  Outcomes Measure(const std::set<int64_t>& sites) override;

  /// Which decomposition the splits use (the "_use_gesvd" family).
  void SetSvdAlgorithm(SvdAlgorithm algorithm) { svd_.SetAlgorithm(algorithm); }
  SvdAlgorithm GetSvdAlgorithm() const { return svd_.GetAlgorithm(); }

  /// Arity (1 or 2) of an operator matrix, after the Impl's matrix checks.
  static int ValidateOperatorMatrix(const Eigen::MatrixXcd& m);
  /// The gate's own matrix (its local matrix for gates without one).
  static Eigen::MatrixXcd GateMatrix(const QuantumGate& gate);
  void ValidateOperatorSites(int arity, int64_t s0, int64_t s1) const;
  /// Every check of an operator application; its arity.
  int ValidateOperator(const QuantumGate& gate, const Eigen::MatrixXcd& m, int64_t s0, int64_t s1) const;
  /// Throws or warns per the completeness mode; nothing in mode 0.
  void CheckKrausCompleteness(const std::vector<Eigen::MatrixXcd>& kraus) const;

  /// Gamma <- O Gamma O^dagger on the physical indices of one site.
  static void ApplySingleSiteOperator(MpoSiteTensor& site, const Eigen::Matrix2cd& op);
  /// rho <- O rho O^dagger on neighbouring sites; local index bit(s0) + 2 bit(s1).
  void ApplyTwoSiteOperator(const Eigen::Matrix4cd& op, int64_t s0, int64_t s1);
  /// The 4L x 4R block of sites s, s+1 with their bond weights, rows
  /// l + L*(k + 2b) of site s and columns r + R*(k + 2b) of site s+1.
  Eigen::MatrixXcd ContractTwoSites(int64_t s) const;
  /// Writes the split of a block back into sites lo, lo+1; true when a bond
  /// was cut below its numerical rank.
  bool SplitTwoSites(const Eigen::MatrixXcd& m, int64_t lo, int64_t hi, bool truncate);

 private:
  // A superoperator S on (ket, bra) pairs: S[(k', b'), (k, b)] with pair index
  // k + 2b, Kronecker-combined over two sites as p_lo + 4 p_hi.
  void ApplySingleSiteSuperoperator(int64_t site, const Eigen::Matrix4cd& s);
  void ApplyTwoSiteSuperoperator(const Eigen::MatrixXcd& s, int64_t lo);
  void RepairAfterTruncation(bool cut);
  void ApplyChannelOnSites(const std::vector<Eigen::MatrixXcd>& kraus, int arity, int64_t s0, int64_t s1);
  void ApplyOperatorAndRenormalize(const Eigen::MatrixXcd& m, int arity, int64_t s0, int64_t s1);

  SvdSolvers svd_;
  bool repairing_ = false;
};

}  // namespace TensorNetworks
}  // namespace Vrel
