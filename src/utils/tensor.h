#pragma once

// Dense tensor of complex doubles with any number of indices, the building
// block of the tensor-network engine.
//
// Element order: the first index varies fastest. The flat position of the
// multi-index (c0, ..., c(r-1)) over the extents (d0, ..., d(r-1)) is
// c0 + d0 (c1 + d1 (c2 + ...)).
//
// A tensor is never changed once it has been handed to a network node: every
// operation that alters a node builds a new tensor, so one tensor may be shared
// by a node and its copies.

#include <complex>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <valarray>
#include <vector>

namespace Utils {

template <class T = std::complex<double>, class Storage = std::valarray<T>>
class Tensor {
 public:
  /// Largest element count a tensor may have. The count is formed as a
  /// checked 64-bit product; a tensor of more elements is refused with
  /// std::length_error "Tensor has too many elements" (at 16 bytes per
  /// element this limit is already 32 GiB).
  static constexpr int64_t kMaxElements = (int64_t{1} << 31) - 1;
  /// Result sizes from which a contraction may run as an OpenMP loop.
  static constexpr int64_t kParallelThreshold = 1024;
  /// Chunk of result elements per schedule step of the element-wise loop.
  static constexpr int64_t kChunk = 512;

  using IndexPairs = std::vector<std::pair<size_t, size_t>>;

  /// Copies the extents; unless `without_storage`, computes the element count
  /// and holds that many zero elements. Throws std::length_error when the
  /// count exceeds kMaxElements (also for a tensor without storage, so that
  /// no later contraction can meet a wrapped count).
  explicit Tensor(const std::vector<size_t>& extents, bool without_storage = false);
  Tensor(const Tensor& other) = default;
  /// Takes storage, extents and count over; the source is left empty.
  Tensor(Tensor&& other) noexcept;
  Tensor& operator=(const Tensor& other) = default;
  Tensor& operator=(Tensor&& other) noexcept;
  virtual ~Tensor() = default;

  /// The element count (product of the extents), cached on first request.
  int64_t GetSize() const;
  size_t GetRank() const { return extents_.size(); }
  const std::vector<size_t>& GetExtents() const { return extents_; }
  bool HasStorage() const { return storage_.size() != 0; }

  /// Element at the flat position of the coordinates (one per index, each
  /// below its extent; not checked).
  T& operator[](const std::vector<size_t>& coordinates) { return storage_[Offset(coordinates)]; }
  const T& operator[](const std::vector<size_t>& coordinates) const { return storage_[Offset(coordinates)]; }
  /// Element at a flat position (below GetSize(); not checked).
  T& At(size_t flat) { return storage_[flat]; }
  const T& At(size_t flat) const { return storage_[flat]; }
  const Storage& GetStorage() const { return storage_; }

  /// Flat position of a multi-index, computed from the last index down.
  size_t Offset(const std::vector<size_t>& coordinates) const;
  /// Mixed-radix decomposition of a flat position, first index first.
  std::vector<size_t> IndexToCoordinates(uint64_t flat) const;

  /// Contraction of this tensor (A) with `other` (B) over the listed pairs
  /// (index of A, index of B). The result's indices are A's free indices in
  /// ascending order followed by B's free indices in ascending order; with no
  /// free index left the result has the single extent 1. When A has no
  /// storage the result has none either and nothing is computed. `parallel`
  /// allows OpenMP from kParallelThreshold result elements on.
  ///
  /// The values are those of the element-wise sum (ContractElementwise) up to
  /// rounding: the operands are gathered into two matrices (A's free indices
  /// by its contracted ones, the contracted ones by B's free ones; no copy
  /// where an operand's layout already is such a matrix) and multiplied.
  ///
  /// Throws std::invalid_argument, before any work, for an index outside its
  /// operand, an index listed twice, a pair whose two extents differ, or a
  /// right operand without storage while the left one has storage;
  /// std::length_error when the result would exceed kMaxElements.
  ///
  /// Memory: before allocating, the bytes the contraction needs (the result
  /// and any gathered operand copies) are compared with Utils::MemoryHeadroomBytes();
  /// when they do not fit, and when an allocation fails all the same (also
  /// one inside the parallel region), it throws Vrel::AllocationError (a
  /// std::bad_alloc) whose message names the result's rank, entries and
  /// bytes. A large product is split into tiles between which the run polls
  /// for an interrupt (Utils::Interrupted, thrown after the region).
  Tensor Contract(const Tensor& other, const IndexPairs& pairs, bool parallel = true) const;
  /// The plain element-wise form of Contract, same checks and same result:
  /// every result element is decomposed into coordinates and summed over the
  /// contracted indices with the last pair varying fastest; in parallel in
  /// static chunks of kChunk elements.
  Tensor ContractElementwise(const Tensor& other, const IndexPairs& pairs, bool parallel = true) const;

  /// Contract with the single pair (index of this, index of matrix): used to
  /// absorb a one-qubit gate. When `index` is this tensor's last index, the
  /// matrix's remaining index takes its place; otherwise it lands last.
  Tensor ContractMatrixOnIndex(const Tensor& matrix, size_t index, size_t matrix_index, bool parallel = true) const;

  /// Every element replaced by its complex conjugate (in place; only for a
  /// tensor not yet shared).
  void Conjugate();

  /// Threads for a contraction of `work` multiply-adds giving `result_size`
  /// elements: 1 below the parallel threshold or without `parallel`, else the
  /// hardware concurrency (the processor count when that reports 0), lowered
  /// so that every thread gets a worthwhile share.
  static int ThreadsFor(bool parallel, int64_t result_size, double work);

  /// Contractions needing fewer bytes than this are not checked in advance
  /// (the check reads the process's address-space size).
  static constexpr long double kCheckedBytes = 64.0L * (1 << 20);
  /// Multiply-adds of one tile of a tiled product: some tens of milliseconds
  /// on one core, the longest stretch without an interrupt poll.
  static constexpr double kTileWork = 1 << 25;

 private:
  /// Checked 64-bit product of the extents.
  static int64_t CountOf(const std::vector<size_t>& extents);
  /// Argument checks shared by both contraction forms; fills the free index
  /// lists and the result extents.
  void Plan(const Tensor& other, const IndexPairs& pairs, std::vector<size_t>& free_a, std::vector<size_t>& free_b,
            std::vector<size_t>& result_extents) const;

  Storage storage_;
  std::vector<size_t> extents_;
  mutable int64_t count_ = 0;
};

extern template class Tensor<std::complex<double>, std::valarray<std::complex<double>>>;

}  // namespace Utils
