// A latency histogram with buckets fixed once for every report: log-linear, in
// microseconds, from 1 µs up to one hour, each bucket at most 1/128 of its lowest
// value wide. Two histograms of any runs add up bucket by bucket, so figures read
// from a merged histogram are those of one run over all the same calls.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tulvar::utils {

class LatencyHistogram {
 public:
  // 256 sub-buckets in the first range, 128 in each doubling after it: a bucket's
  // width is at most 1/128 of its lowest value, so its midpoint is within 0.4% of
  // any value in it (values below 128 µs: within half a microsecond).
  static constexpr int kSubBucketBits = 8;
  static constexpr int64_t kHighestMicros = 3'600'000'000;  // one hour; longer calls count here
  // The number of buckets up to kHighestMicros.
  static const size_t kBuckets;

  // The bucket that holds a value in whole microseconds (clamped to [0, kHighestMicros]).
  static size_t IndexOf(int64_t micros);
  static int64_t LowestOf(size_t index);
  static int64_t WidthOf(size_t index);
  // The value that stands for the bucket: its midpoint, in microseconds.
  static double MidpointOf(size_t index);

  LatencyHistogram() : counts_(kBuckets, 0) {}

  // Records a duration, truncated to whole microseconds.
  void Record(std::chrono::nanoseconds took) { Add(IndexOf(took.count() / 1000), 1); }
  void Add(size_t index, int64_t count);
  void Add(const LatencyHistogram& other);

  int64_t Count() const { return total_; }
  int64_t CountAt(size_t index) const { return counts_[index]; }
  bool operator==(const LatencyHistogram& other) const { return counts_ == other.counts_; }

  // The bucket that holds the nearest-rank percentile (the smallest value that at
  // least `percent` % of the calls do not exceed); Count() must be above 0.
  size_t PercentileIndex(int percent) const;

 private:
  std::vector<int64_t> counts_;
  int64_t total_ = 0;
};

}  // namespace tulvar::utils
