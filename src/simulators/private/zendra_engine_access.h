#pragma once

// The adapter's narrow window into engine internals: the amplitude vector and
// the density matrix it reads directly, the generators it reseeds, the
// multithreading flags it sets and the copies it makes. Keeping these in one
// place lets an engine change its members without touching the adapter.

#include <Eigen/Dense>

#include <cstdint>
#include <memory>

#include "vrel/density_matrix_simulator.h"
#include "vrel/qubit_register.h"

namespace Simulators::Private::EngineAccess {

// ----------------------------------------------------------- state vector

inline Eigen::VectorXcd& Amplitudes(Vrel::QubitRegister<>& engine) { return engine.GetAmplitudes(); }
inline const Eigen::VectorXcd& Amplitudes(const Vrel::QubitRegister<>& engine) { return engine.GetAmplitudes(); }
/// Seed sequence of the two 32-bit halves, low half first; no clock.
inline void Reseed(Vrel::QubitRegister<>& engine, uint64_t seed) { engine.Seed(seed); }
inline void SetMultithreading(Vrel::QubitRegister<>& engine, bool enable) { engine.SetMultithreading(enable); }
inline std::unique_ptr<Vrel::QubitRegister<>> Clone(const Vrel::QubitRegister<>& engine) { return engine.Clone(); }

// --------------------------------------------------------- density matrix

inline const Eigen::MatrixXcd& Rho(const Vrel::DensityMatrixSimulator& engine) { return engine.GetDensityMatrix(); }
inline void Reseed(Vrel::DensityMatrixSimulator& engine, uint64_t seed) { engine.Seed(seed); }
/// Both passes of a gate (columns and rows) follow the one flag.
inline void SetMultithreading(Vrel::DensityMatrixSimulator& engine, bool enable) {
  engine.SetMultithreading(enable);
}
inline std::unique_ptr<Vrel::DensityMatrixSimulator> Clone(const Vrel::DensityMatrixSimulator& engine) {
  return engine.Clone();
}

}  // namespace Simulators::Private::EngineAccess
