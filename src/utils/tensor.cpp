#include "utils/tensor.h"

#include <omp.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <numeric>
#include <stdexcept>
#include <thread>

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
  Tensor result(result_extents, !HasStorage());
  if (!HasStorage() || result.GetSize() == 0) return result;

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

  const std::vector<size_t> strides_a = Strides(extents_), strides_b = Strides(other.extents_);
  size_t m = 1, k = 1, n = 1;
  for (size_t i : free_a) m *= extents_[i];
  for (size_t i : con_a) k *= extents_[i];
  for (size_t i : free_b) n *= other.extents_[i];

  const int threads = ThreadsFor(parallel, result.GetSize(), static_cast<double>(m) * k * n);

  // Operand A as an m x k matrix (free rows, contracted columns). In place
  // when A's indices are (free..., contracted...) or (contracted..., free...)
  // (then as the transpose of a k x m matrix); gathered otherwise.
  const T* a = &storage_[0];
  const T* b = &other.storage_[0];
  Matrix gathered_a, gathered_b;
  enum class Layout { kDirect, kTransposed, kGathered };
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

  Layout layout_a = Layout::kGathered;
  if (IsRun(free_a, 0) && IsRun(con_a, free_a.size()))
    layout_a = Layout::kDirect;
  else if (IsRun(con_a, 0) && IsRun(free_a, con_a.size()))
    layout_a = Layout::kTransposed;
  else
    gather(gathered_a, a, OffsetTable(free_a, extents_, strides_a), OffsetTable(con_a, extents_, strides_a));

  // Operand B as a k x n matrix (contracted rows, free columns).
  Layout layout_b = Layout::kGathered;
  if (IsRun(con_b, 0) && IsRun(free_b, con_b.size()))
    layout_b = Layout::kDirect;
  else if (IsRun(free_b, 0) && IsRun(con_b, free_b.size()))
    layout_b = Layout::kTransposed;
  else
    gather(gathered_b, b, OffsetTable(con_b, other.extents_, strides_b),
           OffsetTable(free_b, other.extents_, strides_b));

  const Eigen::Index em = static_cast<Eigen::Index>(m), ek = static_cast<Eigen::Index>(k),
                     en = static_cast<Eigen::Index>(n);
  T* r = &result.storage_[0];

  // Columns [c0, c1) of R = A B (or rows, when R has fewer columns than
  // threads); each thread writes its own block of R.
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

  if (threads <= 1) {
    product(0, em, 0, en);
  } else if (en >= threads) {
#pragma omp parallel num_threads(threads)
    {
      const Eigen::Index t = omp_get_thread_num(), nt = omp_get_num_threads();
      const Eigen::Index c0 = en * t / nt, c1 = en * (t + 1) / nt;
      if (c0 < c1) product(0, em, c0, c1);
    }
  } else {
#pragma omp parallel num_threads(threads)
    {
      const Eigen::Index t = omp_get_thread_num(), nt = omp_get_num_threads();
      const Eigen::Index r0 = em * t / nt, r1 = em * (t + 1) / nt;
      if (r0 < r1) product(r0, r1, 0, en);
    }
  }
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

#pragma omp parallel num_threads(threads) if (threads > 1)
  {
    std::vector<size_t> ca(GetRank()), cb(other.GetRank()), digits(pairs.size());
#pragma omp for schedule(static, kChunk)
    for (int64_t v = 0; v < count; ++v) {
      const std::vector<size_t> coords = result.IndexToCoordinates(static_cast<uint64_t>(v));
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
  return result;
}

template <class T, class S>
Tensor<T, S> Tensor<T, S>::ContractMatrixOnIndex(const Tensor& matrix, size_t index, size_t matrix_index,
                                                 bool parallel) const {
  return Contract(matrix, IndexPairs{{index, matrix_index}}, parallel);
}

template class Tensor<std::complex<double>, std::valarray<std::complex<double>>>;

}  // namespace Utils
