/*
 * Tests the Clifford basis, the component index, the Pauli descriptor and the frame's copy rules
 * against dense matrices built independently of them. The main check pairs each basis update with
 * the matching gate applied to a dense unitary U. It then compares every stored image of X_q and
 * Z_q with U^dagger G U, so the basis and the dense matrix must receive the same gates in the same
 * order. Random runs use fixed seeds, shown in the traces, so a failing case can be replayed. The
 * index tests cover table sizing, lookups with XOR masks and shrinking on rebuild.
 */
#include "vrel/clifford_frame.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <array>
#include <bit>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <vector>

#include "test_support/dense_reference.h"

namespace {

using Vrel::CliffordBasis;
using Vrel::CliffordFrame;
using Vrel::ComponentIndex;
using Vrel::PackedBitRows;
using Vrel::PauliDescriptor;
using Vrel::PauliStringXZ;
using cd = std::complex<double>;
using Mat = Eigen::MatrixXcd;

// ---------------------------------------------------------------- dense helpers

// Letters of a Pauli given as bit rows: X only, Z only, both = Y.
std::string Letters(const uint64_t* x, const uint64_t* z, size_t n) {
  // Qubit j reads its bit from word j/64, bit j%64, so rows longer than 64 qubits span several
  // words; e.g. x = 0b01, z = 0b11 with n = 2 gives "YZ".
  std::string s(n, 'I');
  for (size_t j = 0; j < n; ++j) {
    const bool xb = (x[j / 64] >> (j % 64)) & 1U, zb = (z[j / 64] >> (j % 64)) & 1U;
    s[j] = xb ? (zb ? 'Y' : 'X') : (zb ? 'Z' : 'I');
  }
  return s;
}

// (-1)^s i^{|x z|} X^x Z^z as a dense matrix: per qubit X, Z or i X Z = Y.
Mat ImageMatrix(const CliffordBasis::ImageView& v) {
  return (v.Sign() ? -1.0 : 1.0) * TestSupport::PauliMatrix(Letters(v.x, v.z, v.num_qubits));
}

// ToString starts with a sign character, as in "+XYZ" in the first basis test, so substr(1) leaves
// only the letters for PauliMatrix.
Mat SignedMatrix(const Vrel::PauliStringXZWithSign& p) {
  return (p.GetSign() ? -1.0 : 1.0) * TestSupport::PauliMatrix(p.ToString().substr(1));
}

// Single-qubit generator on qubit q with identity elsewhere; these are the G whose images the
// basis stores.
Mat Generator(size_t n, size_t q, char letter) {
  std::string s(n, 'I');
  s[q] = letter;
  return TestSupport::PauliMatrix(s);
}

// Y sets both the X and the Z bit, the same rule Letters reads back, so FromLetters and Letters
// round-trip any I/X/Y/Z text.
PauliStringXZ FromLetters(const std::string& s) {
  PauliStringXZ p(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == 'X' || s[i] == 'Y') p.SetX(i, true);
    if (s[i] == 'Z' || s[i] == 'Y') p.SetZ(i, true);
  }
  return p;
}

// Each letter takes one rng() draw, so the generator advances n times and a fixed seed reproduces
// the same strings.
std::string RandomLetters(size_t n, std::mt19937_64& rng) {
  std::string s(n, 'I');
  for (auto& c : s) c = "IXYZ"[rng() % 4];
  return s;
}

// Checks every image of the basis against U^dagger G U for the dense U.
void ExpectMapOf(const CliffordBasis& basis, const Mat& u) {
  const size_t n = basis.GetNumberOfQubits();
  for (size_t q = 0; q < n; ++q) {
    EXPECT_LT(TestSupport::MaxAbsDiff(ImageMatrix(basis.ImageOfX(q)), u.adjoint() * Generator(n, q, 'X') * u), 1e-12)
        << "M(X_" << q << ")";
    EXPECT_LT(TestSupport::MaxAbsDiff(ImageMatrix(basis.ImageOfZ(q)), u.adjoint() * Generator(n, q, 'Z') * u), 1e-12)
        << "M(Z_" << q << ")";
  }
}

