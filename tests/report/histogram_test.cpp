// The latency histogram: where values land, how far a bucket's figure can be from
// the values in it, and that histograms add up to the histogram of the union.
#include "report/histogram.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace tulvar::report {
namespace {

using H = LatencyHistogram;

TEST(LatencyHistogram, ValuesAndTheirBuckets) {
  struct Case {
    int64_t micros;
    int64_t lowest;
    int64_t width;
  };
  const Case cases[] = {
      {0, 0, 1},           {1, 1, 1},             {127, 127, 1},         {255, 255, 1},
      {256, 256, 2},       {257, 256, 2},         {258, 258, 2},         {511, 510, 2},
      {512, 512, 4},       {1000, 1000, 4},       {1001, 1000, 4},       {1003, 1000, 4},
      {1004, 1004, 4},     {250'000, 249'856, 1024}, {1'000'000, 999'424, 4096},
      {3'600'000'000, 3'590'324'224, 16'777'216},
      // Past an hour, and below zero, values are held at the ends.
      {4'000'000'000, 3'590'324'224, 16'777'216}, {-5, 0, 1},
  };
  for (const Case& c : cases) {
    const size_t index = H::IndexOf(c.micros);
    EXPECT_EQ(H::LowestOf(index), c.lowest) << c.micros;
    EXPECT_EQ(H::WidthOf(index), c.width) << c.micros;
  }
  EXPECT_EQ(H::IndexOf(H::kHighestMicros), H::kBuckets - 1);
}

TEST(LatencyHistogram, BucketsTileTheRangeAndStayWithinTheErrorBound) {
  // Every bucket starts where the one before it ends, and its midpoint is within 1%
  // of every value it holds (within half a microsecond below 128 µs).
  for (size_t i = 1; i < H::kBuckets; ++i) {
    ASSERT_EQ(H::LowestOf(i), H::LowestOf(i - 1) + H::WidthOf(i - 1)) << i;
    ASSERT_EQ(H::IndexOf(H::LowestOf(i)), i);
    ASSERT_EQ(H::IndexOf(H::LowestOf(i) + H::WidthOf(i) - 1), i);
    const double lowest = static_cast<double>(H::LowestOf(i));
    const double highest = lowest + static_cast<double>(H::WidthOf(i));  // exclusive
    const double mid = H::MidpointOf(i);
    const double worst = std::max(mid - lowest, highest - mid);
    if (lowest >= 128) {
      ASSERT_LE(worst / lowest, 1.0 / 256 + 1e-12) << i;
    } else {
      ASSERT_LE(worst, 0.5) << i;
    }
  }
}

TEST(LatencyHistogram, PercentilesAreNearestRankWithinOnePercent) {
  // Durations spread over six orders of magnitude, in nanoseconds.
  std::mt19937_64 gen(17);
  std::lognormal_distribution<double> spread(std::log(20e6), 1.5);
  for (size_t n : {1u, 2u, 7u, 100u, 1001u, 20000u}) {
    std::vector<int64_t> ns;
    H h;
    for (size_t k = 0; k < n; ++k) {
      const int64_t v = std::max<int64_t>(200'000, static_cast<int64_t>(spread(gen)));
      ns.push_back(v);
      h.Record(std::chrono::nanoseconds(v));
    }
    std::sort(ns.begin(), ns.end());
    for (int p : {50, 90, 95, 99, 100}) {
      const size_t rank = std::max<size_t>(1, (static_cast<size_t>(p) * n + 99) / 100);
      const double exact = static_cast<double>(ns[rank - 1]) / 1000;  // µs
      const double got = H::MidpointOf(h.PercentileIndex(p));
      EXPECT_LE(std::fabs(got - exact) / exact, 0.01) << "n=" << n << " p" << p;
    }
  }
}

TEST(LatencyHistogram, MergeEqualsTheHistogramOfTheUnion) {
  std::mt19937_64 gen(4);
  std::uniform_int_distribution<int64_t> ns(0, 5'000'000'000);
  H a, b, all;
  for (int k = 0; k < 5000; ++k) {
    const std::chrono::nanoseconds v(ns(gen));
    (k % 3 == 0 ? a : b).Record(v);
    all.Record(v);
  }
  H merged = a;
  merged.Add(b);
  EXPECT_TRUE(merged == all);
  EXPECT_EQ(merged.Count(), 5000);
  for (int p : {50, 90, 95, 99}) EXPECT_EQ(merged.PercentileIndex(p), all.PercentileIndex(p));
}

}  // namespace
}  // namespace tulvar::report
