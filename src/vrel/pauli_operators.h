#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "vrel/pauli_string.h"

namespace Vrel {

/// One recorded gate of the Pauli propagator, acting on coefficient-weighted
/// Pauli strings in the Heisenberg picture: `Apply` replaces a term P by
/// U^dagger P U for the operator's gate U.
///
/// Type codes 0 to 14 are Clifford operators: a term becomes one term with a
/// sign. Codes 15 and above (projector, rotations) may split a term in two;
/// the split-off term is appended to the list the caller hands in. Operators
/// are immutable after construction, so several threads may apply one
/// operator to different terms at once.
///
/// The base class and `OperatorRotation` are never used on their own: their
/// `Apply` does nothing and their `Clone` returns an empty pointer.
class Operator {
 public:
  using Term = PauliStringXZWithCoefficient;
  using TermList = std::vector<Term>;

  enum TypeCode : uint8_t {
    kX = 0,
    kY = 1,
    kZ = 2,
    kH = 3,
    kK = 4,
    kS = 5,
    kSDG = 6,
    kSX = 7,
    kSXDG = 8,
    kCX = 9,
    kCY = 10,
    kCZ = 11,
    kSWAP = 12,
    kProjector = 15,
    kRX = 16,
    kRY = 17,
    kRZ = 18,
  };
  /// Codes from this one on may append a term per term.
  static constexpr uint8_t kFirstSplitting = 15;

  Operator() = default;
  /// A one-qubit operator of the given code.
  Operator(uint8_t type, int32_t qubit) : type_(type), qubits_{qubit} {}
  /// A two-qubit operator; the qubits are stored in the order given.
  Operator(uint8_t type, int32_t first, int32_t second) : type_(type), qubits_{first, second} {}
  virtual ~Operator() = default;

  /// Rewrites `term` in place; a splitting operator appends at most one new
  /// term to the end of `list`. `term` may be an element of `list`: it is
  /// never touched after the append, so a reallocation of `list` cannot make
  /// the operator read a moved term (the propagator reserves room anyway).
  virtual void Apply(Term& term, TermList& list) const {}
  /// A new operator of the same class, code, qubits and parameters.
  virtual std::unique_ptr<Operator> Clone() const { return nullptr; }

  uint8_t GetType() const { return type_; }
  const std::vector<int32_t>& GetQubits() const { return qubits_; }
  bool IsSplitting() const { return type_ >= kFirstSplitting; }

 protected:
  uint8_t type_ = 0;
  std::vector<int32_t> qubits_;
};

#define VREL_CLIFFORD_OPERATOR(Name)                       \
  class Name : public Operator {                           \
   public:                                                 \
    explicit Name(int32_t q);                              \
    void Apply(Term& term, TermList& list) const override; \
    std::unique_ptr<Operator> Clone() const override;      \
  };

VREL_CLIFFORD_OPERATOR(OperatorX)
VREL_CLIFFORD_OPERATOR(OperatorY)
VREL_CLIFFORD_OPERATOR(OperatorZ)
VREL_CLIFFORD_OPERATOR(OperatorH)
VREL_CLIFFORD_OPERATOR(OperatorK)
VREL_CLIFFORD_OPERATOR(OperatorS)
VREL_CLIFFORD_OPERATOR(OperatorSDG)
VREL_CLIFFORD_OPERATOR(OperatorSX)
VREL_CLIFFORD_OPERATOR(OperatorSXDG)
#undef VREL_CLIFFORD_OPERATOR

/// Two-qubit Clifford operators. The controlled ones store [target, control]
/// (the first constructor argument is the target); SWAP stores [a, b].
#define VREL_TWO_QUBIT_OPERATOR(Name)                      \
  class Name : public Operator {                           \
   public:                                                 \
    Name(int32_t first, int32_t second);                   \
    void Apply(Term& term, TermList& list) const override; \
    std::unique_ptr<Operator> Clone() const override;      \
  };

VREL_TWO_QUBIT_OPERATOR(OperatorCX)
VREL_TWO_QUBIT_OPERATOR(OperatorCY)
VREL_TWO_QUBIT_OPERATOR(OperatorCZ)
VREL_TWO_QUBIT_OPERATOR(OperatorSWAP)
#undef VREL_TWO_QUBIT_OPERATOR

/// Projector on outcome b of qubit q, scaled: P -> 2f * Pi_b P Pi_b with
/// Pi_b = (I + (-1)^b Z_q) / 2. With f = 0.5 / p(b) this is Pi_b P Pi_b / p.
class Projector : public Operator {
 public:
  Projector(int32_t q, int32_t outcome, double factor) : Operator(kProjector, q), outcome_(outcome), factor_(factor) {}
  void Apply(Term& term, TermList& list) const override;
  std::unique_ptr<Operator> Clone() const override;

  int32_t GetOutcome() const { return outcome_; }
  double GetFactor() const { return factor_; }

 private:
  int32_t outcome_ = 0;
  double factor_ = 0.5;
};

/// Common part of the rotations exp(-i theta sigma / 2). The rotation keeps
/// cos theta and sin theta of the full angle, which are what the conjugation
/// needs (the half angles combine into them).
class OperatorRotation : public Operator {
 public:
  /// Sizes the qubit list to two entries (the second 0) for the two-qubit
  /// codes 9 to 14, else to one.
  OperatorRotation(uint8_t type, int32_t q, double angle);

  double GetAngle() const { return angle_; }

 protected:
  double angle_ = 0.0;
  double cos_ = 1.0;
  double sin_ = 0.0;
};

class OperatorRX : public OperatorRotation {
 public:
  OperatorRX(int32_t q, double angle) : OperatorRotation(kRX, q, angle) {}
  void Apply(Term& term, TermList& list) const override;
  std::unique_ptr<Operator> Clone() const override;
};

class OperatorRY : public OperatorRotation {
 public:
  OperatorRY(int32_t q, double angle) : OperatorRotation(kRY, q, angle) {}
  void Apply(Term& term, TermList& list) const override;
  std::unique_ptr<Operator> Clone() const override;
};

class OperatorRZ : public OperatorRotation {
 public:
  OperatorRZ(int32_t q, double angle) : OperatorRotation(kRZ, q, angle) {}
  void Apply(Term& term, TermList& list) const override;
  std::unique_ptr<Operator> Clone() const override;
};

}  // namespace Vrel
