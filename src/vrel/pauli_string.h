#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "types.h"
#include "utils/bit_words.h"

namespace Vrel {

/// True for the letters of a Pauli-product text: I, X, Y, Z in either case.
inline bool IsPauliLetter(char c) {
  switch (c) {
    case 'I':
    case 'i':
    case 'X':
    case 'x':
    case 'Y':
    case 'y':
    case 'Z':
    case 'z':
      return true;
    default:
      return false;
  }
}

/// The packed words of one bit vector of a Pauli string. Up to
/// `kInlineWords` words (128 qubits) live inside the object itself, so that
/// the long term lists of the Pauli propagator hold their strings flat,
/// without a heap block per vector; longer vectors take one heap block.
class PauliWords {
 public:
  using word_t = Utils::BitWord;
  static constexpr size_t kInlineWords = 2;

  PauliWords() = default;
  PauliWords(size_t count, word_t value) { resize(count, value); }
  PauliWords(const PauliWords& other) { CopyFrom(other); }
  PauliWords(PauliWords&& other) noexcept { StealFrom(other); }
  PauliWords& operator=(const PauliWords& other) {
    if (this != &other) {
      if (other.size_ != size_) Free();
      CopyFrom(other);
    }
    return *this;
  }
  PauliWords& operator=(PauliWords&& other) noexcept {
    if (this != &other) {
      Free();
      StealFrom(other);
    }
    return *this;
  }
  ~PauliWords() { Free(); }

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  word_t* data() { return OnHeap() ? heap_ : inline_; }
  const word_t* data() const { return OnHeap() ? heap_ : inline_; }
  word_t& operator[](size_t i) { return data()[i]; }
  const word_t& operator[](size_t i) const { return data()[i]; }
  word_t* begin() { return data(); }
  word_t* end() { return data() + size_; }
  const word_t* begin() const { return data(); }
  const word_t* end() const { return data() + size_; }
  word_t& back() { return data()[size_ - 1]; }
  const word_t& back() const { return data()[size_ - 1]; }

  /// New words get `value`; the kept words keep theirs.
  void resize(size_t count, word_t value = 0);
  void clear() {
    Free();
    size_ = 0;
  }
  void swap(PauliWords& other) noexcept {
    PauliWords keep(std::move(other));
    other = std::move(*this);
    *this = std::move(keep);
  }
  bool operator==(const PauliWords& other) const;

 private:
  bool OnHeap() const { return size_ > kInlineWords; }
  void CopyFrom(const PauliWords& other) {
    // Called with no heap block, or with one of the size of `other`.
    if (other.OnHeap() && !OnHeap()) heap_ = new word_t[other.size_];
    size_ = other.size_;
    const word_t* from = other.data();
    word_t* to = data();
    for (size_t i = 0; i < size_; ++i) to[i] = from[i];
  }
  void StealFrom(PauliWords& other) noexcept {
    // Called with no heap block. Only the member in use is read.
    if (other.OnHeap()) {
      heap_ = other.heap_;
    } else {
      inline_[0] = other.inline_[0];
      inline_[1] = other.inline_[1];
    }
    size_ = other.size_;
    other.size_ = 0;
    other.inline_[0] = 0;
    other.inline_[1] = 0;
  }
  void Free() noexcept {
    if (OnHeap()) delete[] heap_;
    size_ = 0;
    inline_[0] = 0;
    inline_[1] = 0;
  }

