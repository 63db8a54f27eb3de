#pragma once

// Gate application, bond splitting, measurement and expectation values of the
// matrix-product-state engine, in site order.

#include <Eigen/Dense>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "vrel/tensor_networks/bond_truncation.h"
#include "vrel/tensor_networks/mps_simulator_base.h"

namespace Vrel {
namespace TensorNetworks {

class MPSSimulatorImpl : public MPSSimulatorBase {
 public:
  MPSSimulatorImpl(size_t num_qubits, uint32_t seed) : MPSSimulatorBase(num_qubits, seed) {}
  MPSSimulatorImpl(const MPSSimulatorImpl&) = delete;
  MPSSimulatorImpl& operator=(const MPSSimulatorImpl&) = delete;

  /// Bonds above the limit are re-split with truncation (nothing when the
  /// limit is off).
  void Trim() override;
  /// Left-to-right, then right-to-left re-splits of every bond, cut only to
  /// the numerical rank.
  void Recanonicalize() override;

  /// Sites q0 (the gate's qubit 0) and q1. std::invalid_argument: "Three
  /// qubit gates not supported", "Qubit index out of bounds" (q1 is read only
  /// for two-qubit gates), "Two qubit gates need to act on adjacent qubits".
  using MPSSimulatorInterface::ApplyGate;
  void ApplyGate(const QuantumGate& gate, int64_t q0, int64_t q1 = 0) override;

  bool MeasureQubit(int64_t site) override;
  Outcomes Measure(const std::set<int64_t>& sites) override;
  /// An empty set gives an empty map; a site outside the register throws
  /// "Qubit index out of bounds".
  Outcomes MeasureQubitsNoCollapse(const std::set<int64_t>& sites) override;
  Outcomes MeasureNoCollapse() override;
  /// One left-to-right sample of sites 0 .. last; the chain is unchanged.
  Outcomes SampleSitesNoCollapse(int64_t last);

  /// Outcome of sites 0 .. last (entry s is site s) and how many shots drew it.
  using SiteCounts = std::vector<std::pair<std::vector<bool>, uint64_t>>;
  /// `shots` samples of sites 0 .. last without collapse, drawn together:
  /// shots that agree on the sites so far share one environment row (they
  /// split at each site by one uniform draw per shot, with the outcome rule
  /// of MeasureQubit), and the rows of all distinct prefixes advance through
  /// one matrix product per site. The distribution is that of `shots` calls
  /// of SampleSitesNoCollapse; the chain is unchanged. Each distinct outcome
  /// appears once. `last` outside the register throws "Qubit index out of
  /// bounds".
  SiteCounts SampleSitesCounts(int64_t last, uint64_t shots);

  /// One-qubit operators on the sites of their first qubit, applied in list
  /// order. Operators of another size throw std::invalid_argument "Expectation
  /// value for ops applied on more than one qubit not supported yet", a site
  /// outside the register "Qubit index out of bounds".
  Complex ExpectationValue(const std::vector<AppliedGate>& operators) override;
  Complex GetZeroStateAmplitude() const override;

  /// T'(l, p', r) = sum_p G(p', p) T(l, p, r).
  static void ApplySingleQubitGate(SiteTensor& site, const Eigen::MatrixXcd& gate);
  /// Contracts sites a and b (neighbours; a holds the gate's qubit 0), applies
  /// the gate unless no_gate (a swap gate exchanges the physical indices) and
  /// splits the pair again with truncation.
  void ApplyTwoQubitGate(const QuantumGate& gate, int64_t a, int64_t b, bool no_gate);
  /// The same update for a 4 x 4 gate matrix (index x + 2y for bit x of the
  /// gate's qubit 0 on site a, bit y of qubit 1 on site b), split with the
  /// given solvers.
  void ApplyTwoQubitMatrix(const Eigen::Matrix4cd& gate, int64_t a, int64_t b, SvdSolvers& solvers);

  /// A two-qubit gate held for a later update: its matrix and its sites, a
  /// holding the gate's qubit 0.
  struct SitePairGate {
    Eigen::Matrix4cd matrix;
    int64_t a = 0;
    int64_t b = 1;
  };
  /// Applies gates on pairwise disjoint pairs of neighbouring sites, on up
  /// to `threads` OpenMP threads; the chain is exactly the one the same
  /// gates give one after another, in any order. A failure in one update
  /// (an allocation, a block that cannot be split) stops the others from
  /// starting and is rethrown once the team is done; an interrupt likewise.
  /// The updates already done stay done.
  void ApplyTwoQubitMatrices(const std::vector<SitePairGate>& gates, int threads);
  /// The weighted two-site block of sites s and s+1 as a 2L x 2R matrix:
  /// M(l + L*x, r + R*y) = theta(l, x, y, r), outer weights included. The
  /// stored tensors are not changed.
  Eigen::MatrixXcd ContractTwoSites(int64_t s) const;
  /// Rebuilds sites lo, hi = lo + 1 and bond lo from the block M.
  void SplitTwoSites(const Eigen::MatrixXcd& m, int64_t lo, int64_t hi, bool truncate);
  void SplitTwoSites(const Eigen::MatrixXcd& m, int64_t lo, int64_t hi, bool truncate, SvdSolvers& solvers);

  /// Which SVD every split uses (the "use_gesvd" flags).
  void SetSvdAlgorithm(SvdAlgorithm algorithm) { solvers_.SetAlgorithm(algorithm); }
  SvdAlgorithm GetSvdAlgorithm() const { return solvers_.GetAlgorithm(); }

 private:
  /// Projects a site onto an outcome, renormalised by 1/sqrt(p).
  void Project(int64_t site, bool outcome, double p);
  /// Re-splits sites i, i+1 for i = from .. to-1 while bond i is not 1.
  void ResplitRight(int64_t from, int64_t to);
  /// Re-splits sites i-1, i for i = from down to 1 while bond i-1 is not 1.
  void ResplitLeft(int64_t from);
  void Resplit(int64_t lo);

  SvdSolvers solvers_;
  /// One set per member of a parallel update, made when first needed.
  std::vector<std::unique_ptr<SvdSolvers>> team_solvers_;
};

}  // namespace TensorNetworks
}  // namespace Vrel
