#pragma once

#include <complex>
#include <cstddef>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "types.h"
#include "utils/bit_words.h"
#include "vrel/pauli_string.h"

namespace Vrel {

// The records of the extended stabilizer engine: a pure state of n qubits is
// U * sum_k c_k |x_k>, with U a Clifford unitary kept as a tableau and the
// components (c_k, x_k) a sparse list with distinct labels.
//
// Pauli convention used throughout: a triple (x, z, s) of n-bit X and Z parts
// and a sign bit means (-1)^s * i^{|x AND z|} * X^x Z^z, the X factors to the
// left of the Z factors; a qubit with both bits set is a Y. Bit j of every
// n-bit quantity lives in 64-bit word j / 64 at bit j mod 64, the same packing
// as the words of PauliStringXZ, and the bits above n in a last word are zero.

/// The Clifford unitary U of a frame, stored as its conjugation map
/// M(P) = U^dagger P U: the images of the 2n generators X_0..X_{n-1}
/// (block 0) and Z_0..Z_{n-1} (block 1).
///
/// Rows: four blocks of n bit rows of W = ceil(n / 64) words; rows 0..n-1
/// the X parts of M(X_i), n..2n-1 the Z parts of M(X_i), 2n..3n-1 the X parts
/// of M(Z_i), 3n..4n-1 the Z parts of M(Z_i). Signs: W words per block, bit i
/// of block b the sign of image (b, i). A gate G turns U into G U, so the map
/// becomes M'(P) = M(G^dagger P G), which the gate methods of the engine
/// build from the image operations below.
///
/// Image addresses (block, index) with block > 1 or index >= n throw
/// std::out_of_range "Qubit index is outside the Clifford basis" before
/// anything changes.
class CliffordBasis {
 public:
  using word_t = uint64_t;

  /// A read-only view of one image: its X and Z rows (W words each) and the
  /// place of its sign bit. Valid until the basis is changed or destroyed.
  struct ImageView {
    const word_t* x = nullptr;
    const word_t* z = nullptr;
    size_t words = 0;
    size_t num_qubits = 0;
    const word_t* sign_word = nullptr;
    word_t sign_mask = 0;
    bool Sign() const { return (*sign_word & sign_mask) != 0; }
  };

  CliffordBasis() : CliffordBasis(0) {}
  /// The identity map on n qubits: M(X_i) = +X_i, M(Z_i) = +Z_i. A tableau
  /// larger than the machine's physical memory (or than a vector can
  /// address) throws Vrel::AllocationError, naming the qubit count and the
  /// bytes, before anything is allocated; so does a failed allocation.
  explicit CliffordBasis(size_t num_qubits);
  /// Copies the map; the copy gets a zeroed scratch of its own.
  CliffordBasis(const CliffordBasis& other);
  /// Takes the three vectors; the source is left with none.
  CliffordBasis(CliffordBasis&& other) noexcept;
  /// Copies the map and sizes the scratch for it.
  CliffordBasis& operator=(const CliffordBasis& other);
  CliffordBasis& operator=(CliffordBasis&& other) noexcept;

  size_t GetNumberOfQubits() const { return n_; }
  size_t WordsPerRow() const { return w_; }
  /// Bytes of the rows, signs and scratch of an n-qubit basis, computed
  /// without overflow for every n.
  static long double TableauBytes(size_t num_qubits);

  /// image(dest) <- i^extra * image(first) * image(second), first on the
  /// left. All reads happen before the write, so dest may be either input.
  /// A product that is not Hermitian throws std::logic_error "A Clifford map
  /// produced a non-Hermitian Pauli product" before anything is written.
  void MultiplyImages(size_t dest_block, size_t dest_index, size_t first_block, size_t first_index, size_t second_block,
                      size_t second_index, unsigned extra_power);
  /// image(block, index) <- i^extra * P * image(block, index) for the Pauli
  /// P = (x_row, z_row, sign); the rows must hold W words each
  /// (std::invalid_argument "Pauli and Clifford basis dimensions do not
  /// match" otherwise). Non-Hermitian results throw as MultiplyImages does.
  void LeftMultiplyImage(size_t block, size_t index, std::span<const word_t> x_row, std::span<const word_t> z_row,
                         bool sign, unsigned extra_power);
  /// Exchanges two images (X rows, Z rows and sign bits).
  void SwapImages(size_t block_a, size_t index_a, size_t block_b, size_t index_b);
  /// Negates one image (flips its sign bit).
  void FlipSign(size_t block, size_t index);
  /// The map after a CNOT with that control and target; the target comes
  /// first. Equal qubits throw std::invalid_argument "A two-qubit gate needs
  /// two distinct qubits".
  void ApplyCX(Types::qubit_t target, Types::qubit_t control);

  ImageView ImageOfX(Types::qubit_t q) const { return View(0, q); }
  ImageView ImageOfZ(Types::qubit_t q) const { return View(1, q); }

