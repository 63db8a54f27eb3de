/*
 * Keeps the Clifford tableau of an extended stabilizer frame, the packed label rows of its
 * components, a hash index from label to component, Pauli descriptors for the amplitude code, and
 * the frame's copy rules. Gate updates reach the tableau through MultiplyImages and
 * LeftMultiplyImage, which track each product's power of i and refuse non-Hermitian results.
 * Conjugate and ApplyPauliQuarterTurn push a Pauli through the images, and Rebase with RebaseLabel
 * changes basis after a measurement. ApplyPauliQuarterTurn writes all four basis scratch rows,
 * including the two RebasedXPart reads, so a rebased X part must be read first. ComponentIndex
 * must be prepared after labels change and before Find.
 */
#include "vrel/clifford_frame.h"

#include <algorithm>
#include <bit>
#include <limits>
#include <stdexcept>

#include "utils/bit_words.h"
#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "vrel/allocation_error.h"

namespace Vrel {

namespace {

using word_t = CliffordBasis::word_t;

namespace BW = Utils::BitWords;
using BW::WordCount;

// Bits set in both a and b over w words: the Y count |x AND z| of one Pauli, or, taken mod 2, the
// parity of a symplectic product.
unsigned PopAnd(const word_t* a, const word_t* b, size_t w) {
  unsigned c = 0;
  for (size_t i = 0; i < w; ++i) c += static_cast<unsigned>(std::popcount(a[i] & b[i]));
  return c;
}

// |(a1 ^ a2) & (b1 ^ b2)|, the Y count of a product's parts.
unsigned PopXorAnd(const word_t* a1, const word_t* a2, const word_t* b1, const word_t* b2, size_t w) {
  unsigned c = 0;
  for (size_t i = 0; i < w; ++i) c += static_cast<unsigned>(std::popcount((a1[i] ^ a2[i]) & (b1[i] ^ b2[i])));
  return c;
}

// Both rows must hold exactly w words, checked before any row is read.
void CheckRows(std::span<const word_t> x, std::span<const word_t> z, size_t w) {
  if (x.size() != w || z.size() != w) throw std::invalid_argument("Pauli and Clifford basis dimensions do not match");
}

// i^k for k mod 4.
std::complex<double> PowerOfI(unsigned k) {
  // Indexing by k & 3 stays correct when k has wrapped below zero in unsigned arithmetic, because
  // 2^32 is a multiple of 4.
  static const std::complex<double> kPowers[4] = {{1, 0}, {0, 1}, {-1, 0}, {0, -1}};
  return kPowers[k & 3U];
}

// SplitMix64's finaliser.
constexpr uint64_t Mix(uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  v ^= v >> 31;
  return v;
}

}  // namespace

// ---------------------------------------------------------------- CliffordBasis

long double CliffordBasis::TableauBytes(size_t num_qubits) {
  // 4 n rows of W words, two sign blocks and four scratch rows of W words.
  const long double w = static_cast<long double>(WordCount(num_qubits));
  // Long double keeps the sum from wrapping for huge n. Example: n = 100 gives W = 2 and (400 + 6)
  // * 2 * 8 = 6496 bytes.
  return (4.0L * static_cast<long double>(num_qubits) + 6.0L) * w * sizeof(word_t);
}

namespace {

constexpr const char* kTableauName = "an extended stabilizer tableau";

// The rows of an n-qubit basis, refused before allocating when the machine
// cannot hold them: zero-filling rows larger than physical memory would push
// the machine into swap long before the allocator gave up, and a word count
// that overflows 4 n W would allocate too little.
std::vector<word_t> AllocateRows(size_t num_qubits) {
  // A reported physical size of zero skips the memory test, leaving only the vector size limit.
  const long double bytes = CliffordBasis::TableauBytes(num_qubits);
  const long double max_words = static_cast<long double>(std::vector<word_t>().max_size());
  const uint64_t physical = Utils::PhysicalMemoryBytes();
  const bool beyond_memory = physical > 0 && bytes > static_cast<long double>(physical);
  // Since (4n + 6)W words fit under max_size, the smaller size_t product 4nW below cannot
  // overflow.
  if (beyond_memory || bytes / sizeof(word_t) > max_words) throw AllocationError(kTableauName, num_qubits, bytes);
  try {
    return std::vector<word_t>(4 * num_qubits * WordCount(num_qubits), 0);
  } catch (const std::bad_alloc&) {
    // A failed allocation is reported with the same name, qubit count and byte estimate as a
    // refused one.
    throw AllocationError(kTableauName, num_qubits, bytes);
  }
}

}  // namespace

CliffordBasis::CliffordBasis(size_t num_qubits)
    : n_(num_qubits),
      w_(WordCount(num_qubits)),
      sign_stride_(w_),
      rows_(AllocateRows(num_qubits)),
      signs_(2 * w_, 0),
      scratch_(4 * w_, 0) {
  // Diagonal bits of the X part of M(X_i) and of the Z part of M(Z_i); all signs start at zero.
  // Example, n = 3: M(X_1) has X part 010.
  for (size_t i = 0; i < n_; ++i) {
    BW::SetOne(XRow(0, i), i);
    BW::SetOne(ZRow(1, i), i);
  }
}

// The scratch holds no state worth copying, so the copy gets a fresh zeroed one.
CliffordBasis::CliffordBasis(const CliffordBasis& other)
    : n_(other.n_),
      w_(other.w_),
      sign_stride_(other.sign_stride_),
      rows_(other.rows_),
      signs_(other.signs_),
      scratch_(4 * other.w_, 0) {}

CliffordBasis::CliffordBasis(CliffordBasis&& other) noexcept
    : n_(other.n_),
      w_(other.w_),
      sign_stride_(other.sign_stride_),
      rows_(std::move(other.rows_)),
      signs_(std::move(other.signs_)),
      scratch_(std::move(other.scratch_)) {
  // Emptied explicitly, because a moved-from vector is only guaranteed to be valid, not empty.
  other.rows_.clear();
  other.signs_.clear();
  other.scratch_.clear();
}

CliffordBasis& CliffordBasis::operator=(const CliffordBasis& other) {
  if (this != &other) {
    n_ = other.n_;
    w_ = other.w_;
    sign_stride_ = other.sign_stride_;
    rows_ = other.rows_;
    signs_ = other.signs_;
    // Only the size is fixed; scratch contents are never carried over from the source.
    scratch_.resize(4 * w_, 0);
  }
  return *this;
}

CliffordBasis& CliffordBasis::operator=(CliffordBasis&& other) noexcept {
  if (this != &other) {
    n_ = other.n_;
    w_ = other.w_;
    sign_stride_ = other.sign_stride_;
    rows_ = std::move(other.rows_);
    signs_ = std::move(other.signs_);
    scratch_ = std::move(other.scratch_);
    other.rows_.clear();
    other.signs_.clear();
    other.scratch_.clear();
  }
  return *this;
}

void CliffordBasis::CheckImage(size_t block, size_t index) const {
  // Indices are unsigned, so this single comparison also covers what would be negative.
  if (block > 1 || index >= n_) throw std::out_of_range("Qubit index is outside the Clifford basis");
}

CliffordBasis::ImageView CliffordBasis::View(size_t block, size_t index) const {
  CheckImage(block, index);
  ImageView v;
  v.x = XRow(block, index);
  v.z = ZRow(block, index);
  v.words = w_;
  v.num_qubits = n_;
  // Points at the word of this block's W-word sign region that holds bit index. Example: index 70
  // lands in word 1 of the block.
  v.sign_word = signs_.data() + block * sign_stride_ + BW::WordOf(index);
  v.sign_mask = BW::Mask(index);
  return v;
}

void CliffordBasis::SetSign(size_t block, size_t index, bool value) {
  // Does no bounds check; every caller runs CheckImage first or takes its index from a checked
  // loop.
  BW::Set(signs_.data() + block * sign_stride_, index, value);
}

void CliffordBasis::MultiplyImages(size_t dest_block, size_t dest_index, size_t first_block, size_t first_index,
                                   size_t second_block, size_t second_index, unsigned extra_power) {
  CheckImage(dest_block, dest_index);
  CheckImage(first_block, first_index);
  CheckImage(second_block, second_index);
  const word_t* x1 = XRow(first_block, first_index);
  const word_t* z1 = ZRow(first_block, first_index);
  const word_t* x2 = XRow(second_block, second_index);
  const word_t* z2 = ZRow(second_block, second_index);
  const unsigned s = unsigned(GetSign(first_block, first_index)) + unsigned(GetSign(second_block, second_index));
  // (-1)^s1 i^|x1z1| X^x1 Z^z1 * (-1)^s2 i^|x2z2| X^x2 Z^z2: moving Z^z1 past
  // X^x2 gives (-1)^(z1.x2); the result's own Y count is taken back out.
  const unsigned e = (extra_power + PopAnd(x1, z1, w_) + PopAnd(x2, z2, w_) + 2 * (s + PopAnd(z1, x2, w_)) -
                      PopXorAnd(x1, x2, z1, z2, w_)) &
                     3U;
  // Raised before any row or sign is written, so the map is left unchanged.
  if (e & 1U) throw std::logic_error("A Clifford map produced a non-Hermitian Pauli product");
  word_t* dx = XRow(dest_block, dest_index);
  word_t* dz = ZRow(dest_block, dest_index);
  // Word by word, each word read before it is written: dest may be an input.
  for (size_t i = 0; i < w_; ++i) {
    dx[i] = x1[i] ^ x2[i];
    dz[i] = z1[i] ^ z2[i];
  }
  SetSign(dest_block, dest_index, e == 2);
}

void CliffordBasis::LeftMultiplyImage(size_t block, size_t index, std::span<const word_t> x_row,
                                      std::span<const word_t> z_row, bool sign, unsigned extra_power) {
  CheckImage(block, index);
  CheckRows(x_row, z_row, w_);
  word_t* x1 = XRow(block, index);
  word_t* z1 = ZRow(block, index);
  const word_t* x2 = x_row.data();
  const word_t* z2 = z_row.data();
  const unsigned s = unsigned(GetSign(block, index)) + unsigned(sign);
  // P is the left factor, so the commutation term pairs P's Z part with the image's X part (x1
  // here is the image, not P).
  const unsigned e = (extra_power + PopAnd(x1, z1, w_) + PopAnd(x2, z2, w_) + 2 * (s + PopAnd(x1, z2, w_)) -
                      PopXorAnd(x1, x2, z1, z2, w_)) &
                     3U;
  if (e & 1U) throw std::logic_error("A Clifford map produced a non-Hermitian Pauli product");
  // Safe in place: the phase was already computed from the old rows.
  for (size_t i = 0; i < w_; ++i) {
    x1[i] ^= x2[i];
    z1[i] ^= z2[i];
  }
  SetSign(block, index, e == 2);
}

void CliffordBasis::SwapImages(size_t block_a, size_t index_a, size_t block_b, size_t index_b) {
  CheckImage(block_a, index_a);
  CheckImage(block_b, index_b);
  std::swap_ranges(XRow(block_a, index_a), XRow(block_a, index_a) + w_, XRow(block_b, index_b));
  std::swap_ranges(ZRow(block_a, index_a), ZRow(block_a, index_a) + w_, ZRow(block_b, index_b));
  const bool sa = GetSign(block_a, index_a);
  SetSign(block_a, index_a, GetSign(block_b, index_b));
  SetSign(block_b, index_b, sa);
}

void CliffordBasis::FlipSign(size_t block, size_t index) {
  CheckImage(block, index);
  BW::Flip(signs_.data() + block * sign_stride_, index);
}

// CX leaves every generator alone except two: X_c becomes X_c X_t and Z_t becomes Z_c Z_t. So
// M(X_c) <- M(X_c) M(X_t) and M(Z_t) <- M(Z_c) M(Z_t). Neither update reads the image the other
// writes, so their order does not matter.
void CliffordBasis::ApplyCX(Types::qubit_t target, Types::qubit_t control) {
  // Both indices are checked before the equality test and before any change.
  CheckImage(0, target);
  CheckImage(0, control);
  if (target == control) throw std::invalid_argument("A two-qubit gate needs two distinct qubits");
  MultiplyImages(0, control, 0, control, 0, target, 0);
  MultiplyImages(1, target, 1, control, 1, target, 0);
}

void CliffordBasis::UnpackPauli(const PauliStringXZ& pauli, word_t* x_row, word_t* z_row) const {
  const auto& xs = pauli.XWords();
  const auto& zs = pauli.ZWords();
  for (size_t i = 0; i < w_; ++i) {
    // Words the string does not hold are filled with zero, so exactly W words are always written.
    x_row[i] = i < xs.size() ? xs[i] : 0;
    z_row[i] = i < zs.size() ? zs[i] : 0;
  }
}

PauliStringXZWithSign CliffordBasis::PackPauli(const word_t* x_row, const word_t* z_row, bool sign) const {
  PauliStringXZWithSign p(n_);
  BW::ForEachSet(x_row, w_, [&p](size_t q) { p.SetX(q, true); });
  BW::ForEachSet(z_row, w_, [&p](size_t q) { p.SetZ(q, true); });
  p.SetSign(sign);
  return p;
}

// M(P) is built as (-1)^s i^{|xz|} times the product, left to right, of M(X_j) for set x bits in
// ascending j, then M(Z_j) for set z bits.
bool CliffordBasis::ConjugateInto(const word_t* x, const word_t* z, bool sign, word_t* out_x, word_t* out_z) const {
  std::fill(out_x, out_x + w_, 0);
  std::fill(out_z, out_z + w_, 0);
  // The product of the images, left to right, with its power of i in k.
  unsigned k = 2 * unsigned(sign) + PopAnd(x, z, w_);
  auto multiply = [&](size_t block, size_t j) {
    const word_t* xi = XRow(block, j);
    const word_t* zi = ZRow(block, j);
    // Each image is appended on the right, so moving the running Z part past the image's X part
    // costs (-1)^(out_z . xi).
    k += PopAnd(xi, zi, w_) + 2 * (unsigned(GetSign(block, j)) + PopAnd(xi, out_z, w_));
    for (size_t i = 0; i < w_; ++i) {
      out_x[i] ^= xi[i];
      out_z[i] ^= zi[i];
    }
  };
  BW::ForEachSet(x, w_, [&multiply](size_t j) { multiply(0, j); });
  BW::ForEachSet(z, w_, [&multiply](size_t j) { multiply(1, j); });
  // The result's own Y count is removed. Example, identity basis, P = Y on one qubit: k starts at
  // 1, the two images add 0, and 1 - 1 = 0 gives sign +.
  k = (k - PopAnd(out_x, out_z, w_)) & 3U;
  if (k & 1U) throw std::logic_error("A Clifford map produced a non-Hermitian Pauli");
  return k == 2;
}

PauliStringXZWithSign CliffordBasis::Conjugate(const PauliStringXZ& pauli) const {
  if (pauli.GetNumberOfQubits() != n_) throw std::invalid_argument("Pauli and Clifford basis dimensions do not match");
  // With no qubits there is nothing to map, and the working space is never touched.
  if (n_ == 0) return PauliStringXZWithSign(0);
  // One working space per thread: concurrent conjugations never share it.
  thread_local std::vector<word_t> work;
  // Being thread_local, this lets a const basis serve concurrent callers without touching its own
  // scratch_.
  work.resize(2 * w_);
  const bool s = ConjugateInto(pauli.XWords().data(), pauli.ZWords().data(), false, work.data(), work.data() + w_);
  return PackPauli(work.data(), work.data() + w_, s);
}

void CliffordBasis::ApplyPauliQuarterTurn(const PauliStringXZ& pauli, bool inverse) {
  if (pauli.GetNumberOfQubits() != n_) throw std::invalid_argument("Pauli and Clifford basis dimensions do not match");
  if (n_ == 0) return;
  word_t* in_x = scratch_.data();
  word_t* in_z = in_x + w_;
  word_t* out_x = in_z + w_;
  word_t* out_z = out_x + w_;
  UnpackPauli(pauli, in_x, in_z);
  // M(P) is taken once, from the map before any image changes, and stays in the out rows while the
  // images are rewritten.
  const bool s = ConjugateInto(in_x, in_z, false, out_x, out_z);
  // G^dagger Q G = +-i P Q for every generator Q that anticommutes with P;
  // the others are untouched.
  const unsigned power = 1 + 2 * unsigned(inverse);
  const std::span<const word_t> px(out_x, w_), pz(out_z, w_);
  for (size_t i = 0; i < n_; ++i) {
    const bool z_bit = BW::Get(in_z, i);
    const bool x_bit = BW::Get(in_x, i);
    // X_i anticommutes with P exactly when P has a Z on qubit i, and Z_i exactly when P has an X
    // there. A Y updates both images.
    if (z_bit) LeftMultiplyImage(0, i, px, pz, s, power);
    if (x_bit) LeftMultiplyImage(1, i, px, pz, s, power);
  }
}

size_t CliffordBasis::Rebase(Types::qubit_t q) {
  CheckImage(1, q);
  // The measured image is copied out first: the loop below rewrites (1, q) itself, and XORing it
  // with its own live rows would zero it part-way through.
  word_t* xp = scratch_.data() + 2 * w_;
  word_t* zp = xp + w_;
  std::copy(XRow(1, q), XRow(1, q) + w_, xp);
  std::copy(ZRow(1, q), ZRow(1, q) + w_, zp);
  const bool sp = GetSign(1, q);
  const size_t a = BW::FirstSet(xp, w_, n_);
  // Raised before any image is changed.
  if (a == n_) throw std::logic_error("Cannot rebase a deterministic Pauli measurement");
  const size_t aw = BW::WordOf(a);
  const word_t am = BW::Mask(a);
  const unsigned zpa = (zp[aw] & am) ? 1U : 0U;
  const unsigned p_ys = PopAnd(xp, zp, w_);
  // Every image R becomes V^dagger R V, where V maps the new basis state y
  // to the eigenvector (|y0> + (-1)^{y_a} phi(y0) |y0 ^ xp>) / sqrt(2) of the
  // measured image (y0 = y with bit a clear).
  for (size_t block = 0; block < 2; ++block) {
    for (size_t idx = 0; idx < n_; ++idx) {
      word_t* x = XRow(block, idx);
      word_t* z = ZRow(block, idx);
      const unsigned dx = PopAnd(x, zp, w_) & 1U;
      const unsigned dz = PopAnd(z, xp, w_) & 1U;
      const bool h = (x[aw] & am) != 0;
      const unsigned k0 = PopAnd(x, z, w_);
      if (h)
        for (size_t i = 0; i < w_; ++i) {
          x[i] ^= xp[i];
          z[i] ^= zp[i];
        }
      // X bit a of the new image records whether it anticommutes with the measured image (dx ^
      // dz); Z bit a records whether it had an X on qubit a.
      x[aw] = (dx ^ dz) ? (x[aw] | am) : (x[aw] & ~am);
      z[aw] = h ? (z[aw] | am) : (z[aw] & ~am);
      const unsigned f = (dx == dz) ? dx : (dx ^ zpa);
      const unsigned t = PopAnd(x, zp, w_) & 1U;
      const unsigned k1 = PopAnd(x, z, w_);
      const unsigned g = h ? p_ys + 2 * unsigned(sp) + 2 * (dz ^ f ^ t) : 0U;
      // Example, the measured image itself: dx = dz, h = 1, its rows XOR to zero, so it becomes
      // Z_a. Since k1 = 0 and g = p_ys + 2 sp, e = 0 and its sign is +.
      const unsigned e = (k0 + 2 * unsigned(GetSign(block, idx)) - k1 - g) & 3U;
      if (e & 1U) throw std::logic_error("Measurement produced an invalid inverse Clifford phase");
      SetSign(block, idx, e == 2);
    }
  }
  return a;
}

size_t CliffordBasis::RebaseLabel(Types::qubit_t q, bool outcome, word_t* label, size_t words) {
  CheckImage(1, q);
  // The size is checked before Rebase, so a mismatch leaves the basis unchanged.
  if (words != w_) throw std::invalid_argument("Measurement and Clifford basis dimensions do not match");
  const size_t a = Rebase(q);
  const word_t* xp = RebasedXPart();
  // Example: label 0101, X part 0011, a = 0. Bit 0 is set, so the label becomes 0110, and bit 0 is
  // then set to the outcome.
  if (BW::Get(label, a)) BW::XorInto(label, xp, w_);
  BW::Set(label, a, outcome);
  return a;
}

// ---------------------------------------------------------------- PackedBitRows

void PackedBitRows::AppendXor(const word_t* a, const word_t* b) {
  // a or b may be rows of this store; growing may move them, so they are
  // re-addressed by offset afterwards.
  const word_t* begin = words_.data();
  const word_t* end = begin + words_.size();
  const bool a_inside = a >= begin && a < end;
  const bool b_inside = b != nullptr && b >= begin && b < end;
  const size_t a_off = a_inside ? static_cast<size_t>(a - begin) : 0;
  const size_t b_off = b_inside ? static_cast<size_t>(b - begin) : 0;
  const size_t at = words_.size();
  // Growing may reallocate, which is why the offsets were taken before this call.
  words_.resize(at + w_);
  if (a_inside) a = words_.data() + a_off;
  if (b_inside) b = words_.data() + b_off;
  word_t* dst = words_.data() + at;
  // A null b makes the new row a plain copy of a.
  for (size_t i = 0; i < w_; ++i) dst[i] = a[i] ^ (b ? b[i] : 0);
  ++rows_;
}

void PackedBitRows::MoveRow(size_t from, size_t to) {
  // Rows are whole W-word blocks, so distinct rows never overlap and a forward copy is enough.
  if (from != to) std::copy(Row(from), Row(from) + w_, Row(to));
}

void PackedBitRows::Truncate(size_t count) {
  // A count above the row count keeps every row.
  rows_ = std::min(rows_, count);
  words_.resize(rows_ * w_);
}

// ---------------------------------------------------------------- ComponentIndex

uint64_t ComponentIndex::HashLabel(const word_t* row, size_t words) {
  uint64_t h = Mix(words ^ 0x9e3779b97f4a7c15ULL);
  // Each word is mixed with its position, so equal words at different positions hash differently.
  for (size_t i = 0; i < words; ++i) h = Mix(Mix(row[i] + i) ^ h);
  return h;
}

uint64_t ComponentIndex::HashLabelXor(const word_t* a, const word_t* b, size_t words) {
  uint64_t h = Mix(words ^ 0x9e3779b97f4a7c15ULL);
  // Follows exactly the steps of HashLabel on a ^ b, so Find reaches rows that Insert placed by
  // HashLabel without building the XOR row.
  for (size_t i = 0; i < words; ++i) h = Mix(Mix((a[i] ^ (b ? b[i] : 0)) + i) ^ h);
  return h;
}

size_t ComponentIndex::TableSize(size_t count) {
  constexpr size_t kMax = static_cast<size_t>(std::numeric_limits<int64_t>::max());
  const size_t c = std::max<size_t>(count, 1);
  if (c > kMax) throw std::length_error("Too many packed component labels");
  if (c > kMax / 2) throw std::length_error("Packed component index is too large");
  size_t size = 8;
  // Example: count 5 gives 8, then 16, the first size at least 10. Count 0 is treated as 1 and
  // gives 8.
  while (size < 2 * c) {
    if (size > kMax / 2) throw std::length_error("Packed component index is too large");
    size *= 2;
  }
  return size;
}

int64_t ComponentIndex::Find(const PackedBitRows& labels, const word_t* a, const word_t* b) const {
  if (slots_.empty()) return -1;
  const size_t w = labels.WordsPerRow();
  const size_t mask = slots_.size() - 1;
  size_t slot = HashLabelXor(a, b, w) & mask;
  for (size_t probes = 0; probes < slots_.size(); ++probes, slot = (slot + 1) & mask) {
    const int64_t k = slots_[slot];
    // Slots are never emptied between rebuilds, so an empty slot ends the probe chain.
    if (k < 0) return -1;
    const word_t* row = labels.Row(static_cast<size_t>(k));
    bool equal = true;
    for (size_t i = 0; i < w && equal; ++i) equal = row[i] == (a[i] ^ (b ? b[i] : 0));
    if (equal) return k;
  }
  return -1;
}

void ComponentIndex::Insert(const PackedBitRows& labels, size_t k) {
  if (slots_.empty()) throw std::logic_error("Packed component index is full");
  const size_t mask = slots_.size() - 1;
  // Linear probing from the hash slot. Duplicates are not detected; a repeated label would take a
  // second slot that Find never reaches.
  size_t slot = HashLabel(labels.Row(k), labels.WordsPerRow()) & mask;
  for (size_t probes = 0; probes < slots_.size(); ++probes, slot = (slot + 1) & mask) {
    if (slots_[slot] < 0) {
      slots_[slot] = static_cast<int64_t>(k);
      return;
    }
  }
  // Sizing keeps at least half the slots empty; this guards the loop only.
  throw std::logic_error("Packed component index is full");
}

void ComponentIndex::Rebuild(const PackedBitRows& labels, size_t expected) {
  const size_t target = TableSize(std::max(labels.RowCount(), expected));
  // Stale until every component is in: a rebuild stopped by an interrupt
  // leaves the index to be rebuilt again.
  valid_ = false;
  // Reallocates when too small or more than four times the target. Example: 3 rows, expected 10,
  // target 32; a table of 256 slots is shrunk to 32.
  if (slots_.size() < target || slots_.size() / target > 4) slots_.assign(target, -1);
  // Still needed when the old slots are reused instead of reassigned.
  std::fill(slots_.begin(), slots_.end(), -1);
  Utils::InterruptCheck interrupt;
  for (size_t k = 0; k < labels.RowCount(); ++k) {
    interrupt();
    Insert(labels, k);
  }
}

void ComponentIndex::Prepare(const PackedBitRows& labels, size_t expected) {
  // Example: 16 slots and 9 expected components give 8 < 9, so the index is rebuilt. valid_ is set
  // only if Rebuild returns.
  if (!valid_ || slots_.size() / 2 < expected) Rebuild(labels, expected);
  valid_ = true;
}

// ---------------------------------------------------------------- PauliDescriptor

void PauliDescriptor::FromImage(const CliffordBasis::ImageView& view) {
  // The parts point into the basis, so they go stale once the basis changes.
  x_ = view.x;
  z_ = view.z;
  w_ = view.words;
  // The phase is i^(Y count + 2 * sign), with the sign bit read through the view.
  phase_ = PowerOfI(PopAnd(view.x, view.z, view.words) + (view.Sign() ? 2U : 0U));
}

void PauliDescriptor::FromPauli(const PauliStringXZWithSign& pauli) {
  w_ = WordCount(pauli.GetNumberOfQubits());
  storage_.assign(2 * w_, 0);
  std::copy(pauli.XWords().begin(), pauli.XWords().begin() + w_, storage_.begin());
  std::copy(pauli.ZWords().begin(), pauli.ZWords().begin() + w_, storage_.begin() + w_);
  x_ = storage_.data();
  z_ = storage_.data() + w_;
  // The phase is computed from the copied storage, so it matches the parts the descriptor points
  // at.
  phase_ = PowerOfI(PopAnd(x_, z_, w_) + (pauli.GetSign() ? 2U : 0U));
}

std::complex<double> PauliDescriptor::PhaseAt(const word_t* label) const {
  // Z^z on |m> gives (-1)^(z . m) before X flips the bits. Example: z = 01 and label 11 give
  // parity 1, so the phase is negated.
  return (PopAnd(z_, label, w_) & 1U) ? -phase_ : phase_;
}

bool PauliDescriptor::HasX() const {
  // Any non-zero word means some X bit is set.
  for (size_t i = 0; i < w_; ++i)
    if (x_[i]) return true;
  return false;
}

// ---------------------------------------------------------------- CliffordFrame

CliffordFrame::CliffordFrame(size_t num_qubits)
    : amplitudes_(1, std::complex<double>(1.0, 0.0)),
      labels_(num_qubits),
      basis_(num_qubits),
      scratch_labels_(num_qubits) {
  const std::vector<uint64_t> zero(labels_.WordsPerRow(), 0);
  // The sole label is all zeros, paired with the amplitude 1 set above.
  labels_.AppendXor(zero.data(), nullptr);
}

// The index starts empty and invalid, so PrepareIndex rebuilds it before the first lookup.
CliffordFrame::CliffordFrame(const CliffordFrame& other)
    : amplitudes_(other.amplitudes_),
      labels_(other.labels_),
      basis_(other.basis_),
      scratch_labels_(other.basis_.GetNumberOfQubits()) {}

CliffordFrame& CliffordFrame::operator=(const CliffordFrame& other) {
  if (this != &other) {
    amplitudes_ = other.amplitudes_;
    labels_ = other.labels_;
    basis_ = other.basis_;
    // The labels were replaced, so the old slots are stale. They are kept for reuse and refilled
    // by the next Prepare.
    index_.valid_ = false;
    scratch_amplitudes_.clear();
    PackedBitRows fresh(other.basis_.GetNumberOfQubits());
    scratch_labels_.Clear();
    // The fresh rows are swapped in only when the qubit count differs; otherwise the cleared rows
    // keep their capacity.
    if (scratch_labels_.BitCount() != fresh.BitCount()) scratch_labels_.Swap(fresh);
    pairs_.clear();
    keep_.clear();
    weights_.clear();
  }
  return *this;
}

}  // namespace Vrel
