/*
 * Converts between Time values (Unix seconds, nanoseconds and a zone offset) and RFC 3339 text,
 * reads the current wall clock with the local offset, and subtracts two times. Formatting shifts
 * the Unix seconds by the offset, splits them into whole days and seconds of the day, and turns
 * the days into a calendar date. Parsing checks a fixed layout field by field, counts days from
 * the date, and subtracts the offset to get back to UTC. Both directions share the unnamed
 * day-counting and digit helpers.
 */
#include "json/time.h"

#include <time.h>

#include <cstdio>
#include <limits>

namespace tulvar::json {

namespace {

// Days since 1970-01-01 for a civil date (proleptic Gregorian), and back.
int64_t daysFromCivil(int64_t y, unsigned m, unsigned d) {
  // January and February count as the last months of the previous year, so a leap day always falls
  // at the end of a counted year.
  y -= m <= 2;
  // The subtraction makes the division round down for negative years, so every year maps into a
  // whole block.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  y = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y += m <= 2;
}

// Rounds toward negative infinity: floorDiv(-1, 86400) is -1 where plain division gives 0, so one
// second before 1970 falls on 1969-12-31 at 23:59:59.
int64_t floorDiv(int64_t a, int64_t b) { return a / b - ((a % b != 0) && ((a < 0) != (b < 0))); }

// Reads exactly n decimal digits at pos; it returns false if the text is too short or any
// character is not a digit, and out may then hold a partial value.
bool digits(std::string_view s, size_t pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  out = 0;
  for (size_t i = pos; i < pos + n; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    out = out * 10 + (s[i] - '0');
  }
  return true;
}

// m must be 1 to 12, since it indexes kDays directly.
unsigned daysIn(int64_t y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return m == 2 && leap ? 29 : kDays[m - 1];
}

}  // namespace

Time Time::Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  // The zone's offset is looked up once per second on each thread: a loop marks
  // its nodes' times thousands of times a second.
  thread_local time_t offsetSecond = -1;
  thread_local int32_t offset = 0;
  // The cache is refreshed only when the second changes; being thread_local, it needs no lock.
  if (ts.tv_sec != offsetSecond) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    offsetSecond = ts.tv_sec;
    offset = static_cast<int32_t>(local.tm_gmtoff);
  }
  Time t;
  t.unixSeconds = ts.tv_sec;
  t.nanos = static_cast<int32_t>(ts.tv_nsec);
  t.offsetSeconds = offset;
  return t;
}

std::chrono::nanoseconds Sub(const Time& b, const Time& a) {
  using Limits = std::numeric_limits<int64_t>;
  int64_t secs = 0, ns = 0;
  // The checks stop at the first overflow, and the result is clamped by the sign of secs.
  bool over = __builtin_sub_overflow(b.unixSeconds, a.unixSeconds, &secs) ||
              __builtin_mul_overflow(secs, int64_t{1000000000}, &ns) ||
              __builtin_add_overflow(ns, int64_t{b.nanos} - a.nanos, &ns);
  if (over) return std::chrono::nanoseconds(secs >= 0 ? Limits::max() : Limits::min());
  return std::chrono::nanoseconds(ns);
}

std::string FormatRFC3339(const Time& t) {
  int64_t local = t.unixSeconds + t.offsetSeconds;
  // Floor division keeps rem within 0 to 86399 even for times before 1970.
  int64_t days = floorDiv(local, 86400);
  int64_t rem = local - days * 86400;
  int64_t y;
  unsigned m, d;
  civilFromDays(days, y, m, d);
  char buf[80];
  int n = std::snprintf(buf, sizeof buf, "%04lld-%02u-%02uT%02d:%02d:%02d", static_cast<long long>(y), m, d,
                        static_cast<int>(rem / 3600), static_cast<int>(rem / 60 % 60), static_cast<int>(rem % 60));
  std::string out(buf, static_cast<size_t>(n));
  // Trailing zeros are trimmed, so 500000000 nanoseconds prints as ".5".
  if (t.nanos != 0) {
    char frac[16];
    std::snprintf(frac, sizeof frac, ".%09d", t.nanos);
    std::string f(frac);
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  // A zero offset prints as Z, and any seconds part of the offset is not printed.
  if (t.offsetSeconds == 0) {
    out += 'Z';
  } else {
    int off = t.offsetSeconds;
    char sign = off < 0 ? '-' : '+';
    if (off < 0) off = -off;
    std::snprintf(buf, sizeof buf, "%c%02d:%02d", sign, off / 3600, off / 60 % 60);
    out += buf;
  }
  return out;
}

Result<Time> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Fail("parsing time \"" + std::string(s) + "\": not an RFC 3339 time"); };
  int year, month, day, hour, minute, second;
  // The year's digits are checked before the size, and the size is checked before s[4] is read, so
  // no index goes past the end.
  if (!digits(s, 0, 4, year) || s.size() < 20 || s[4] != '-' || !digits(s, 5, 2, month) || s[7] != '-' ||
      !digits(s, 8, 2, day) || s[10] != 'T' || !digits(s, 11, 2, hour) || s[13] != ':' ||
      !digits(s, 14, 2, minute) || s[16] != ':' || !digits(s, 17, 2, second)) {
    return bad();
  }
  if (month < 1 || month > 12 || day < 1 || static_cast<unsigned>(day) > daysIn(year, month) || hour > 23 ||
      minute > 59 || second > 59) {
    return bad();
  }
  size_t pos = 19;
  int32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      // ".25" gives 2×100000000 + 5×10000000 = 250000000; digits after the ninth are consumed but
      // ignored.
      if (pos - start < 9) nanos += static_cast<int32_t>((s[pos] - '0') * scale);
      scale /= 10;
      ++pos;
    }
    if (pos == start) return bad();
  }
  int32_t offset = 0;
  if (pos < s.size() && s[pos] == 'Z') {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    int oh, om;
    // The pos + 3 check guards the read of s[pos + 3].
    if (!digits(s, pos + 1, 2, oh) || pos + 3 >= s.size() || s[pos + 3] != ':' || !digits(s, pos + 4, 2, om) ||
        oh > 23 || om > 59) {
      return bad();
    }
    // For example, "-05:30" gives -19800.
    offset = (oh * 3600 + om * 60) * (s[pos] == '-' ? -1 : 1);
    pos += 6;
  } else {
    return bad();
  }
  // Any trailing text rejects the whole string.
  if (pos != s.size()) return bad();
  Time t;
  // Subtracting the offset converts local wall time to UTC: 12:00+02:00 becomes 10:00Z.
  t.unixSeconds = daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                  hour * 3600 + minute * 60 + second - offset;
  t.nanos = nanos;
  t.offsetSeconds = offset;
  return t;
}

}  // namespace tulvar::json