// A random Clifford built with H, S, CX and Pauli quarter turns, applied to
// the basis and to a dense unitary side by side.
void RandomClifford(CliffordBasis& basis, Mat& u, std::mt19937_64& rng, int steps) {
  const size_t n = basis.GetNumberOfQubits();
  const double r = 1 / std::sqrt(2.0);
  Mat h(2, 2), s(2, 2), cx(4, 4);
  h << r, r, r, -r;
  s << 1, 0, 0, cd(0, 1);
  cx << 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0;  // local (target, control)
  // Each step updates the basis first and then left-multiplies u by the same gate, so u stays the
  // product of all gates so far with the latest on the left, and U^dagger G U is the map the basis
  // should hold.
  for (int k = 0; k < steps; ++k) {
    const size_t q = rng() % n;
    switch (rng() % 4) {
      case 0:
        // H swaps the X and Z images of q, since H^dagger X H = Z and H^dagger Z H = X.
        basis.SwapImages(0, q, 1, q);
        u = TestSupport::Embed(h, n, {q}) * u;
        break;
      case 1:
        // For S the image of X_q becomes i^3 M(X_q) M(Z_q); on identity images this is -i X Z =
        // -Y, which equals S^dagger X S, while the image of Z_q stays as it is.
        basis.MultiplyImages(0, q, 0, q, 1, q, 3);
        u = TestSupport::Embed(s, n, {q}) * u;
        break;
      case 2: {
        // A one-qubit register has no second qubit for CX, so this step does nothing beyond its
        // rng draw.
        if (n < 2) break;
        size_t t = rng() % n;
        // If the draw hits the control, the target moves to the next qubit, wrapping at n, so
        // control and target always differ.
        if (t == q) t = (q + 1) % n;
        basis.ApplyCX(t, q);
        // In cx, a set local bit 1 (the control q) swaps local indices 2 and 3, which flips local
        // bit 0 (the target t); this matches ApplyCX taking the target first.
        u = TestSupport::Embed(cx, n, {t, q}) * u;
        break;
      }
      default: {
        const std::string letters = RandomLetters(n, rng);
        const bool inverse = rng() % 2;
        basis.ApplyPauliQuarterTurn(FromLetters(letters), inverse);
        const Mat p = TestSupport::PauliMatrix(letters);
        const Mat id = Mat::Identity(p.rows(), p.cols());
        // Because P squared is I, (I -+ iP)/sqrt(2) equals exp(-+ i pi/4 P); inverse picks the +
        // sign.
        u = ((id + cd(0, inverse ? 1 : -1) * p) * r) * u;
        break;
      }
    }
  }
}

// ---------------------------------------------------------------- basis

TEST(CliffordBasisTest, NewBasisIsIdentityAndConjugatesUnchanged) {
  // A fresh basis maps every generator to itself, so conjugating any Pauli, all-identity included,
  // returns it with a plus sign.
  CliffordBasis b(3);
  ExpectMapOf(b, Mat::Identity(8, 8));
  for (const std::string s : {"XYZ", "YII", "IZY", "III"}) {
    const auto c = b.Conjugate(FromLetters(s));
    EXPECT_FALSE(c.GetSign()) << s;
    EXPECT_EQ(c.ToString(), "+" + s);
  }
}

TEST(CliffordBasisTest, CxDirectionFollowsArgumentOrder) {
  CliffordBasis b(2);
  b.ApplyCX(1, 0);  // control 0, target 1
  // With control 0, X_0 spreads onto the target and Z_1 spreads back onto the control, while X_1
  // on the target is unchanged.
  EXPECT_EQ(Letters(b.ImageOfX(0).x, b.ImageOfX(0).z, 2), "XX");
  EXPECT_EQ(Letters(b.ImageOfZ(1).x, b.ImageOfZ(1).z, 2), "ZZ");
  EXPECT_EQ(Letters(b.ImageOfX(1).x, b.ImageOfX(1).z, 2), "IX");
  CliffordBasis c(2);
  c.ApplyCX(0, 1);  // control 1, target 0
  EXPECT_EQ(Letters(c.ImageOfX(1).x, c.ImageOfX(1).z, 2), "XX");
  EXPECT_EQ(Letters(c.ImageOfZ(0).x, c.ImageOfZ(0).z, 2), "ZZ");
  // Equal target and control is an invalid_argument; an index equal to the qubit count is
  // out_of_range.
  EXPECT_THROW(c.ApplyCX(1, 1), std::invalid_argument);
  EXPECT_THROW(c.ApplyCX(2, 0), std::out_of_range);
}

