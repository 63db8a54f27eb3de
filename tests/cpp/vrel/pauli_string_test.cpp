/*
 * Tests the Pauli string classes in Vrel against dense matrix arithmetic and against fixed
 * expectations. Small helpers turn letter strings into X/Z bit pairs (Make, SetLetters), back into
 * letters (LettersOf), and into dense Kronecker-product matrices (Letter, Dense, Gate1, DenseCX,
 * Embed1). This lets each gate applied to a string be compared with U P U† computed by Eigen:
 * exactly for the signed and coefficient classes, and up to a global sign for the plain class.
 * Further tests pin down the expectation value on the all-zero state, the text forms, and the hash
 * and equality used by unordered sets. They also cover storage across the inline and heap
 * boundary, and errors on bad qubit indices.
 */
#include "vrel/pauli_string.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <complex>
#include <random>
#include <string>
#include <unordered_set>
#include <unsupported/Eigen/KroneckerProduct>
#include <vector>

namespace {

using Vrel::PauliStringXZ;
using Vrel::PauliStringXZWithCoefficient;
using Vrel::PauliStringXZWithSign;
using cd = std::complex<double>;
using Mat = Eigen::MatrixXcd;

// The imaginary unit, needed by the Y and S matrices.
const cd I1(0, 1);

// Any character other than X, Y or Z, including 'I', falls to the default case and yields the 2x2
// identity.
Mat Letter(char c) {
  Mat m(2, 2);
  switch (c) {
    case 'X':
      m << 0, 1, 1, 0;
      break;
    case 'Y':
      m << 0, -I1, I1, 0;
      break;
    case 'Z':
      m << 1, 0, 0, -1;
      break;
    default:
      m << 1, 0, 0, 1;
      break;
  }
  return m;
}

// Dense matrix of the letters, qubit 0 the least significant tensor factor.
Mat Dense(const std::string& letters) {
  Mat m = Mat::Identity(1, 1);
  // Each new letter goes on the left, so the first character is the least significant factor: "XZ"
  // gives kron(Z, X), with X acting on bit 0 of the basis index. eval() forces the product before
  // it is assigned back into m, which it reads.
  for (char c : letters) m = Eigen::kroneckerProduct(Letter(c), m).eval();
  return m;
}

// Builds a string of the given class from letters (character q = qubit q).
template <typename P>
P Make(const std::string& letters) {
  P p(letters.size());
  for (size_t q = 0; q < letters.size(); ++q) {
    // Y sets both bits, X only x and Z only z, matching the "IXZY" index order used by LettersOf.
    p.SetX(q, letters[q] == 'X' || letters[q] == 'Y');
    p.SetZ(q, letters[q] == 'Z' || letters[q] == 'Y');
  }
  return p;
}

std::string LettersOf(const PauliStringXZ& p) {
  std::string s;
  // Index x + 2z picks the letter (0 I, 1 X, 2 Z, 3 Y), inverting the encoding in Make.
  for (size_t q = 0; q < p.GetNumberOfQubits(); ++q) s += "IXZY"[(p.GetX(q) ? 1 : 0) + (p.GetZ(q) ? 2 : 0)];
  return s;
}

// H and S are built explicitly; any other name goes to Letter of its first character.
Mat Gate1(const std::string& name) {
  const double r = 1 / std::sqrt(2.0);
  Mat m(2, 2);
  if (name == "H")
    m << r, r, r, -r;
  else if (name == "S")
    m << 1, 0, 0, I1;
  else
    m = Letter(name[0]);
  return m;
}

// Controlled X with the given control and target on two qubits.
Mat DenseCX(int target, int control) {
  Mat m = Mat::Zero(4, 4);
  for (int b = 0; b < 4; ++b) {
    int out = b;
    // Flips the target bit when the control bit is set: with target 1 and control 0, index 1
    // (binary 01) maps to 3 (binary 11). Column b gets a single 1, so m is a permutation matrix.
    if ((b >> control) & 1) out ^= 1 << target;
    m(out, b) = 1;
  }
  return m;
}

// Qubit 0 is the right-hand factor, as in Dense.
Mat Embed1(const Mat& g, int q) {
  return q == 0 ? Eigen::kroneckerProduct(Mat::Identity(2, 2), g).eval()
                : Eigen::kroneckerProduct(g, Mat::Identity(2, 2)).eval();
}

// Any name other than H, S, X or Y falls through to ApplyZ.
void Apply(PauliStringXZ& p, const std::string& gate, int q) {
  if (gate == "H")
    p.ApplyH(q);
  else if (gate == "S")
    p.ApplyS(q);
  else if (gate == "X")
    p.ApplyX(q);
  else if (gate == "Y")
    p.ApplyY(q);
  else
    p.ApplyZ(q);
}

// Every one-qubit gate on every two-qubit Pauli (acting on either qubit), and
// CX in both orientations on every two-qubit Pauli: the signed and
// coefficient strings must equal U P U^dagger exactly, the plain one up to
// the scalar.
TEST(PauliStringConjugation, MatchesDenseConjugationForEveryPauliAndGate) {
  const std::string letters = "IXYZ";
  // All 16 two-qubit Paulis, first character on qubit 0.
  std::vector<std::string> paulis;
  for (char a : letters)
    for (char b : letters) paulis.push_back(std::string{a, b});
  for (const std::string& pauli : paulis) {
    const Mat before = Dense(pauli);
    struct Case {
      std::string gate;
      int q0, q1;
      Mat u;
    };
    std::vector<Case> cases;
    for (const std::string g : {"H", "S", "X", "Y", "Z"})
      for (int q = 0; q < 2; ++q) cases.push_back({g, q, -1, Embed1(Gate1(g), q)});
    // Each CX case is paired with DenseCX, so ApplyCX(a, b) is checked against a matrix with
    // target a and control b.
    cases.push_back({"CX", 1, 0, DenseCX(1, 0)});
    cases.push_back({"CX", 0, 1, DenseCX(0, 1)});
    for (const Case& c : cases) {
      const Mat expected = c.u * before * c.u.adjoint();
      auto sign = Make<PauliStringXZWithSign>(pauli);
      auto coef = Make<PauliStringXZWithCoefficient>(pauli);
      // A coefficient other than 1 checks that the scale survives and that any sign from the gate
      // multiplies it.
      coef.SetCoefficient(0.75);
      auto plain = Make<PauliStringXZ>(pauli);
      if (c.gate == "CX") {
        sign.ApplyCX(c.q0, c.q1);
        coef.ApplyCX(c.q0, c.q1);
        plain.ApplyCX(c.q0, c.q1);
      } else {
        Apply(sign, c.gate, c.q0);
        Apply(coef, c.gate, c.q0);
        Apply(plain, c.gate, c.q0);
      }
      SCOPED_TRACE(pauli + " by " + c.gate + " on " + std::to_string(c.q0) + "," + std::to_string(c.q1));
      const Mat got_sign = (sign.GetSign() ? -1.0 : 1.0) * Dense(LettersOf(sign));
      EXPECT_TRUE(got_sign.isApprox(expected, 1e-12));
      const Mat got_coef = coef.GetCoefficient() * Dense(LettersOf(coef));
      EXPECT_TRUE(got_coef.isApprox(0.75 * expected, 1e-12));
      const Mat got_plain = Dense(LettersOf(plain));
      // The plain string carries no scalar, so either sign of the expected matrix is accepted.
      EXPECT_TRUE(got_plain.isApprox(expected, 1e-12) || got_plain.isApprox(-expected, 1e-12));
    }
  }
}

TEST(PauliStringConjugation, NamedCases) {
  struct Case {
    std::string start;
    std::string gate;
    std::string letters;
    bool negated;
  };
  // Each case gives the starting letters, the gate on qubit 0 (or CX with control 0 and target 1),
  // the expected letters and whether the scalar ends up negative. For example, XI becomes XX
  // because CX spreads X from the control to the target.
  const std::vector<Case> cases = {
      {"Y", "H", "Y", true},     {"X", "H", "Z", false},    {"X", "S", "Y", false},
      {"Y", "S", "X", true},     {"Z", "S", "Z", false},    {"XI", "CX", "XX", false},
      {"IZ", "CX", "ZZ", false}, {"YZ", "CX", "XY", false}, {"XZ", "CX", "YY", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.start + " " + c.gate);
    auto s = Make<PauliStringXZWithSign>(c.start);
    auto k = Make<PauliStringXZWithCoefficient>(c.start);
    auto p = Make<PauliStringXZ>(c.start);
    if (c.gate == "CX") {
      s.ApplyCX(1, 0);
      k.ApplyCX(1, 0);
      p.ApplyCX(1, 0);
    } else {
      Apply(s, c.gate, 0);
      Apply(k, c.gate, 0);
      Apply(p, c.gate, 0);
    }
    EXPECT_EQ(LettersOf(s), c.letters);
    EXPECT_EQ(LettersOf(p), c.letters);
    EXPECT_EQ(s.GetSign(), c.negated);
    // The coefficient is never set here, so it starts at 1 (as the text-form test also expects). A
    // negated result must therefore read exactly -1.0.
    EXPECT_EQ(k.GetCoefficient(), c.negated ? -1.0 : 1.0);
  }
}

// On the all-zero state the value is 0 whenever an X or Y letter is present, and otherwise the
// scalar: IZY gives 0 and IZZ gives 1.
TEST(PauliString, ExpectationValueOnZeroState) {
  auto zz = Make<PauliStringXZWithCoefficient>("ZZ");
  zz.SetCoefficient(0.25);
  EXPECT_EQ(zz.ExpectationValue(), 0.25);
  auto xi = Make<PauliStringXZWithSign>("XI");
  xi.SetSign(true);
  EXPECT_EQ(xi.ExpectationValue(), 0.0);
  auto zi = Make<PauliStringXZWithSign>("ZI");
  zi.SetSign(true);
  EXPECT_EQ(zi.ExpectationValue(), -1.0);
  EXPECT_EQ(Make<PauliStringXZ>("IZY").ExpectationValue(), 0.0);
  EXPECT_EQ(Make<PauliStringXZ>("IZZ").ExpectationValue(), 1.0);
  auto inf = Make<PauliStringXZWithCoefficient>("X");
  inf.SetCoefficient(INFINITY);
  // An infinite coefficient on X gives NaN, which is inf times 0, so the zero is scaled by the
  // coefficient rather than returned directly.
  EXPECT_TRUE(std::isnan(inf.ExpectationValue()));
}

TEST(PauliString, TextForms) {
  auto s = Make<PauliStringXZWithSign>("XIZ");
  s.SetSign(true);
  EXPECT_EQ(s.ToString(), "-XIZ");
  auto k = Make<PauliStringXZWithCoefficient>("YZ");
  k.SetCoefficient(0.5);
  // The coefficient is printed with six decimals, followed by " * " and the letters.
  EXPECT_EQ(k.ToString(), "0.500000 * YZ");
  EXPECT_EQ(Make<PauliStringXZ>("IXYZ").ToString(), "IXYZ");
  // A default signed string has no qubits, so only the "+" prefix is printed.
  EXPECT_EQ(PauliStringXZWithSign().ToString(), "+");
  EXPECT_EQ(PauliStringXZWithCoefficient(0).ToString(), "1.000000 * ");
}

TEST(PauliString, ClearKeepsSizeAndResetsScalar) {
  auto s = Make<PauliStringXZWithSign>("XYZ");
  s.SetSign(true);
  s.Clear();
  EXPECT_EQ(s.ToString(), "+III");
  auto k = Make<PauliStringXZWithCoefficient>("XY");
  k.SetCoefficient(-3);
  k.Clear();
  EXPECT_EQ(k.ToString(), "1.000000 * II");
}

// FNV-1a over the little-endian bytes of 32-bit words, written from the
// definition: the reference for the set hash.
uint64_t ReferenceHash(const std::vector<bool>& bits) {
  // Bit i goes to word i/32, bit i%32: 33 bits need two words, and bit 32 is bit 0 of the second
  // word.
  std::vector<uint32_t> words((bits.size() + 31) / 32, 0);
  for (size_t i = 0; i < bits.size(); ++i)
    if (bits[i]) words[i / 32] |= uint32_t{1} << (i % 32);
  // These are the 64-bit FNV-1a offset basis and prime. Each word is fed as four bytes, low byte
  // first, with an xor then a multiply per byte.
  uint64_t h = 14695981039346656037ULL;
  for (uint32_t w : words)
    for (int b = 0; b < 4; ++b) {
      h ^= (w >> (8 * b)) & 0xFF;
      h *= 1099511628211ULL;
    }
  return h;
}

TEST(PauliStringSet, HashIsFnv1aOverThirtyTwoBitWords) {
  // The sizes straddle the 32- and 64-bit word boundaries; n = 0 hashes no words and yields the
  // offset basis.
  for (size_t n : {0, 1, 5, 31, 32, 33, 40, 64, 65, 100}) {
    std::mt19937_64 rng(n + 7);
    PauliStringXZWithCoefficient p(n);
    std::vector<bool> xs(n), zs(n);
    for (size_t q = 0; q < n; ++q) {
      xs[q] = rng() & 1;
      zs[q] = rng() & 1;
      p.SetX(q, xs[q]);
      p.SetZ(q, zs[q]);
    }
    // The z hash is shifted left by one before the xor, so strings whose X and Z bits are swapped
    // do not collide trivially.
    const uint64_t expected = ReferenceHash(xs) ^ (ReferenceHash(zs) << 1);
    EXPECT_EQ(Vrel::PauliStringHash{}(p), expected) << "n = " << n;
  }
}

// Equality and hash depend only on the bits and the qubit count, never on the coefficient.
TEST(PauliStringSet, EqualityIgnoresCoefficient) {
  auto a = Make<PauliStringXZWithCoefficient>("XYZI");
  auto b = Make<PauliStringXZWithCoefficient>("XYZI");
  a.SetCoefficient(0.3);
  b.SetCoefficient(-0.7);
  EXPECT_TRUE(Vrel::PauliStringEqual{}(a, b));
  EXPECT_EQ(Vrel::PauliStringHash{}(a), Vrel::PauliStringHash{}(b));
  EXPECT_FALSE(Vrel::PauliStringEqual{}(a, Make<PauliStringXZWithCoefficient>("XYZZ")));
  EXPECT_FALSE(Vrel::PauliStringEqual{}(a, Make<PauliStringXZWithCoefficient>("XYZII")));
  std::unordered_set<PauliStringXZWithCoefficient, Vrel::PauliStringHash, Vrel::PauliStringEqual> set;
  set.insert(a);
  // Inserting b fails because the set already holds a, which compares equal.
  EXPECT_FALSE(set.insert(b).second);
}

// Moving a derived string (as a growing vector does) must carry its sign or
// coefficient along with the bits.
TEST(PauliString, MoveKeepsSignAndCoefficientInVectorGrowth) {
  std::vector<PauliStringXZWithSign> signs;
  std::vector<PauliStringXZWithCoefficient> coefs;
  for (int i = 0; i < 100; ++i) {
    auto s = Make<PauliStringXZWithSign>("XZ");
    // One hundred push_backs trigger several reallocations, each of which moves every stored
    // element.
    s.SetSign(i % 2);
    signs.push_back(std::move(s));
    auto k = Make<PauliStringXZWithCoefficient>("YI");
    k.SetCoefficient(i);
    coefs.push_back(std::move(k));
  }
  for (int i = 0; i < 100; ++i) {
    EXPECT_EQ(signs[i].GetSign(), i % 2 == 1);
    EXPECT_EQ(signs[i].ToString(), i % 2 ? "-XZ" : "+XZ");
    EXPECT_EQ(coefs[i].GetCoefficient(), i);
  }
  PauliStringXZWithSign source = Make<PauliStringXZWithSign>("XX");
  PauliStringXZWithSign moved(std::move(source));
  // A moved-from string is left with zero qubits.
  EXPECT_EQ(source.GetNumberOfQubits(), 0u);
  EXPECT_EQ(moved.ToString(), "+XX");
}

TEST(PauliString, ResizeKeepsLettersAndAddsIdentity) {
  auto p = Make<PauliStringXZWithCoefficient>("XYZ");
  // Growing to 70 qubits crosses the 64-bit word boundary; the added qubits read as I.
  p.Resize(70);
  EXPECT_EQ(p.GetNumberOfQubits(), 70u);
  EXPECT_EQ(LettersOf(p), "XYZ" + std::string(67, 'I'));
  p.SetX(69, true);
  // Shrinking drops the X set on qubit 69. Equality with a fresh "XY" shows that the dropped bits
  // do not linger.
  p.Resize(2);
  EXPECT_EQ(LettersOf(p), "XY");
  EXPECT_TRUE(Vrel::PauliStringEqual{}(p, Make<PauliStringXZWithCoefficient>("XY")));
}

// Each failing call leaves the string unchanged. GetX on an out-of-range qubit returns false
// instead of throwing.
TEST(PauliString, BadQubitsThrowAndChangeNothing) {
  auto s = Make<PauliStringXZWithSign>("XY");
  EXPECT_THROW(s.ApplyH(2), std::out_of_range);
  EXPECT_THROW(s.ApplyCX(0, 5), std::out_of_range);
  EXPECT_THROW(s.ApplyCX(1, 1), std::invalid_argument);
  EXPECT_THROW(s.SetX(2, true), std::out_of_range);
  EXPECT_EQ(s.ToString(), "+XY");
  EXPECT_FALSE(s.GetX(1000));
}

TEST(PauliString, WeightAndCommutation) {
  // Weight counts the non-I letters: X, Y and Z give 3.
  EXPECT_EQ(Make<PauliStringXZ>("XIYZI").Weight(), 3u);
  // XX and ZZ anticommute on two positions, an even count, so they commute; XI and ZI differ on
  // just one.
  EXPECT_TRUE(Make<PauliStringXZ>("XX").Commutes(Make<PauliStringXZ>("ZZ")));
  EXPECT_FALSE(Make<PauliStringXZ>("XI").Commutes(Make<PauliStringXZ>("ZI")));
}

}  // namespace