  /// M(P) for a Pauli in qubit coordinates (sign +). A string of another
  /// qubit count throws std::invalid_argument "Pauli and Clifford basis
  /// dimensions do not match". Uses a per-thread working space, so
  /// conjugations of one basis may run concurrently.
  PauliStringXZWithSign Conjugate(const PauliStringXZ& pauli) const;
  /// The map after the Clifford exp(-i pi/4 P) (inverse false) or
  /// exp(+i pi/4 P) (inverse true); size check as Conjugate.
  void ApplyPauliQuarterTurn(const PauliStringXZ& pauli, bool inverse);
  /// The map after a measurement of Z_q whose image has a non-zero X part:
  /// with a the lowest set bit of that X part, the basis is changed so that
  /// afterwards M(Z_q) = +Z_a. Returns a. An image without X part throws
  /// std::logic_error "Cannot rebase a deterministic Pauli measurement"
  /// before anything changes. The X part of the old M(Z_q) stays readable
  /// through RebasedXPart() until the next operation that uses the scratch.
  size_t Rebase(Types::qubit_t q);
  /// Rebase, then rewrites the label of a single component for the outcome:
  /// the label is XORed with the old X part when its bit a is set, then bit
  /// a is set to the outcome. A label of other than W words throws
  /// std::invalid_argument "Measurement and Clifford basis dimensions do not
  /// match" before anything changes.
  size_t RebaseLabel(Types::qubit_t q, bool outcome, word_t* label, size_t words);
  /// The X part of the image that the last Rebase measured.
  const word_t* RebasedXPart() const { return scratch_.data() + 2 * w_; }

  /// Copies a Pauli string's bits into two rows of W words.
  void UnpackPauli(const PauliStringXZ& pauli, word_t* x_row, word_t* z_row) const;
  /// A signed string of n qubits from two rows of W words.
  PauliStringXZWithSign PackPauli(const word_t* x_row, const word_t* z_row, bool sign) const;

 private:
  void CheckImage(size_t block, size_t index) const;
  ImageView View(size_t block, size_t index) const;
  word_t* XRow(size_t block, size_t index) { return rows_.data() + (2 * block * n_ + index) * w_; }
  word_t* ZRow(size_t block, size_t index) { return rows_.data() + ((2 * block + 1) * n_ + index) * w_; }
  const word_t* XRow(size_t block, size_t index) const { return rows_.data() + (2 * block * n_ + index) * w_; }
  const word_t* ZRow(size_t block, size_t index) const { return rows_.data() + ((2 * block + 1) * n_ + index) * w_; }
  bool GetSign(size_t block, size_t index) const {
    return Utils::BitWords::Get(signs_.data() + block * sign_stride_, index);
  }
  void SetSign(size_t block, size_t index, bool value);
  /// M(P) for P = (x, z, sign) into out_x / out_z (which must not alias the
  /// inputs); returns the result's sign.
  bool ConjugateInto(const word_t* x, const word_t* z, bool sign, word_t* out_x, word_t* out_z) const;

  size_t n_ = 0;
  size_t w_ = 0;
  size_t sign_stride_ = 0;
  std::vector<word_t> rows_;
  std::vector<word_t> signs_;
  // Input X, input Z, output X, output Z rows, W words each.
  std::vector<word_t> scratch_;
};

/// Equal-length rows of n bits in packed words; the labels of a frame.
class PackedBitRows {
 public:
  using word_t = uint64_t;

  PackedBitRows() = default;
  explicit PackedBitRows(size_t n_bits) : n_bits_(n_bits), w_(Utils::BitWords::WordCount(n_bits)) {}

  size_t BitCount() const { return n_bits_; }
  size_t WordsPerRow() const { return w_; }
  size_t RowCount() const { return rows_; }
  word_t* Row(size_t k) { return words_.data() + k * w_; }
  const word_t* Row(size_t k) const { return words_.data() + k * w_; }

  /// Appends one row equal to a XOR b (b may be null for a copy of a).
  void AppendXor(const word_t* a, const word_t* b);
  /// Sets bit `bit` of row k.
  void SetBit(size_t k, size_t bit, bool value) { Utils::BitWords::Set(words_.data() + k * w_, bit, value); }
  bool GetBit(size_t k, size_t bit) const { return Utils::BitWords::Get(words_.data() + k * w_, bit); }
  /// Row `to` <- row `from` (to <= from).
  void MoveRow(size_t from, size_t to);
  /// Keeps the first `count` rows (capacity kept for reuse).
  void Truncate(size_t count);
  void Reserve(size_t count) { words_.reserve(count * w_); }
  /// No rows; capacity kept.
  void Clear() {
    words_.clear();
    rows_ = 0;
  }
  void Swap(PackedBitRows& other) noexcept {
    std::swap(n_bits_, other.n_bits_);
    std::swap(w_, other.w_);
    std::swap(rows_, other.rows_);
    words_.swap(other.words_);
  }