TEST(CliffordBasisTest, RandomCliffordsMatchDenseConjugation) {
  const uint64_t seed = 20261215;
  std::mt19937_64 rng(seed);
  for (size_t n : {1, 2, 3, 4}) {
    for (int trial = 0; trial < 6; ++trial) {
      SCOPED_TRACE("seed " + std::to_string(seed) + " n " + std::to_string(n) + " trial " + std::to_string(trial));
      CliffordBasis b(n);
      Mat u = Mat::Identity(size_t{1} << n, size_t{1} << n);
      RandomClifford(b, u, rng, 30);
      ExpectMapOf(b, u);
      for (int k = 0; k < 8; ++k) {
        const std::string s = RandomLetters(n, rng);
        const Mat ref = u.adjoint() * TestSupport::PauliMatrix(s) * u;
        // Whole random Paulis are also conjugated and compared with their sign, which checks how
        // Conjugate combines several images and their phases.
        EXPECT_LT(TestSupport::MaxAbsDiff(SignedMatrix(b.Conjugate(FromLetters(s))), ref), 1e-12) << s;
      }
    }
  }
}

TEST(CliffordBasisTest, QuarterTurnTableMatchesDense) {
  // exp(-+i pi/4 P) for single letters and products, on a non-trivial basis.
  const double r = 1 / std::sqrt(2.0);
  for (const std::string s : {"X", "Y", "Z", "XZ", "YY", "ZXY"}) {
    for (bool inverse : {false, true}) {
      const size_t n = s.size();
      CliffordBasis b(n);
      // Swapping the images gives the Hadamard map on qubit 0, so the quarter turn is tested on a
      // basis that is not the identity.
      b.SwapImages(0, 0, 1, 0);  // start from H on qubit 0
      Mat h(2, 2);
      h << r, r, r, -r;
      Mat u = TestSupport::Embed(h, n, {0});
      b.ApplyPauliQuarterTurn(FromLetters(s), inverse);
      const Mat p = TestSupport::PauliMatrix(s);
      u = ((Mat::Identity(p.rows(), p.cols()) + cd(0, inverse ? 1 : -1) * p) * r) * u;
      SCOPED_TRACE(s + (inverse ? " inverse" : ""));
      ExpectMapOf(b, u);
    }
  }
  CliffordBasis b(2);
  // A Pauli whose length differs from the register is rejected by both ApplyPauliQuarterTurn and
  // Conjugate.
  EXPECT_THROW(b.ApplyPauliQuarterTurn(PauliStringXZ(3), false), std::invalid_argument);
  EXPECT_THROW(b.Conjugate(PauliStringXZ(1)), std::invalid_argument);
}

TEST(CliffordBasisTest, ImageProductsMatchDense) {
  std::mt19937_64 rng(7);
  CliffordBasis b(3);
  Mat u = Mat::Identity(8, 8);
  RandomClifford(b, u, rng, 25);
  const Mat x0 = ImageMatrix(b.ImageOfX(0)), z2 = ImageMatrix(b.ImageOfZ(2));
  // X_0 and Z_2 commute, so i^0 M(X_0) M(Z_2) is Hermitian.
  b.MultiplyImages(0, 1, 0, 0, 1, 2, 0);
  // The destination is the image of X_1, which the product overwrites, so x0 and z2 were captured
  // before the call.
  EXPECT_LT(TestSupport::MaxAbsDiff(ImageMatrix(b.ImageOfX(1)), x0 * z2), 1e-12);
  // X_0 and Z_0 anticommute: the product needs a power of i.
  CliffordBasis c(1);
  // With power i^0, the product of anticommuting images is not Hermitian, so the call throws
  // logic_error and the image stays as it was.
  EXPECT_THROW(c.MultiplyImages(0, 0, 0, 0, 1, 0, 0), std::logic_error);
  EXPECT_EQ(Letters(c.ImageOfX(0).x, c.ImageOfX(0).z, 1), "X");  // unchanged by the refusal
  c.MultiplyImages(0, 0, 0, 0, 1, 0, 1);                         // i X Z = Y
  EXPECT_EQ(Letters(c.ImageOfX(0).x, c.ImageOfX(0).z, 1), "Y");
  EXPECT_FALSE(c.ImageOfX(0).Sign());
  // Qubit 1 does not exist in a one-qubit basis.
  EXPECT_THROW(c.ImageOfZ(1), std::out_of_range);
}

