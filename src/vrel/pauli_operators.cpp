#include "vrel/pauli_operators.h"

#include <cmath>

namespace Vrel {

namespace {
inline Types::qubit_t Q(int32_t q) { return static_cast<Types::qubit_t>(q); }
}  // namespace

// Each Clifford operator replaces P by U^dagger P U. The string's slots apply
// V P V^dagger for their own gate V, so U^dagger is spelled as a product of
// the slots' gates (for example S^dagger = Z S, so U = S runs Z then S).

#define VREL_CLIFFORD_BOILERPLATE(Name, Code)  \
  Name::Name(int32_t q) : Operator(Code, q) {} \
  std::unique_ptr<Operator> Name::Clone() const { return std::make_unique<Name>(qubits_[0]); }

VREL_CLIFFORD_BOILERPLATE(OperatorX, kX)
VREL_CLIFFORD_BOILERPLATE(OperatorY, kY)
VREL_CLIFFORD_BOILERPLATE(OperatorZ, kZ)
VREL_CLIFFORD_BOILERPLATE(OperatorH, kH)
VREL_CLIFFORD_BOILERPLATE(OperatorK, kK)
VREL_CLIFFORD_BOILERPLATE(OperatorS, kS)
VREL_CLIFFORD_BOILERPLATE(OperatorSDG, kSDG)
VREL_CLIFFORD_BOILERPLATE(OperatorSX, kSX)
VREL_CLIFFORD_BOILERPLATE(OperatorSXDG, kSXDG)
#undef VREL_CLIFFORD_BOILERPLATE

void OperatorX::Apply(Term& term, TermList&) const { term.ApplyX(Q(qubits_[0])); }
void OperatorY::Apply(Term& term, TermList&) const { term.ApplyY(Q(qubits_[0])); }
void OperatorZ::Apply(Term& term, TermList&) const { term.ApplyZ(Q(qubits_[0])); }
void OperatorH::Apply(Term& term, TermList&) const { term.ApplyH(Q(qubits_[0])); }

void OperatorK::Apply(Term& term, TermList&) const {
  const auto q = Q(qubits_[0]);
  term.ApplyZ(q);
  term.ApplyS(q);
  term.ApplyH(q);
  term.ApplyS(q);
}

void OperatorS::Apply(Term& term, TermList&) const {
  const auto q = Q(qubits_[0]);
  term.ApplyZ(q);
  term.ApplyS(q);
}

void OperatorSDG::Apply(Term& term, TermList&) const { term.ApplyS(Q(qubits_[0])); }

void OperatorSX::Apply(Term& term, TermList&) const {
  const auto q = Q(qubits_[0]);
  term.ApplyS(q);
  term.ApplyH(q);
  term.ApplyS(q);
}

void OperatorSXDG::Apply(Term& term, TermList&) const {
  const auto q = Q(qubits_[0]);
  term.ApplyZ(q);
  term.ApplyS(q);
  term.ApplyH(q);
  term.ApplyZ(q);
  term.ApplyS(q);
}

#define VREL_TWO_QUBIT_BOILERPLATE(Name, Code)                                 \
  Name::Name(int32_t first, int32_t second) : Operator(Code, first, second) {} \
  std::unique_ptr<Operator> Name::Clone() const { return std::make_unique<Name>(qubits_[0], qubits_[1]); }

VREL_TWO_QUBIT_BOILERPLATE(OperatorCX, kCX)
VREL_TWO_QUBIT_BOILERPLATE(OperatorCY, kCY)
VREL_TWO_QUBIT_BOILERPLATE(OperatorCZ, kCZ)
VREL_TWO_QUBIT_BOILERPLATE(OperatorSWAP, kSWAP)
#undef VREL_TWO_QUBIT_BOILERPLATE

void OperatorCX::Apply(Term& term, TermList&) const { term.ApplyCX(Q(qubits_[0]), Q(qubits_[1])); }

void OperatorCY::Apply(Term& term, TermList&) const {
  const auto t = Q(qubits_[0]);
  term.ApplyZ(t);
  term.ApplyS(t);
  term.ApplyCX(t, Q(qubits_[1]));
  term.ApplyS(t);
}

void OperatorCZ::Apply(Term& term, TermList&) const {
  const auto t = Q(qubits_[0]);
  term.ApplyH(t);
  term.ApplyCX(t, Q(qubits_[1]));
  term.ApplyH(t);
}

void OperatorSWAP::Apply(Term& term, TermList&) const {
  const auto a = Q(qubits_[0]);
  const auto b = Q(qubits_[1]);
  term.ApplyCX(a, b);
  term.ApplyCX(b, a);
  term.ApplyCX(a, b);
}

void Projector::Apply(Term& term, TermList& list) const {
  const double c = term.GetCoefficient();
  if (c == 0.0) return;
  const auto q = Q(qubits_[0]);
  if (term.GetX(q)) {
    // Pi X Pi = Pi Y Pi = 0.
    term.SetCoefficient(0.0);
    return;
  }
  // I -> f (I + s Z), Z -> f (Z + s I) with s = (-1)^b. The copy is made
  // before the term changes and the term is not touched after the append.
  Term split(term);
  split.SetZ(q, !split.GetZ(q));
  split.SetCoefficient(outcome_ != 0 ? -(c * factor_) : c * factor_);
  term.SetCoefficient(c * factor_);
  list.push_back(std::move(split));
}

std::unique_ptr<Operator> Projector::Clone() const {
  return std::make_unique<Projector>(qubits_[0], outcome_, factor_);
}

OperatorRotation::OperatorRotation(uint8_t type, int32_t q, double angle)
    : Operator(type, q), angle_(angle), cos_(std::cos(angle)), sin_(std::sin(angle)) {
  if (type >= kCX && type <= 14) qubits_.push_back(0);
}

namespace {
// Shared step of the three rotations: when the letter at q anticommutes with
// the axis, the term keeps its letter with cos * c and a copy with the other
// anticommuting letter (x, z bits given) gets sign * sin * c.
inline void SplitTerm(Operator::Term& term, Operator::TermList& list, Types::qubit_t q, bool x, bool z, double cosine,
                      double signed_sine) {
  const double c = term.GetCoefficient();
  term.SetCoefficient(cosine * c);
  // The copy is built in place in the list; `term` is not touched after it.
  list.push_back(term);
  Operator::Term& split = list.back();
  split.SetX(q, x);
  split.SetZ(q, z);
  split.SetCoefficient(signed_sine * c);
}
}  // namespace

void OperatorRX::Apply(Term& term, TermList& list) const {
  if (term.GetCoefficient() == 0.0) return;
  const auto q = Q(qubits_[0]);
  if (!term.GetZ(q)) return;  // I or X commute with X
  if (term.GetX(q))
    SplitTerm(term, list, q, false, true, cos_, -sin_);  // Y -> cos Y - sin Z
  else
    SplitTerm(term, list, q, true, true, cos_, sin_);  // Z -> cos Z + sin Y
}

void OperatorRY::Apply(Term& term, TermList& list) const {
  if (term.GetCoefficient() == 0.0) return;
  const auto q = Q(qubits_[0]);
  const bool x = term.GetX(q);
  const bool z = term.GetZ(q);
  if (x == z) return;  // I or Y commute with Y
  if (x)
    SplitTerm(term, list, q, false, true, cos_, sin_);  // X -> cos X + sin Z
  else
    SplitTerm(term, list, q, true, false, cos_, -sin_);  // Z -> cos Z - sin X
}

void OperatorRZ::Apply(Term& term, TermList& list) const {
  if (term.GetCoefficient() == 0.0) return;
  const auto q = Q(qubits_[0]);
  if (!term.GetX(q)) return;  // I or Z commute with Z
  if (term.GetZ(q))
    SplitTerm(term, list, q, true, false, cos_, sin_);  // Y -> cos Y + sin X
  else
    SplitTerm(term, list, q, true, true, cos_, -sin_);  // X -> cos X - sin Y
}

std::unique_ptr<Operator> OperatorRX::Clone() const { return std::make_unique<OperatorRX>(qubits_[0], angle_); }
std::unique_ptr<Operator> OperatorRY::Clone() const { return std::make_unique<OperatorRY>(qubits_[0], angle_); }
std::unique_ptr<Operator> OperatorRZ::Clone() const { return std::make_unique<OperatorRZ>(qubits_[0], angle_); }

}  // namespace Vrel
