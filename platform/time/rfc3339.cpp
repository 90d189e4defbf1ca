#include "platform/time/rfc3339.h"

#include <fmt/format.h>

namespace qm {
namespace {

using namespace std::chrono;

std::string format_parts(SysTime t, int digits, bool z) {
  auto day = floor<days>(t);
  year_month_day ymd{day};
  auto in_day = t - day;
  auto secs = floor<seconds>(in_day);
  hh_mm_ss<seconds> hms{secs};
  auto nanos = static_cast<long long>((in_day - secs).count());
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  if (digits > 0) {
    std::string frac = fmt::format("{:09}", nanos);
    out += '.';
    out += frac.substr(0, static_cast<std::size_t>(digits));
  }
  out += z ? "Z" : "+00:00";
  return out;
}

}  // namespace

std::string format_rfc3339(SysTime t) {
  auto day = floor<days>(t);
  auto nanos = (t - day).count() % 1000000000;
  int digits = nanos == 0 ? 0 : nanos % 1000000 == 0 ? 3 : nanos % 1000 == 0 ? 6 : 9;
  return format_parts(t, digits, false);
}

std::string now_rfc3339() { return format_rfc3339(time_point_cast<nanoseconds>(system_clock::now())); }

std::string format_rfc3339_fixed(SysTime t, int fraction_digits, bool z_suffix) {
  if (fraction_digits < 0) fraction_digits = 0;
  if (fraction_digits > 9) fraction_digits = 9;
  return format_parts(t, fraction_digits, z_suffix);
}

std::optional<SysTime> parse_rfc3339(std::string_view s) {
  std::size_t i = 0;
  auto num = [&](std::size_t n) -> std::optional<int> {
    if (i + n > s.size()) return std::nullopt;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + (c - '0');
    }
    i += n;
    return v;
  };
  auto lit = [&](char c) {
    if (i < s.size() && s[i] == c) {
      ++i;
      return true;
    }
    return false;
  };
  auto y = num(4);
  if (!y || !lit('-')) return std::nullopt;
  auto mo = num(2);
  if (!mo || !lit('-')) return std::nullopt;
  auto d = num(2);
  if (!d) return std::nullopt;
  if (!(lit('T') || lit('t') || lit(' '))) return std::nullopt;
  auto h = num(2);
  if (!h || !lit(':')) return std::nullopt;
  auto mi = num(2);
  if (!mi || !lit(':')) return std::nullopt;
  auto se = num(2);
  if (!se) return std::nullopt;
  long long nanos = 0;
  if (lit('.')) {
    std::size_t start = i;
    int kept = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (kept < 9) {
        nanos = nanos * 10 + (s[i] - '0');
        ++kept;
      }
      ++i;
    }
    if (i == start) return std::nullopt;
    for (; kept < 9; ++kept) nanos *= 10;
  }
  int offset_min = 0;
  if (lit('Z') || lit('z')) {
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int sign = s[i] == '-' ? -1 : 1;
    ++i;
    auto oh = num(2);
    if (!oh || !lit(':')) return std::nullopt;
    auto om = num(2);
    if (!om || *oh > 23 || *om > 59) return std::nullopt;
    offset_min = sign * (*oh * 60 + *om);
  } else {
    return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;

  year_month_day ymd{year{*y}, month{static_cast<unsigned>(*mo)}, day{static_cast<unsigned>(*d)}};
  if (!ymd.ok() || *h > 23 || *mi > 59 || *se > 60) return std::nullopt;
  // A leap second reads as the last nanosecond-free instant of its minute plus one second,
  // which lands on the next minute's start: the closest time this clock can hold.
  SysTime t = sys_days{ymd} + hours{*h} + minutes{*mi} + seconds{*se} + nanoseconds{nanos};
  return t - minutes{offset_min};
}

}  // namespace qm