// V|y> = (|y0> + (-1)^{y_a} phi(y0) |y0 ^ xp>) / sqrt(2), built from its
// definition for the image P' = (xp, zp, sp).
Mat RebaseUnitary(size_t n, uint64_t xp, uint64_t zp, bool sp, size_t a) {
  const size_t dim = size_t{1} << n;
  // ys counts the Y letters of P', each adding a factor i to the phase; it is taken mod 4 when
  // indexing i_pow.
  const unsigned ys = std::popcount(xp & zp);
  const cd i_pow[4] = {1, cd(0, 1), -1, cd(0, -1)};
  Mat v = Mat::Zero(dim, dim);
  for (size_t y = 0; y < dim; ++y) {
    // y0 clears bit a; since a is the lowest set bit of xp, y0 ^ xp always has bit a set, so the
    // two rows written per column differ.
    const size_t y0 = y & ~(size_t{1} << a);
    const cd phi = (sp ? -1.0 : 1.0) * i_pow[ys & 3] * ((std::popcount(zp & y0) & 1) ? -1.0 : 1.0);
    const double sign = ((y >> a) & 1) ? -1.0 : 1.0;
    v(y0, y) += 1 / std::sqrt(2.0);
    v(y0 ^ xp, y) += sign * phi / std::sqrt(2.0);
  }
  return v;
}

TEST(CliffordBasisTest, RebaseIsConjugationByTheEigenbasisChange) {
  const uint64_t seed = 99;
  std::mt19937_64 rng(seed);
  int rebased = 0;
  for (int trial = 0; trial < 40; ++trial) {
    // n cycles through 1 to 4, so each register size gets ten trials.
    const size_t n = 1 + trial % 4;
    CliffordBasis b(n);
    Mat u = Mat::Identity(size_t{1} << n, size_t{1} << n);
    RandomClifford(b, u, rng, 20);
    const size_t q = rng() % n;
    const auto view = b.ImageOfZ(q);
    // A Z image with no X part cannot be rebased, and Rebase must throw logic_error; such trials
    // are skipped.
    if (view.x[0] == 0) {
      EXPECT_THROW(b.Rebase(q), std::logic_error);
      continue;
    }
    const uint64_t xp = view.x[0], zp = view.z[0];
    const bool sp = view.Sign();
    // Rebase should return a, the lowest qubit where the Z image carries an X or Y letter.
    const size_t a = std::countr_zero(xp);
    std::vector<Mat> before;
    for (size_t i = 0; i < n; ++i) {
      before.push_back(ImageMatrix(b.ImageOfX(i)));
      before.push_back(ImageMatrix(b.ImageOfZ(i)));
    }
    EXPECT_EQ(b.Rebase(q), a);
    const Mat v = RebaseUnitary(n, xp, zp, sp, a);
    // V must be unitary to serve as the reference, otherwise the comparisons below prove nothing.
    ASSERT_LT(TestSupport::MaxAbsDiff(v.adjoint() * v, Mat::Identity(v.rows(), v.cols())), 1e-12);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_LT(TestSupport::MaxAbsDiff(ImageMatrix(b.ImageOfX(i)), v.adjoint() * before[2 * i] * v), 1e-12);
      EXPECT_LT(TestSupport::MaxAbsDiff(ImageMatrix(b.ImageOfZ(i)), v.adjoint() * before[2 * i + 1] * v), 1e-12);
    }
    // After the change of basis, the image of Z_q is the plain generator Z_a with a plus sign.
    EXPECT_LT(TestSupport::MaxAbsDiff(ImageMatrix(b.ImageOfZ(q)), Generator(n, a, 'Z')), 1e-12);
    ++rebased;
  }
  // Guards against a seed where most trials take the throwing path, which would leave Rebase
  // barely exercised.
  EXPECT_GT(rebased, 10) << "seed " << seed;
}

