#include "utils/tensor.h"

#include <omp.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <exception>
#include <numeric>
#include <stdexcept>
#include <string>
#include <thread>

#include "utils/interrupt.h"
#include "utils/memory_headroom.h"
#include "vrel/allocation_error.h"

namespace Utils {

namespace {

constexpr const char* kTooManyElements = "Tensor has too many elements";

// Flat offsets of every combination of the listed indices, the first listed
// index varying fastest: entry j is sum over m of coordinate_m(j) * stride of
// index m. Built by repeated extension, so it costs one add per entry.
std::vector<size_t> OffsetTable(const std::vector<size_t>& indices, const std::vector<size_t>& extents,
                                const std::vector<size_t>& strides) {
  std::vector<size_t> table{0};
  for (size_t idx : indices) {
    const size_t size = table.size();
    table.resize(size * extents[idx]);
    for (size_t c = 1; c < extents[idx]; ++c) {
      const size_t shift = c * strides[idx];
      for (size_t t = 0; t < size; ++t) table[c * size + t] = table[t] + shift;
    }
  }
  return table;
}

std::vector<size_t> Strides(const std::vector<size_t>& extents) {
  std::vector<size_t> strides(extents.size());
  size_t s = 1;
  for (size_t k = 0; k < extents.size(); ++k) {
    strides[k] = s;
    s *= extents[k];
  }
  return strides;
}

// True when `indices` is exactly first, first + 1, ... in this order.
bool IsRun(const std::vector<size_t>& indices, size_t first) {
  for (size_t k = 0; k < indices.size(); ++k)
    if (indices[k] != first + k) return false;
  return true;
}

int HardwareThreads() {
  unsigned hw = std::thread::hardware_concurrency();
  if (hw == 0) {
    const long procs = sysconf(_SC_NPROCESSORS_ONLN);
    hw = procs > 0 ? static_cast<unsigned>(procs) : 1;
  }
  return static_cast<int>(hw);
}

// "a tensor of rank 27 (134217728 entries, 2147483648 bytes)"
std::string DescribeTensor(const std::vector<size_t>& extents, size_t element_bytes) {
  long double entries = 1.0L;
  for (size_t d : extents) entries *= static_cast<long double>(d);
  return "a tensor of rank " + std::to_string(extents.size()) + " (" + Vrel::AllocationError::FormatBytes(entries) +
         " entries, " + Vrel::AllocationError::FormatBytes(entries * static_cast<long double>(element_bytes)) +
         " bytes)";
}

}  // namespace

template <class T, class S>
Tensor<T, S>::Tensor(const std::vector<size_t>& extents, bool without_storage) : extents_(extents) {
  const int64_t count = CountOf(extents_);  // throws before any allocation
  if (!without_storage) {
    count_ = count;
    storage_.resize(static_cast<size_t>(count), T(0));
  }
}

template <class T, class S>
Tensor<T, S>::Tensor(Tensor&& other) noexcept
    : storage_(std::move(other.storage_)), extents_(std::move(other.extents_)), count_(other.count_) {
  other.storage_ = S();
  other.extents_.clear();
  other.count_ = 0;
}

template <class T, class S>
Tensor<T, S>& Tensor<T, S>::operator=(Tensor&& other) noexcept {
  if (this != &other) {
    storage_ = std::move(other.storage_);
    extents_ = std::move(other.extents_);
    count_ = other.count_;
    other.storage_ = S();
    other.extents_.clear();
    other.count_ = 0;
  }
  return *this;
}

template <class T, class S>
int64_t Tensor<T, S>::CountOf(const std::vector<size_t>& extents) {
  int64_t count = 1;
  for (size_t d : extents) {
    if (d == 0) return 0;
    if (d > static_cast<size_t>(kMaxElements) || count > kMaxElements / static_cast<int64_t>(d))
      throw std::length_error(kTooManyElements);
    count *= static_cast<int64_t>(d);
  }
  return count;
}

template <class T, class S>
int64_t Tensor<T, S>::GetSize() const {
  if (count_ == 0) count_ = CountOf(extents_);
  return count_;
}

template <class T, class S>
size_t Tensor<T, S>::Offset(const std::vector<size_t>& coordinates) const {
  size_t v = 0;
  for (size_t k = extents_.size(); k-- > 0;) v = v * extents_[k] + coordinates[k];
  return v;
}

template <class T, class S>
std::vector<size_t> Tensor<T, S>::IndexToCoordinates(uint64_t flat) const {
  std::vector<size_t> coordinates(extents_.size(), 0);
  for (size_t k = 0; k < extents_.size() && flat != 0; ++k) {
    coordinates[k] = flat % extents_[k];
    flat /= extents_[k];
  }
  return coordinates;
}

template <class T, class S>
void Tensor<T, S>::Conjugate() {
  for (size_t i = 0; i < storage_.size(); ++i) storage_[i] = std::conj(storage_[i]);
}

template <class T, class S>
int Tensor<T, S>::ThreadsFor(bool parallel, int64_t result_size, double work) {
  if (!parallel || result_size < kParallelThreshold) return 1;
  // A thread joins for about 32k complex multiply-adds (some tens of
  // microseconds); fewer would cost more in team start-up than they save,
  // and on a busy machine a large team waits for descheduled threads.
  constexpr double kWorkPerThread = 32768.0;
  const double wanted = std::max(1.0, work / kWorkPerThread);
  return static_cast<int>(std::min<double>(wanted, HardwareThreads()));
}

template <class T, class S>
void Tensor<T, S>::Plan(const Tensor& other, const IndexPairs& pairs, std::vector<size_t>& free_a,
                        std::vector<size_t>& free_b, std::vector<size_t>& result_extents) const {
  const size_t ra = GetRank(), rb = other.GetRank();
  std::vector<char> used_a(ra, 0), used_b(rb, 0);
  for (const auto& [a, b] : pairs) {
    if (a >= ra || b >= rb) throw std::invalid_argument("Contracted index is outside the tensor");
    if (used_a[a] || used_b[b]) throw std::invalid_argument("Contracted index is listed twice");
    if (extents_[a] != other.extents_[b]) throw std::invalid_argument("Contracted indices must have the same extent");
    used_a[a] = used_b[b] = 1;
  }
  if (HasStorage() && !other.HasStorage() && other.GetSize() != 0)
    throw std::invalid_argument("Cannot contract with a tensor that has no storage");
  free_a.clear();
  free_b.clear();
  result_extents.clear();
  for (size_t k = 0; k < ra; ++k)
    if (!used_a[k]) {
      free_a.push_back(k);
      result_extents.push_back(extents_[k]);
    }
  for (size_t k = 0; k < rb; ++k)
    if (!used_b[k]) {
      free_b.push_back(k);
      result_extents.push_back(other.extents_[k]);
    }
  if (result_extents.empty()) result_extents.push_back(1);
}

template <class T, class S>
Tensor<T, S> Tensor<T, S>::Contract(const Tensor& other, const IndexPairs& pairs_in, bool parallel) const {
  std::vector<size_t> free_a, free_b, result_extents;
  Plan(other, pairs_in, free_a, free_b, result_extents);
  if (!HasStorage()) return Tensor(result_extents, true);

  using Matrix = Eigen::Matrix<T, Eigen::Dynamic, Eigen::Dynamic>;
  using ConstMap = Eigen::Map<const Matrix>;

  // The order of the pairs does not change the sum; sorting them by the
  // larger operand's indices makes its contracted indices ascending, so that
  // it can often be read in place as a matrix.
  IndexPairs pairs(pairs_in);
  if (GetSize() >= other.GetSize())
    std::sort(pairs.begin(), pairs.end());
  else
    std::sort(pairs.begin(), pairs.end(), [](const auto& x, const auto& y) { return x.second < y.second; });
  std::vector<size_t> con_a, con_b;
  for (const auto& [a, b] : pairs) {
    con_a.push_back(a);
    con_b.push_back(b);
  }

  // Operand A is read as an m x k matrix (free rows, contracted columns): in
  // place when its indices are (free..., contracted...) or, as the transpose
  // of a k x m matrix, (contracted..., free...); gathered otherwise. Operand B
  // likewise as a k x n matrix.
  enum class Layout { kDirect, kTransposed, kGathered };
  Layout layout_a = Layout::kGathered, layout_b = Layout::kGathered;
  if (IsRun(free_a, 0) && IsRun(con_a, free_a.size()))
    layout_a = Layout::kDirect;
  else if (IsRun(con_a, 0) && IsRun(free_a, con_a.size()))
    layout_a = Layout::kTransposed;
  if (IsRun(con_b, 0) && IsRun(free_b, con_b.size()))
    layout_b = Layout::kDirect;
  else if (IsRun(free_b, 0) && IsRun(con_b, free_b.size()))
    layout_b = Layout::kTransposed;

  // What the contraction allocates: the result and the gathered copies. It is
  // checked before anything is allocated, so that a contraction beyond the
  // process's memory is refused in words instead of failing halfway (or, in
  // the parallel region, where an exception would end the process).
  long double entries = 1.0L;
  for (size_t d : result_extents) entries *= static_cast<long double>(d);
  long double needed = entries;
  if (layout_a == Layout::kGathered) needed += static_cast<long double>(GetSize());
  if (layout_b == Layout::kGathered) needed += static_cast<long double>(other.GetSize());
  needed *= static_cast<long double>(sizeof(T));
  auto refusal = [&](bool checked, uint64_t allocatable) {
    std::string message = "Not enough memory for " + DescribeTensor(result_extents, sizeof(T)) +
                          ": the contraction needs " + Vrel::AllocationError::FormatBytes(needed) + " bytes";
    if (checked)
      message += " and the process can allocate " + Vrel::AllocationError::FormatBytes(allocatable) + " more";
    return Vrel::AllocationError(message);
  };
  if (needed >= kCheckedBytes) {
    const uint64_t allocatable = Utils::MemoryHeadroomBytes();
    if (needed > static_cast<long double>(allocatable)) throw refusal(true, allocatable);
  }

  const T* a = &storage_[0];
  const T* b = &other.storage_[0];
  std::vector<size_t> strides_a, strides_b;
  size_t m = 1, k = 1, n = 1;
  for (size_t i : free_a) m *= extents_[i];
  for (size_t i : con_a) k *= extents_[i];
  for (size_t i : free_b) n *= other.extents_[i];
  Matrix gathered_a, gathered_b;
  int threads = 1;
  Tensor result(std::vector<size_t>{});
  try {
    result = Tensor(result_extents);
    if (result.GetSize() == 0) return result;
    threads = ThreadsFor(parallel, result.GetSize(), static_cast<double>(m) * k * n);
    auto gather = [threads](Matrix& out, const T* src, const std::vector<size_t>& row_off,
                            const std::vector<size_t>& col_off) {
      out.resize(static_cast<Eigen::Index>(row_off.size()), static_cast<Eigen::Index>(col_off.size()));
      const int64_t cols = static_cast<int64_t>(col_off.size());
      const size_t rows = row_off.size();
#pragma omp parallel for schedule(static) num_threads(threads) if (threads > 1)
      for (int64_t c = 0; c < cols; ++c) {
        T* dst = out.data() + static_cast<size_t>(c) * rows;
        const T* base = src + col_off[static_cast<size_t>(c)];
        for (size_t r = 0; r < rows; ++r) dst[r] = base[row_off[r]];
      }
    };
    if (layout_a == Layout::kGathered) {
      strides_a = Strides(extents_);
      gather(gathered_a, a, OffsetTable(free_a, extents_, strides_a), OffsetTable(con_a, extents_, strides_a));
    }
    if (layout_b == Layout::kGathered) {
      strides_b = Strides(other.extents_);
      gather(gathered_b, b, OffsetTable(con_b, other.extents_, strides_b),
             OffsetTable(free_b, other.extents_, strides_b));
    }
  } catch (const Vrel::AllocationError&) {
    throw;
  } catch (const std::bad_alloc&) {
    throw refusal(false, 0);
  }

  const Eigen::Index em = static_cast<Eigen::Index>(m), ek = static_cast<Eigen::Index>(k),
                     en = static_cast<Eigen::Index>(n);
  T* r = &result.storage_[0];

  // Block [r0, r1) x [c0, c1) of R = A B; each tile writes its own block.
  auto product = [&](Eigen::Index r0, Eigen::Index r1, Eigen::Index c0, Eigen::Index c1) {
    Eigen::Map<Matrix, 0, Eigen::OuterStride<>> out(r + r0 + c0 * em, r1 - r0, c1 - c0, Eigen::OuterStride<>(em));
    auto rhs = [&](auto&& lhs_block) {
      if (layout_b == Layout::kDirect) {
        ConstMap bm(b, ek, en);
        out.noalias() = lhs_block * bm.middleCols(c0, c1 - c0);
      } else if (layout_b == Layout::kTransposed) {
        ConstMap bt(b, en, ek);
        out.noalias() = lhs_block * bt.middleRows(c0, c1 - c0).transpose();
      } else {
        out.noalias() = lhs_block * gathered_b.middleCols(c0, c1 - c0);
      }
    };
    if (layout_a == Layout::kDirect) {
      ConstMap am(a, em, ek);
      rhs(am.middleRows(r0, r1 - r0));
    } else if (layout_a == Layout::kTransposed) {
      ConstMap at(a, ek, em);
      rhs(at.middleCols(r0, r1 - r0).transpose());
    } else {
      rhs(gathered_a.middleRows(r0, r1 - r0));
    }
  };

  // Tiles: column blocks of R, or row blocks of single columns when one
  // column is already more than a tile's work. Each tile is at most
  // kTileWork multiply-adds (so that an interrupt is seen within tens of
  // milliseconds) and, in parallel, at most a thread's share of the work.
  const double work = static_cast<double>(m) * static_cast<double>(k) * static_cast<double>(n);
  const double tile_work = std::max(1.0, std::min(kTileWork, work / threads));
  const double column_work = static_cast<double>(m) * static_cast<double>(k);
  const Eigen::Index tile_cols =
      static_cast<Eigen::Index>(std::clamp(tile_work / column_work, 1.0, static_cast<double>(en)));
  const Eigen::Index tile_rows =
      tile_cols > 1
          ? em
          : static_cast<Eigen::Index>(std::clamp(tile_work / static_cast<double>(k), 1.0, static_cast<double>(em)));
  const Eigen::Index row_tiles = (em + tile_rows - 1) / tile_rows, col_tiles = (en + tile_cols - 1) / tile_cols;
  const int64_t tiles = static_cast<int64_t>(row_tiles * col_tiles);
  threads = static_cast<int>(std::min<int64_t>(threads, tiles));

  if (tiles == 1) {
    try {
      product(0, em, 0, en);
    } catch (const std::bad_alloc&) {
      throw refusal(false, 0);
    }
    return result;
  }

  // Nothing may leave the parallel region: a failed allocation (Eigen's
  // working space) is kept and rethrown after it, and the interrupt flag is
  // read between tiles.
  const Utils::InterruptWatch watch;
  std::atomic<bool> stop{false};
  std::exception_ptr failure;
#pragma omp parallel for schedule(dynamic, 1) num_threads(threads) if (threads > 1)
  for (int64_t t = 0; t < tiles; ++t) {
    if (stop.load(std::memory_order_relaxed)) continue;
    if (watch.Poll()) {
      stop.store(true, std::memory_order_relaxed);
      continue;
    }
    const Eigen::Index rt = static_cast<Eigen::Index>(t) % row_tiles, ct = static_cast<Eigen::Index>(t) / row_tiles;
    try {
      product(rt * tile_rows, std::min(em, (rt + 1) * tile_rows), ct * tile_cols, std::min(en, (ct + 1) * tile_cols));
    } catch (...) {
#pragma omp critical(tensor_contract_failure)
      if (!failure) failure = std::current_exception();
      stop.store(true, std::memory_order_relaxed);
    }
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
      throw refusal(false, 0);
    }
  }
  watch.ThrowIfStopped();
  return result;
}

