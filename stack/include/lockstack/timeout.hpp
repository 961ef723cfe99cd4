// How Stack::waitPop(timeout) turns a std::chrono::duration of any type into
// the whole nanoseconds it waits: rounded up, so that a wait never ends
// early, with nothing on the way that can overflow, whatever the
// representation (integer or floating point) and the period (1/3 s, 1/1024 s,
// minutes, picoseconds), as long as std::ratio_divide can relate the period
// to nanoseconds: one of about 9.2e9 s or more overflows it, and does not
// compile, as it does not for std::condition_variable::wait_for.
//
// std::chrono::duration_cast cannot be trusted with this: it computes in the
// duration's own representation, so a float timeout loses the nanoseconds
// below its 24 bits (3 minutes in float end 2 us early) and an integer one
// overflows in count * num before it divides (150 years in 1/1024 s ticks).
#pragma once

// Below C++17, lockstack's #error and nothing after it.
#include "lockstack/export.hpp"
#if LOCKSTACK_CPLUSPLUS >= 201703L

#include <chrono>
#include <cmath>
#include <cstdint>
#include <limits>
#include <ratio>
#include <type_traits>

namespace lockstack::internal {

// The longest wait nanoseconds can express, about 292 years: waitPop()'s
// "no time limit".
constexpr std::chrono::nanoseconds kNoTimeLimit = std::chrono::nanoseconds::max();

// Integer ticks of PerTick nanoseconds each (a ratio in lowest terms) are
// converted exactly in 64-bit integers when a remainder of fewer than den
// ticks, times num, fits in them: that holds for every period a program
// names in practice; any other goes through long double below.
template <class PerTick>
constexpr bool kExactInIntegers =
    PerTick::den == 1 ||
    static_cast<std::uintmax_t>(PerTick::num) <= std::numeric_limits<std::uintmax_t>::max() /
                                                     static_cast<std::uintmax_t>(PerTick::den - 1);

// ceil(ticks * num / den) for ticks > 0, as ticks = whole * den + part, so
// that no product exceeds the result or (den - 1) * num.
template <class PerTick>
std::chrono::nanoseconds ceilNanosecondsOfTicks(std::uintmax_t ticks) noexcept {
  constexpr auto num = static_cast<std::uintmax_t>(PerTick::num);
  constexpr auto den = static_cast<std::uintmax_t>(PerTick::den);
  constexpr auto limit = static_cast<std::uintmax_t>(kNoTimeLimit.count());
  const std::uintmax_t whole = ticks / den;
  if (whole > limit / num) return kNoTimeLimit;
  const std::uintmax_t wholeNanoseconds = whole * num;
  const std::uintmax_t partProduct = (ticks % den) * num;
  const std::uintmax_t partNanoseconds = partProduct / den + (partProduct % den != 0 ? 1 : 0);
  if (partNanoseconds >= limit - wholeNanoseconds) return kNoTimeLimit;
  return std::chrono::nanoseconds(
      static_cast<std::chrono::nanoseconds::rep>(wholeNanoseconds + partNanoseconds));
}

// Whether every integer up to `value` is a long double.
constexpr bool isExactLongDouble(std::intmax_t value) {
  constexpr int digits = std::numeric_limits<long double>::digits;
  return digits >= std::numeric_limits<std::intmax_t>::digits ||
         value <= (std::intmax_t{1} << digits);
}

// ceil(ticks * num / den) for ticks > 0 (not NaN), computed once in long
// double: 53 bits of mantissa with MSVC, 64 on x86 with GCC and Clang, 113
// on AArch64 Linux. Where the product and the quotient were exact (std::fma
// shows it: it rounds a * b - c once, so it is 0 only when a * b == c), its
// ceiling is the answer. Otherwise 4 epsilons of it are added on before the
// ceiling, more than the five roundings that can be in it (ticks, num, den,
// the product, the quotient: 2.5 epsilons) and the addition's own, so that
// the wait is never shorter than asked for. It is then longer than the
// exact ceiling only when the exact time lies within those epsilons below a
// whole nanosecond, and by at most their size rounded up: 1 ns while 4
// epsilons stay below 1 ns (about 87 years with a 64-bit mantissa), 2 to
// 4 ns from there to 292 years (and 2^11 times that with MSVC's 53 bits).
template <class PerTick>
std::chrono::nanoseconds ceilNanosecondsOfTicks(long double ticks, bool ticksExact) noexcept {
  constexpr auto num = static_cast<long double>(PerTick::num);
  constexpr auto den = static_cast<long double>(PerTick::den);
  constexpr long double limit = static_cast<long double>(kNoTimeLimit.count());
  // Below 2^-64 ticks the time is under 2^-64 * 2^63 ns whatever the period,
  // and a product so small could lose its rounding error below the
  // smallest long double.
  if (ticks < 0x1p-64L) return std::chrono::nanoseconds(1);
  const long double product = ticks * num;
  const long double nanoseconds = product / den;
  if (!(nanoseconds < limit)) return kNoTimeLimit;  // infinity too
  const bool exact = ticksExact && isExactLongDouble(PerTick::num) &&
                     isExactLongDouble(PerTick::den) && std::fma(ticks, num, -product) == 0 &&
                     std::fma(nanoseconds, den, -product) == 0;
  const long double atLeast =
      exact ? nanoseconds
            : nanoseconds + nanoseconds * (4 * std::numeric_limits<long double>::epsilon());
  if (!(atLeast < limit)) return kNoTimeLimit;
  return std::chrono::nanoseconds(static_cast<std::chrono::nanoseconds::rep>(std::ceil(atLeast)));
}

// `timeout` rounded up to whole nanoseconds; 0 when it is 0, negative or
// NaN; kNoTimeLimit when it is that long or longer (infinity too).
template <class Rep, class Period>
std::chrono::nanoseconds nanosecondsAtLeast(std::chrono::duration<Rep, Period> timeout) noexcept {
  using PerTick = std::ratio_divide<Period, std::nano>;
  const Rep ticks = timeout.count();
  if (!(ticks > Rep(0))) return std::chrono::nanoseconds::zero();  // NaN too
  if constexpr (std::is_integral_v<Rep> &&
                std::numeric_limits<Rep>::digits <= std::numeric_limits<std::uintmax_t>::digits &&
                kExactInIntegers<PerTick>) {
    return ceilNanosecondsOfTicks<PerTick>(static_cast<std::uintmax_t>(ticks));
  } else {
    constexpr bool exactlyLongDouble =
        std::is_floating_point_v<Rep> &&
        std::numeric_limits<Rep>::digits <= std::numeric_limits<long double>::digits;
    return ceilNanosecondsOfTicks<PerTick>(static_cast<long double>(ticks), exactlyLongDouble);
  }
}

}  // namespace lockstack::internal

#endif  // LOCKSTACK_CPLUSPLUS >= 201703L
