// Bucket arithmetic of the latency histogram, in the manner of HdrHistogram: the
// bucket range b (b >= 1) covers [128 * 2^b, 256 * 2^b) µs in 128 steps of 2^b µs,
// range 0 covers [0, 256) µs in steps of 1 µs, and index = b * 128 + (value >> b).
#include "utils/histogram.h"

#include <algorithm>
#include <bit>

namespace tulvar::utils {

namespace {

constexpr int kHalfBits = LatencyHistogram::kSubBucketBits - 1;
constexpr int64_t kHalfCount = int64_t{1} << kHalfBits;  // 128
constexpr uint64_t kFirstRangeMask = (uint64_t{1} << LatencyHistogram::kSubBucketBits) - 1;  // 255

int rangeOf(int64_t micros) {
  const int log2 = std::bit_width(static_cast<uint64_t>(micros) | kFirstRangeMask) - 1;
  return log2 - kHalfBits;
}

}  // namespace

const size_t LatencyHistogram::kBuckets = LatencyHistogram::IndexOf(LatencyHistogram::kHighestMicros) + 1;

size_t LatencyHistogram::IndexOf(int64_t micros) {
  micros = std::clamp<int64_t>(micros, 0, kHighestMicros);
  const int range = rangeOf(micros);
  return static_cast<size_t>(range * kHalfCount + (micros >> range));
}

int64_t LatencyHistogram::LowestOf(size_t index) {
  const int64_t i = static_cast<int64_t>(index);
  const int range = i < 2 * kHalfCount ? 0 : static_cast<int>(i / kHalfCount - 1);
  return (i - range * kHalfCount) << range;
}

int64_t LatencyHistogram::WidthOf(size_t index) {
  const int64_t i = static_cast<int64_t>(index);
  const int range = i < 2 * kHalfCount ? 0 : static_cast<int>(i / kHalfCount - 1);
  return int64_t{1} << range;
}

double LatencyHistogram::MidpointOf(size_t index) {
  return static_cast<double>(LowestOf(index)) + static_cast<double>(WidthOf(index)) / 2;
}

void LatencyHistogram::Add(size_t index, int64_t count) {
  counts_[index] += count;
  total_ += count;
}

void LatencyHistogram::Add(const LatencyHistogram& other) {
  for (size_t i = 0; i < kBuckets; ++i) counts_[i] += other.counts_[i];
  total_ += other.total_;
}

size_t LatencyHistogram::PercentileIndex(int percent) const {
  // Nearest rank: the ceil(percent/100 * n)-th smallest call, at least the first.
  const int64_t rank = std::max<int64_t>(1, (percent * total_ + 99) / 100);
  int64_t seen = 0;
  for (size_t i = 0; i < kBuckets; ++i) {
    seen += counts_[i];
    if (seen >= rank) return i;
  }
  return kBuckets - 1;
}

}  // namespace tulvar::utils