TEST(CliffordBasisTest, RebaseLabelOfXImage) {
  CliffordBasis b(2);
  b.SwapImages(0, 0, 1, 0);  // H on 0: M(Z_0) = X_0
  uint64_t label = 1;
  // Here qubit 0 is returned, the label word goes from 1 to 0 and the image of Z_0 goes from X_0
  // back to Z_0.
  EXPECT_EQ(b.RebaseLabel(0, false, &label, 1), 0U);
  EXPECT_EQ(label, 0U);
  EXPECT_EQ(Letters(b.ImageOfZ(0).x, b.ImageOfZ(0).z, 2), "ZI");
  EXPECT_FALSE(b.ImageOfZ(0).Sign());
  // A last argument of 2 instead of 1 is rejected as invalid_argument; qubit 2 is out of range.
  EXPECT_THROW(b.RebaseLabel(0, false, &label, 2), std::invalid_argument);
  EXPECT_THROW(b.RebaseLabel(2, false, &label, 1), std::out_of_range);
}

TEST(CliffordBasisTest, CopiesAreIndependent) {
  // 70 qubits need two 64-bit words per row, so qubit 65 sits in the second word and copies must
  // carry both words.
  CliffordBasis a(70);  // two words per row
  a.SwapImages(0, 65, 1, 65);
  CliffordBasis b(a);
  // Flipping a sign on the copy must not reach the original.
  b.FlipSign(1, 65);
  EXPECT_FALSE(a.ImageOfZ(65).Sign());
  EXPECT_TRUE(b.ImageOfZ(65).Sign());
  CliffordBasis moved(std::move(b));
  EXPECT_TRUE(moved.ImageOfZ(65).Sign());
  EXPECT_EQ(Letters(moved.ImageOfZ(65).x, moved.ImageOfZ(65).z, 70)[65], 'X');
}

// ---------------------------------------------------------------- labels, index, descriptor

TEST(ComponentIndexTest, TableSizes) {
  // The sizes follow the smallest power of two that is at least twice the count, never below 8: 5
  // doubles to 10 and rounds to 16; 1000 doubles to 2000 and rounds to 2048.
  const std::vector<std::pair<size_t, size_t>> cases = {{0, 8}, {1, 8}, {4, 8}, {5, 16}, {9, 32}, {1000, 2048}};
  for (auto [count, size] : cases) EXPECT_EQ(ComponentIndex::TableSize(count), size) << count;
  // From 2^62 + 1 upward the rounded size would be 2^64, which size_t cannot hold, so these counts
  // throw length_error.
  EXPECT_THROW(ComponentIndex::TableSize(size_t{1} << 63), std::length_error);
  EXPECT_THROW(ComponentIndex::TableSize((size_t{1} << 62) + 1), std::length_error);
}

