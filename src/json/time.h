// A point in time as the flow document writes it: RFC 3339 with fractional seconds
// and the zone offset. The zero value is midnight UTC, 1 January of year 1.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace tulvar::json {

struct Time {
  // Seconds since 1970-01-01T00:00:00Z; the default is 0001-01-01T00:00:00Z.
  int64_t unixSeconds = -62135596800;
  int32_t nanos = 0;
  // Offset of the zone the time was taken or read in, in seconds east of UTC.
  int32_t offsetSeconds = 0;

  static Time Now();
  bool IsZero() const { return unixSeconds == -62135596800 && nanos == 0; }
  bool operator==(const Time&) const = default;
};

// b - a as a duration, clamped to the range of a 64-bit nanosecond count.
std::chrono::nanoseconds Sub(const Time& b, const Time& a);

std::string FormatRFC3339(const Time& t);
Result<Time> ParseRFC3339(std::string_view text);

}  // namespace tulvar::json