template <class T, class S>
Tensor<T, S> Tensor<T, S>::ContractElementwise(const Tensor& other, const IndexPairs& pairs, bool parallel) const {
  std::vector<size_t> free_a, free_b, result_extents;
  Plan(other, pairs, free_a, free_b, result_extents);
  Tensor result(result_extents, !HasStorage());
  if (!HasStorage() || result.GetSize() == 0) return result;

  std::vector<size_t> pair_extents;
  size_t combinations = 1;
  for (const auto& p : pairs) {
    pair_extents.push_back(extents_[p.first]);
    combinations *= extents_[p.first];
  }
  const int64_t count = result.GetSize();
  const int threads = ThreadsFor(parallel, count, static_cast<double>(count) * static_cast<double>(combinations));

  // Every thread allocates its own coordinate vectors; a failure is kept and
  // rethrown after the region, which nothing may leave.
  std::exception_ptr failure;
#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    std::vector<size_t> ca, cb, digits, coords;
    bool ready = true;
    try {
      ca.resize(GetRank());
      cb.resize(other.GetRank());
      digits.resize(pairs.size());
      coords.resize(result.GetRank());
    } catch (...) {
#pragma omp critical(tensor_elementwise_failure)
      if (!failure) failure = std::current_exception();
      ready = false;
    }
#pragma omp for schedule(static, kChunk)
    for (int64_t v = 0; v < count; ++v) {
      if (!ready) continue;
      // IndexToCoordinates without its allocation.
      uint64_t flat = static_cast<uint64_t>(v);
      for (size_t c = 0; c < coords.size(); ++c) {
        coords[c] = flat % result.extents_[c];
        flat /= result.extents_[c];
      }
      size_t pos = 0;
      for (size_t i : free_a) ca[i] = coords[pos++];
      for (size_t i : free_b) cb[i] = coords[pos++];
      std::fill(digits.begin(), digits.end(), 0);
      T sum(0);
      for (size_t step = 0; step < combinations; ++step) {
        for (size_t p = 0; p < pairs.size(); ++p) ca[pairs[p].first] = cb[pairs[p].second] = digits[p];
        sum += (*this)[ca] * other[cb];
        // Odometer over the contracted extents, the last pair fastest.
        for (size_t p = pairs.size(); p-- > 0;) {
          if (++digits[p] < pair_extents[p]) break;
          digits[p] = 0;
        }
      }
      result.storage_[static_cast<size_t>(v)] = sum;
    }
  }
  if (failure) std::rethrow_exception(failure);
  return result;
}

template <class T, class S>
Tensor<T, S> Tensor<T, S>::ContractMatrixOnIndex(const Tensor& matrix, size_t index, size_t matrix_index,
                                                 bool parallel) const {
  return Contract(matrix, IndexPairs{{index, matrix_index}}, parallel);
}

template class Tensor<std::complex<double>, std::valarray<std::complex<double>>>;

}  // namespace Utils