TEST(ComponentIndexTest, FindsEveryLabelAndXorKeys) {
  ComponentIndex index;
  PackedBitRows labels(100);
  const uint64_t zero[2] = {0, 0};
  EXPECT_EQ(index.Find(labels, zero, nullptr), -1);  // empty table
  std::mt19937_64 rng(3);
  std::vector<std::array<uint64_t, 2>> rows;
  for (int k = 0; k < 300; ++k) {
    // 100-bit labels take two words; the second word is masked to its low 36 bits, so no bit past
    // 100 is set.
    std::array<uint64_t, 2> r = {rng(), rng() & ((uint64_t{1} << 36) - 1)};
    rows.push_back(r);
    labels.AppendXor(r.data(), nullptr);
  }
  index.Rebuild(labels, 0);
  // 300 labels double to 600, which rounds to 1024 slots.
  EXPECT_EQ(index.SlotCount(), 1024U);
  const uint64_t mask[2] = {0x5555, 7};
  for (int k = 0; k < 300; ++k) {
    EXPECT_EQ(index.Find(labels, rows[k].data(), nullptr), k);
    const uint64_t a[2] = {rows[k][0] ^ mask[0], rows[k][1] ^ mask[1]};
    // With a mask, Find matches the key XORed with the mask, so the masked key a still finds row
    // k.
    EXPECT_EQ(index.Find(labels, a, mask), k);
  }
  const uint64_t missing[2] = {1, 1};
  EXPECT_EQ(index.Find(labels, missing, nullptr), -1);
  // A tiny table with every label in one probe run still finds them all.
  ComponentIndex small;
  PackedBitRows few(3);
  for (uint64_t v = 0; v < 4; ++v) few.AppendXor(&v, nullptr);
  small.Rebuild(few, 0);
  for (uint64_t v = 0; v < 4; ++v) EXPECT_EQ(small.Find(few, &v, nullptr), int64_t(v));
  // Rebuild shrinks a table that has become more than four times too large.
  index.Rebuild(few, 0);
  // Four labels need only 8 slots, so rebuilding over them shrinks the 1024-slot table.
  EXPECT_EQ(index.SlotCount(), 8U);
}

TEST(PauliDescriptorTest, PhaseAtMatchesDenseAction) {
  // P|m> = PhaseAt(m) |m ^ x> for every signed three-qubit Pauli and label.
  for (int code = 0; code < 128; ++code) {
    Vrel::PauliStringXZWithSign p(3);
    std::string letters(3, 'I');
    for (size_t q = 0; q < 3; ++q) {
      letters[q] = "IXYZ"[(code >> (2 * q)) & 3];
      p.SetX(q, letters[q] == 'X' || letters[q] == 'Y');
      p.SetZ(q, letters[q] == 'Z' || letters[q] == 'Y');
    }
    p.SetSign(code >> 6);
    PauliDescriptor d;
    d.FromPauli(p);
    const Mat dense = SignedMatrix(p);
    for (uint64_t m = 0; m < 8; ++m) {
      // The Pauli sends |m> to the single basis state m ^ x, so that column of the dense matrix
      // has one nonzero entry, the phase.
      const uint64_t target = m ^ d.X()[0];
      EXPECT_LT(std::abs(dense(target, m) - d.PhaseAt(&m)), 1e-15) << letters << " m " << m;
    }
  }
}

TEST(CliffordFrameTest, ConstructionAndCopies) {
  CliffordFrame f(5);
  // A new frame holds one component, amplitude 1 on the all-zero label, and has no valid index
  // until PrepareIndex.
  ASSERT_EQ(f.ComponentCount(), 1U);
  EXPECT_EQ(f.amplitudes_[0], cd(1, 0));
  EXPECT_EQ(f.labels_.Row(0)[0], 0U);
  EXPECT_FALSE(f.index_.valid_);
  f.PrepareIndex(1);
  EXPECT_TRUE(f.index_.valid_);
  f.scratch_amplitudes_.assign(4, cd(2, 0));
  // Copies drop the index and the scratch amplitudes but keep the scratch label width, so the copy
  // must rebuild its index before any lookup.
  CliffordFrame g(f);
  EXPECT_FALSE(g.index_.valid_);
  EXPECT_TRUE(g.scratch_amplitudes_.empty());
  EXPECT_EQ(g.scratch_labels_.BitCount(), 5U);
  // The first lookup on the copy rebuilds its index.
  g.PrepareIndex(1);
  const uint64_t zero = 0;
  EXPECT_EQ(g.index_.Find(g.labels_, &zero, nullptr), 0);
  CliffordFrame h(2);
  // Assignment follows the same rules as copying and also takes the source's 5 qubits over h's 2.
  h = f;
  EXPECT_FALSE(h.index_.valid_);
  EXPECT_TRUE(h.scratch_amplitudes_.empty());
  EXPECT_EQ(h.GetNumberOfQubits(), 5U);
  EXPECT_EQ(h.scratch_labels_.BitCount(), 5U);
}

}  // namespace