  // The words themselves up to kInlineWords, else the owned heap block of
  // `size_` words: the propagator's lists hold millions of strings, and
  // sharing the storage keeps each vector at three words.
  union {
    word_t inline_[kInlineWords] = {0, 0};
    word_t* heap_;
  };
  size_t size_ = 0;
};

/// An n-qubit Pauli string in X/Z bit form.
///
/// Qubit q carries two bits x_q and z_q: (0,0) is I, (1,0) X, (1,1) Y (the
/// letter itself, not i*X*Z), (0,1) Z. Both bit vectors are packed into
/// 64-bit words, qubit q at bit q mod 64 of word q / 64; bits above n in the
/// last word are always zero. On a little-endian machine this is byte for
/// byte the layout of 32-bit words with qubit q at bit q mod 32 of word q / 32,
/// which is what the hash below is defined over.
///
/// The plain class carries no scalar; the two derived classes add a sign or a
/// real coefficient that the conjugation rules update. Every qubit argument
/// must be below the qubit count: a larger one throws std::out_of_range
/// ("Qubit index is outside the register") and leaves the string unchanged.
class PauliStringXZ {
 public:
  using word_t = Utils::BitWord;
  static constexpr size_t kWordBits = Utils::BitWords::kBits;

  PauliStringXZ() = default;
  /// n qubits, all I.
  explicit PauliStringXZ(size_t num_qubits);
  PauliStringXZ(const PauliStringXZ&) = default;
  /// Takes over both bit vectors; the source is left with none (n = 0).
  PauliStringXZ(PauliStringXZ&& other) noexcept;
  PauliStringXZ& operator=(const PauliStringXZ&) = default;
  /// Exchanges the two strings' bit vectors.
  PauliStringXZ& operator=(PauliStringXZ&& other) noexcept;
  virtual ~PauliStringXZ() = default;

  /// Every X and Z bit false; the qubit count is unchanged.
  virtual void Clear();
  /// <0...0|P|0...0>: 0 when any X bit is set, else 1 (times the scalar in
  /// the derived classes).
  virtual double ExpectationValue() const;
  /// Conjugation P -> U P U^dagger by the named gate. The plain class only
  /// updates the bits; the derived classes also apply the sign rule.
  virtual void ApplyH(Types::qubit_t q);
  virtual void ApplyS(Types::qubit_t q);
  virtual void ApplyX(Types::qubit_t q);
  virtual void ApplyY(Types::qubit_t q);
  virtual void ApplyZ(Types::qubit_t q);
  /// Conjugation by CNOT; the target comes first. Equal qubits throw
  /// std::invalid_argument.
  virtual void ApplyCX(Types::qubit_t target, Types::qubit_t control);
  /// Exactly n letters, qubit 0 leftmost.
  virtual std::string ToString() const;

  size_t GetNumberOfQubits() const { return num_qubits_; }
  /// Resizes both bit vectors together; new qubits get I.
  void Resize(size_t num_qubits);

  /// The bits of qubit q; false for q at or above n.
  bool GetX(Types::qubit_t q) const { return q < num_qubits_ && Utils::BitWords::Get(x_.data(), q); }
  bool GetZ(Types::qubit_t q) const { return q < num_qubits_ && Utils::BitWords::Get(z_.data(), q); }
  /// Setters throw std::out_of_range for q at or above n.
  void SetX(Types::qubit_t q, bool value);
  void SetZ(Types::qubit_t q, bool value);

  /// True when some qubit carries X or Y.
  bool HasX() const;
  /// Number of non-identity letters.
  size_t Weight() const;
  /// True when the two strings (of equal size) commute; different sizes throw
  /// std::invalid_argument.
  bool Commutes(const PauliStringXZ& other) const;

  const PauliWords& XWords() const { return x_; }
  const PauliWords& ZWords() const { return z_; }

 protected:
  void CheckQubit(Types::qubit_t q) const {
    if (q >= num_qubits_) ThrowQubitOutside();
  }
  void CheckTwoQubits(Types::qubit_t a, Types::qubit_t b) const {
    CheckQubit(a);
    CheckQubit(b);
    if (a == b) ThrowEqualQubits();
  }
  [[noreturn]] static void ThrowQubitOutside();
  [[noreturn]] static void ThrowEqualQubits();
  // Bit updates without checks or scalars; the derived classes run their sign
  // test first and then these.
  void UpdateH(Types::qubit_t q);
  void UpdateS(Types::qubit_t q);
  void UpdateCX(Types::qubit_t target, Types::qubit_t control);
  std::string Letters() const;

