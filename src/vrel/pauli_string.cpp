/*
 * Implements the packed bit storage and the Pauli conjugation rules behind the propagator's term
 * lists. PauliWords keeps up to two words inside the object and moves to one owned heap block
 * beyond that. Each PauliStringXZ holds an X and a Z vector of the same length, with the bits
 * above the qubit count kept zero. The unchecked Update helpers only rewrite bits, so the sign and
 * coefficient classes test the pre-conjugation bits for a phase flip first and update the bits
 * after. Equality and hashing see only the qubit count and the letters, so terms with different
 * scalars collide as one set key.
 */
#include "vrel/pauli_string.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "utils/bit_words.h"

namespace Vrel {

namespace {
namespace BW = Utils::BitWords;
using BW::WordCount;
}  // namespace

// ---- word storage ----

void PauliWords::resize(size_t count, word_t value) {
  if (count == size_) return;
  const size_t kept = std::min(count, size_);
  // Reached when the result fits inline, either as inline storage already or as a heap block
  // shrinking, for example from 3 words to 2.
  if (count <= kInlineWords) {
    if (OnHeap()) {
      // The heap pointer shares storage with the inline words: keep the
      // words aside before the block goes.
      word_t keep[kInlineWords] = {0, 0};
      std::copy(heap_, heap_ + kept, keep);
      Free();
      std::copy(keep, keep + kept, inline_);
    }
    std::fill(inline_ + kept, inline_ + count, value);
  } else {
    // The new block is allocated before the old one is freed, so a failing new leaves the words
    // unchanged.
    word_t* grown = new word_t[count];
    std::copy(data(), data() + kept, grown);
    std::fill(grown + kept, grown + count, value);
    Free();
    heap_ = grown;
  }
  // Set last because Free reset size_ to 0, and OnHeap reads it to choose between the inline words
  // and the heap pointer.
  size_ = count;
}

bool PauliWords::operator==(const PauliWords& other) const {
  // Word-wise equality matches letter equality only because the bits above the qubit count are
  // kept zero.
  return size_ == other.size_ && std::equal(begin(), end(), other.begin());
}

PauliStringXZ::PauliStringXZ(size_t num_qubits)
    : x_(WordCount(num_qubits), 0), z_(WordCount(num_qubits), 0), num_qubits_(num_qubits) {}

PauliStringXZ::PauliStringXZ(PauliStringXZ&& other) noexcept
    : x_(std::move(other.x_)), z_(std::move(other.z_)), num_qubits_(other.num_qubits_) {
  // The source keeps no words and reports 0 qubits, so its getters return false instead of reading
  // storage it no longer has.
  other.x_.clear();
  other.z_.clear();
  other.num_qubits_ = 0;
}

PauliStringXZ& PauliStringXZ::operator=(PauliStringXZ&& other) noexcept {
  if (this != &other) {
    x_.swap(other.x_);
    z_.swap(other.z_);
    std::swap(num_qubits_, other.num_qubits_);
  }
  return *this;
}

void PauliStringXZ::ThrowQubitOutside() { throw std::out_of_range("Qubit index is outside the register"); }

void PauliStringXZ::ThrowEqualQubits() {
  throw std::invalid_argument("The two qubits of a two-qubit gate must differ");
}

void PauliStringXZ::Resize(size_t num_qubits) {
  const size_t words = WordCount(num_qubits);
  x_.resize(words, 0);
  z_.resize(words, 0);
  // Shrinking must clear the bits above the new size in the last word.
  if (words > 0) {
    x_.back() &= BW::TailMask(num_qubits);
    z_.back() &= BW::TailMask(num_qubits);
  }
  num_qubits_ = num_qubits;
}

void PauliStringXZ::SetX(Types::qubit_t q, bool value) {
  CheckQubit(q);
  BW::Set(x_.data(), q, value);
}

void PauliStringXZ::SetZ(Types::qubit_t q, bool value) {
  CheckQubit(q);
  BW::Set(z_.data(), q, value);
}

bool PauliStringXZ::HasX() const { return BW::Any(x_.data(), x_.size()); }

size_t PauliStringXZ::Weight() const {
  size_t weight = 0;
  // OR counts each non-identity qubit once, so Y with both bits set adds 1; this relies on the
  // zero tail bits.
  for (size_t w = 0; w < x_.size(); ++w) weight += std::popcount(x_[w] | z_[w]);
  return weight;
}

bool PauliStringXZ::Commutes(const PauliStringXZ& other) const {
  if (other.num_qubits_ != num_qubits_) throw std::invalid_argument("Pauli strings of different sizes");
  unsigned parity = 0;
  // Counts the positions where one string's X meets the other's Z; an odd total means they
  // anticommute: X against Z gives 1, Y against Y gives 1 ^ 1 = 0.
  for (size_t w = 0; w < x_.size(); ++w) parity ^= std::popcount((x_[w] & other.z_[w]) ^ (z_[w] & other.x_[w])) & 1U;
  return parity == 0;
}

void PauliStringXZ::Clear() {
  std::fill(x_.begin(), x_.end(), 0);
  std::fill(z_.begin(), z_.end(), 0);
}

double PauliStringXZ::ExpectationValue() const { return HasX() ? 0.0 : 1.0; }

void PauliStringXZ::UpdateH(Types::qubit_t q) {
  const size_t w = BW::WordOf(q);
  const word_t m = BW::Mask(q);
  const word_t diff = (x_[w] ^ z_[w]) & m;
  x_[w] ^= diff;
  z_[w] ^= diff;
}

void PauliStringXZ::UpdateS(Types::qubit_t q) {
  const size_t w = BW::WordOf(q);
  z_[w] ^= x_[w] & BW::Mask(q);
}

void PauliStringXZ::UpdateCX(Types::qubit_t target, Types::qubit_t control) {
  // x_t ^= x_c, then z_c ^= z_t.
  if (GetX(control)) BW::Flip(x_.data(), target);
  if (GetZ(target)) BW::Flip(z_.data(), control);
}

void PauliStringXZ::ApplyH(Types::qubit_t q) {
  CheckQubit(q);
  UpdateH(q);
}

void PauliStringXZ::ApplyS(Types::qubit_t q) {
  CheckQubit(q);
  UpdateS(q);
}

// Conjugation by a Pauli keeps every letter, and the plain class has no scalar to flip, so only
// the range check remains.
void PauliStringXZ::ApplyX(Types::qubit_t q) { CheckQubit(q); }
void PauliStringXZ::ApplyY(Types::qubit_t q) { CheckQubit(q); }
void PauliStringXZ::ApplyZ(Types::qubit_t q) { CheckQubit(q); }

void PauliStringXZ::ApplyCX(Types::qubit_t target, Types::qubit_t control) {
  CheckTwoQubits(target, control);
  UpdateCX(target, control);
}

std::string PauliStringXZ::Letters() const {
  static constexpr char kLetters[4] = {'I', 'X', 'Z', 'Y'};  // index x + 2z
  std::string out(num_qubits_, 'I');
  for (size_t q = 0; q < num_qubits_; ++q) out[q] = kLetters[(GetX(q) ? 1 : 0) + (GetZ(q) ? 2 : 0)];
  return out;
}

std::string PauliStringXZ::ToString() const { return Letters(); }

// ---- with sign ----

void PauliStringXZWithSign::Clear() {
  PauliStringXZ::Clear();
  sign_ = false;
}

double PauliStringXZWithSign::ExpectationValue() const {
  if (HasX()) return 0.0;
  return sign_ ? -1.0 : 1.0;
}

void PauliStringXZWithSign::ApplyH(Types::qubit_t q) {
  CheckQubit(q);
  // The test must read the bits before UpdateH changes them; H maps Y to -Y and S maps Y to -X.
  sign_ ^= GetX(q) && GetZ(q);
  UpdateH(q);
}

void PauliStringXZWithSign::ApplyS(Types::qubit_t q) {
  CheckQubit(q);
  sign_ ^= GetX(q) && GetZ(q);
  UpdateS(q);
}

void PauliStringXZWithSign::ApplyX(Types::qubit_t q) {
  CheckQubit(q);
  // X anticommutes with Z and Y, so the sign flips when the z bit is set.
  sign_ ^= GetZ(q);
}

void PauliStringXZWithSign::ApplyY(Types::qubit_t q) {
  CheckQubit(q);
  // Y anticommutes with X and Z, where exactly one of the two bits is set.
  sign_ ^= GetX(q) != GetZ(q);
}

void PauliStringXZWithSign::ApplyZ(Types::qubit_t q) {
  CheckQubit(q);
  sign_ ^= GetX(q);
}

void PauliStringXZWithSign::ApplyCX(Types::qubit_t target, Types::qubit_t control) {
  CheckTwoQubits(target, control);
  // Example: X on the control and Z on the target (x_t = z_c = 0) becomes -YY, so the sign flips.
  sign_ ^= GetX(control) && GetZ(target) && (GetX(target) == GetZ(control));
  UpdateCX(target, control);
}

std::string PauliStringXZWithSign::ToString() const {
  std::string out(1, sign_ ? '-' : '+');
  out.append(Letters());
  return out;
}

// ---- with coefficient ----

void PauliStringXZWithCoefficient::Clear() {
  PauliStringXZ::Clear();
  coefficient_ = 1.0;
}

double PauliStringXZWithCoefficient::ExpectationValue() const { return coefficient_ * (HasX() ? 0.0 : 1.0); }

void PauliStringXZWithCoefficient::ApplyH(Types::qubit_t q) {
  CheckQubit(q);
  // The same phase rules as the signed class, with negation in place of a sign flip.
  if (GetX(q) && GetZ(q)) coefficient_ = -coefficient_;
  UpdateH(q);
}

void PauliStringXZWithCoefficient::ApplyS(Types::qubit_t q) {
  CheckQubit(q);
  if (GetX(q) && GetZ(q)) coefficient_ = -coefficient_;
  UpdateS(q);
}

void PauliStringXZWithCoefficient::ApplyX(Types::qubit_t q) {
  CheckQubit(q);
  if (GetZ(q)) coefficient_ = -coefficient_;
}

void PauliStringXZWithCoefficient::ApplyY(Types::qubit_t q) {
  CheckQubit(q);
  if (GetX(q) != GetZ(q)) coefficient_ = -coefficient_;
}

void PauliStringXZWithCoefficient::ApplyZ(Types::qubit_t q) {
  CheckQubit(q);
  if (GetX(q)) coefficient_ = -coefficient_;
}

void PauliStringXZWithCoefficient::ApplyCX(Types::qubit_t target, Types::qubit_t control) {
  CheckTwoQubits(target, control);
  if (GetX(control) && GetZ(target) && (GetX(target) == GetZ(control))) coefficient_ = -coefficient_;
  UpdateCX(target, control);
}

std::string PauliStringXZWithCoefficient::ToString() const {
  char buffer[512];
  // %f gives six decimals, so 0.5 on XZ prints as 0.500000 * XZ.
  std::snprintf(buffer, sizeof(buffer), "%f", coefficient_);
  std::string out(buffer);
  out.append(" * ");
  out.append(Letters());
  return out;
}

// ---- set support ----

bool PauliStringEqual::operator()(const PauliStringXZ& a, const PauliStringXZ& b) const {
  // The qubit count is compared first, so all-I strings of 3 and 5 qubits are different keys.
  return a.GetNumberOfQubits() == b.GetNumberOfQubits() && a.XWords() == b.XWords() && a.ZWords() == b.ZWords();
}

uint64_t PauliStringHash::HashBits(const PauliWords& words, size_t n_bits) {
  constexpr uint64_t kOffsetBasis = 14695981039346656037ULL;
  constexpr uint64_t kPrime = 1099511628211ULL;
  // The hash is defined over 32-bit storage words; a 64-bit word holds two
  // of them, low half first, so it contributes its bytes in little-endian
  // order, and only as many 32-bit halves as ceil(n_bits / 32) are hashed.
  const size_t bytes = 4 * ((n_bits + 31) / 32);
  uint64_t h = kOffsetBasis;
  for (size_t i = 0; i < bytes; ++i) {
    // i / 8 picks the 64-bit word, and the shift takes its bytes from lowest to highest whatever
    // the machine's byte order.
    const uint64_t byte = (words[i / 8] >> (8 * (i % 8))) & 0xFFU;
    h ^= byte;
    h *= kPrime;
  }
  return h;
}

size_t PauliStringHash::operator()(const PauliStringXZ& p) const {
  const size_t n = p.GetNumberOfQubits();
  // The shift keeps equal X and Z vectors from cancelling; without it every all-Y string would
  // hash to 0.
  return static_cast<size_t>(HashBits(p.XWords(), n) ^ (HashBits(p.ZWords(), n) << 1));
}

}  // namespace Vrel