 private:
  size_t n_bits_ = 0;
  size_t w_ = 0;
  size_t rows_ = 0;
  std::vector<word_t> words_;
};

/// Open-addressing hash table from label to component number.
///
/// The slot count is a power of two, at least 8 and at least twice the
/// number of components, so probes stay short and the table never fills.
/// When `valid_` is false the slots are stale and must be rebuilt before any
/// lookup.
class ComponentIndex {
 public:
  using word_t = uint64_t;

  /// The component whose label equals a XOR b (b may be null), or -1.
  int64_t Find(const PackedBitRows& labels, const word_t* a, const word_t* b) const;
  /// Enters component k (its label must not be in the table yet).
  void Insert(const PackedBitRows& labels, size_t k);
  /// Sizes the slots for max(row count, expected) components and enters
  /// every component in order.
  void Rebuild(const PackedBitRows& labels, size_t expected);
  /// Rebuilds when the slots are stale or too small for `expected`
  /// components, and marks the index valid.
  void Prepare(const PackedBitRows& labels, size_t expected);
  /// Slot count for `count` components: the smallest power of two that is at
  /// least 8 and at least 2 * max(count, 1). Throws std::length_error "Too
  /// many packed component labels" or "Packed component index is too large"
  /// when that cannot be represented.
  static size_t TableSize(size_t count);
  static uint64_t HashLabel(const word_t* row, size_t words);
  static uint64_t HashLabelXor(const word_t* a, const word_t* b, size_t words);

  size_t SlotCount() const { return slots_.size(); }

  std::vector<int64_t> slots_;
  bool valid_ = false;
};

/// A Pauli already carried into label coordinates, as the amplitude code
/// reads it: X and Z parts of W words (viewed in an image or held in
/// `storage_`) and the phase i^{|x AND z|} * (-1)^sign, so that
/// P|m> = PhaseAt(m) |m XOR x>.
class PauliDescriptor {
 public:
  using word_t = uint64_t;

  PauliDescriptor() = default;
  // The parts may point into the descriptor's own storage, so a copy would
  // dangle; owners start a fresh descriptor instead.
  PauliDescriptor(const PauliDescriptor&) = delete;
  PauliDescriptor& operator=(const PauliDescriptor&) = delete;

  /// Views an image in place.
  void FromImage(const CliffordBasis::ImageView& view);
  /// Copies a signed string into the storage.
  void FromPauli(const PauliStringXZWithSign& pauli);
  /// The phase, negated when parity(Z part AND label) is odd.
  std::complex<double> PhaseAt(const word_t* label) const;
  /// True when the X part has a set bit.
  bool HasX() const;

  const word_t* X() const { return x_; }
  const word_t* Z() const { return z_; }
  size_t Words() const { return w_; }
  std::complex<double> Phase() const { return phase_; }

 private:
  std::vector<word_t> storage_;
  const word_t* x_ = nullptr;
  const word_t* z_ = nullptr;
  size_t w_ = 0;
  std::complex<double> phase_{1.0, 0.0};
};

/// One Clifford basis with its components and the scratch storage that the
/// engine's branching, measurement and pruning steps reuse.
///
/// Invariants: one amplitude per label row; labels, scratch labels and basis
/// have the same qubit count; all labels are distinct, so the components are
/// mutually orthogonal.
class CliffordFrame {
 public:
  CliffordFrame() : CliffordFrame(0) {}
  /// One component, amplitude 1, label 0: the state |0...0>.
  explicit CliffordFrame(size_t num_qubits);
  /// Copies amplitudes, labels and basis; index and scratch start empty.
  CliffordFrame(const CliffordFrame& other);
  CliffordFrame(CliffordFrame&&) noexcept = default;
  /// As the copy, into this frame's storage: scratch cleared (capacity
  /// kept), index invalidated.
  CliffordFrame& operator=(const CliffordFrame& other);
  CliffordFrame& operator=(CliffordFrame&&) noexcept = default;

  size_t GetNumberOfQubits() const { return basis_.GetNumberOfQubits(); }
  size_t ComponentCount() const { return amplitudes_.size(); }
  /// Rebuilds the index when it is stale or too small for `expected`
  /// components, and marks it valid.
  void PrepareIndex(size_t expected) { index_.Prepare(labels_, expected); }

  std::vector<std::complex<double>> amplitudes_;
  PackedBitRows labels_;
  CliffordBasis basis_;
  ComponentIndex index_;
  std::vector<std::complex<double>> scratch_amplitudes_;
  PackedBitRows scratch_labels_;
  std::vector<std::pair<int64_t, int64_t>> pairs_;
  std::vector<uint64_t> keep_;
  std::vector<double> weights_;
};

}  // namespace Vrel