  PauliWords x_;
  PauliWords z_;
  size_t num_qubits_ = 0;
};

/// A Pauli string with a sign (false = +1, true = -1).
class PauliStringXZWithSign : public PauliStringXZ {
 public:
  PauliStringXZWithSign() = default;
  explicit PauliStringXZWithSign(size_t num_qubits) : PauliStringXZ(num_qubits) {}
  PauliStringXZWithSign(const PauliStringXZWithSign&) = default;
  /// Takes over the bit vectors and keeps the sign, so that containers that
  /// move their elements (vector growth) never lose it.
  PauliStringXZWithSign(PauliStringXZWithSign&&) noexcept = default;
  PauliStringXZWithSign& operator=(const PauliStringXZWithSign&) = default;
  PauliStringXZWithSign& operator=(PauliStringXZWithSign&&) noexcept = default;
  ~PauliStringXZWithSign() override = default;

  void Clear() override;
  double ExpectationValue() const override;
  void ApplyH(Types::qubit_t q) override;
  void ApplyS(Types::qubit_t q) override;
  void ApplyX(Types::qubit_t q) override;
  void ApplyY(Types::qubit_t q) override;
  void ApplyZ(Types::qubit_t q) override;
  void ApplyCX(Types::qubit_t target, Types::qubit_t control) override;
  /// "+" or "-" followed by the letters.
  std::string ToString() const override;

  bool GetSign() const { return sign_; }
  void SetSign(bool sign) { sign_ = sign; }

 private:
  bool sign_ = false;
};

/// A Pauli string with a real coefficient (1.0 by default).
class PauliStringXZWithCoefficient final : public PauliStringXZ {
 public:
  PauliStringXZWithCoefficient() = default;
  explicit PauliStringXZWithCoefficient(size_t num_qubits) : PauliStringXZ(num_qubits) {}
  PauliStringXZWithCoefficient(const PauliStringXZWithCoefficient&) = default;
  /// Takes over the bit vectors and keeps the coefficient.
  PauliStringXZWithCoefficient(PauliStringXZWithCoefficient&&) noexcept = default;
  PauliStringXZWithCoefficient& operator=(const PauliStringXZWithCoefficient&) = default;
  PauliStringXZWithCoefficient& operator=(PauliStringXZWithCoefficient&&) noexcept = default;
  ~PauliStringXZWithCoefficient() override = default;

  void Clear() override;
  /// coefficient * 0.0 when any X bit is set (NaN for an infinite or NaN
  /// coefficient), else coefficient * 1.0.
  double ExpectationValue() const override;
  void ApplyH(Types::qubit_t q) override;
  void ApplyS(Types::qubit_t q) override;
  void ApplyX(Types::qubit_t q) override;
  void ApplyY(Types::qubit_t q) override;
  void ApplyZ(Types::qubit_t q) override;
  void ApplyCX(Types::qubit_t target, Types::qubit_t control) override;
  /// The coefficient in printf "%f" form, " * ", then the letters.
  std::string ToString() const override;

  double GetCoefficient() const { return coefficient_; }
  void SetCoefficient(double coefficient) { coefficient_ = coefficient; }

 private:
  double coefficient_ = 1.0;
};

/// Equality for sets of strings: same qubit count and same letters; the sign
/// and the coefficient are ignored.
struct PauliStringEqual {
  bool operator()(const PauliStringXZ& a, const PauliStringXZ& b) const;
};

/// Hash for sets of strings: h(X) XOR (h(Z) << 1), where h is 64-bit FNV-1a
/// over the little-endian bytes of the 32-bit storage words (ceil(n / 32)
/// words, trailing zero bits included). The scalar is ignored.
struct PauliStringHash {
  size_t operator()(const PauliStringXZ& p) const;
  /// FNV-1a of one packed bit vector of n_bits bits, as above.
  static uint64_t HashBits(const PauliWords& words, size_t n_bits);
};

}  // namespace Vrel