namespace {

// Random letters on n qubits, drawn by a seeded generator.
std::vector<char> RandomLetters(size_t n, std::mt19937_64& rng) {
  std::vector<char> letters(n);
  for (char& c : letters) c = "IXYZ"[rng() % 4];
  return letters;
}

void SetLetters(PauliStringXZ& p, const std::vector<char>& letters) {
  for (size_t q = 0; q < letters.size(); ++q) {
    p.SetX(q, letters[q] == 'X' || letters[q] == 'Y');
    p.SetZ(q, letters[q] == 'Z' || letters[q] == 'Y');
  }
}

// Turns a letter list into a string for comparison with ToString.
std::string Text(const std::vector<char>& letters) { return std::string(letters.begin(), letters.end()); }

}  // namespace

// Short strings keep their bits inside the object, long ones on the heap:
// resizing, copying, moving and swapping across that boundary keep every
// letter (checked against plain character lists).
TEST(PauliStringStorage, ResizeCopyMoveAndSwapAcrossTheInlineBoundary) {
  // A fixed seed keeps the random letters reproducible across runs.
  std::mt19937_64 rng(20261215);
  // The sizes sit on and around 64 and 128, where storage moves from inline words to the heap.
  const size_t sizes[] = {0, 1, 63, 64, 65, 128, 129, 200, 300};
  for (size_t from : sizes) {
    for (size_t to : sizes) {
      const std::vector<char> a = RandomLetters(from, rng);
      const std::vector<char> b = RandomLetters(to, rng);
      PauliStringXZWithCoefficient p(from);
      SetLetters(p, a);
      p.SetCoefficient(0.25);

      // Resize keeps the common qubits; new qubits are I.
      PauliStringXZWithCoefficient r = p;
      r.Resize(to);
      std::vector<char> expected = a;
      expected.resize(to, 'I');
      // Qualifying the call uses the base ToString, which prints the letters without the
      // coefficient prefix.
      EXPECT_EQ(r.PauliStringXZ::ToString(), Text(expected)) << from << " -> " << to;
      EXPECT_EQ(r.Weight(),
                static_cast<size_t>(std::count_if(expected.begin(), expected.end(), [](char c) { return c != 'I'; })));

      // Copy and move assignment onto a string of another size.
      PauliStringXZWithCoefficient q(to);
      SetLetters(q, b);
      PauliStringXZWithCoefficient copy(to);
      copy = p;
      EXPECT_EQ(copy.PauliStringXZ::ToString(), Text(a));
      EXPECT_EQ(copy.GetCoefficient(), 0.25);
      EXPECT_TRUE(Vrel::PauliStringEqual{}(copy, p));
      EXPECT_EQ(Vrel::PauliStringHash{}(copy), Vrel::PauliStringHash{}(p));
      PauliStringXZWithCoefficient moved(std::move(copy));
      EXPECT_EQ(moved.PauliStringXZ::ToString(), Text(a));
      EXPECT_EQ(copy.GetNumberOfQubits(), 0u);
      moved = std::move(q);
      EXPECT_EQ(moved.PauliStringXZ::ToString(), Text(b));
      // Move assignment swaps contents, so q now holds p's letters.
      EXPECT_EQ(q.PauliStringXZ::ToString(), Text(a));  // move assignment exchanges

      // Gates after the transitions act on the right words.
      if (to >= 2) {
        // A CX between the last and first qubits touches both ends of the storage after the moves.
        moved.ApplyCX(to - 1, 0);
        PauliStringXZWithCoefficient fresh(to);
        SetLetters(fresh, b);
        fresh.ApplyCX(to - 1, 0);
        EXPECT_TRUE(Vrel::PauliStringEqual{}(moved, fresh));
        EXPECT_EQ(moved.GetCoefficient(), fresh.GetCoefficient());
      }
    }
  }
}

// The propagator's term lists hold millions of strings of up to 128 qubits:
// each bit vector is its two inline words (or, past them, a heap pointer in
// the same place) and a size, so a whole term is nine words.
TEST(PauliStringStorage, TermOfUpTo128QubitsIsNineWords) {
  // Nine words bound the whole term: the bit vectors, the qubit count and the coefficient.
  EXPECT_LE(sizeof(PauliStringXZWithCoefficient), 9 * sizeof(uint64_t));
  EXPECT_LE(sizeof(Vrel::PauliWords), 3 * sizeof(uint64_t));
}
