// Timeouts of many duration types, each with the whole nanoseconds that
// waitPop(timeout) must wait for it: the exact time rounded up, never less.
// The expected figures were worked out in exact rational arithmetic
// (Python's fractions, from each literal's exact binary value), not by the
// conversion under test. Each row is a fault that a conversion in the
// duration's own representation, or one product too many in 64 bits, makes:
// a float timeout cut short below its 24 bits, a double one rounded to the
// whole nanosecond just below it, a period of 1/3 or 1/1024 s overflowing in
// count * num for timeouts past 97 years.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <ratio>
#include <vector>

#include "lockstack/stack.hpp"
#include "tests/support/stack_probe.hpp"

namespace lockstack::testing {

struct TimeoutCase {
  const char* name;
  std::function<std::chrono::nanoseconds()> nanosecondsAtLeast;  // the conversion alone
  std::function<std::optional<std::uint32_t>(Stack&)> waitPop;
  std::int64_t nanoseconds;  // kNoLimit: none
};

constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();

// Whether long double arithmetic has the precision that its type states.
// The conversion of a floating-point timeout relies on it; valgrind, which
// runs x87's 80-bit arithmetic at 64 bits (a limit its manual states), does
// not give it, so there the table's exact answers cannot be asked for.
inline bool longDoubleKeepsItsPrecision() {
  volatile long double one = 1.0L;
  return one + std::numeric_limits<long double>::epsilon() != one;
}

inline void PrintTo(const TimeoutCase& c, std::ostream* out) { *out << c.name; }

template <class Rep, class Period>
TimeoutCase timeoutCase(const char* name, std::chrono::duration<Rep, Period> timeout,
                        std::int64_t nanoseconds) {
  return TimeoutCase{name, [timeout] { return StackProbe::nanosecondsAtLeast(timeout); },
                     [timeout](Stack& stack) { return stack.waitPop(timeout); }, nanoseconds};
}

inline std::vector<TimeoutCase> timeoutCases() {
  using std::chrono::duration;
  using Thirds = std::ratio<1, 3>;
  using Sixtieths = std::ratio<1, 60>;
  using Kibi = std::ratio<1, 1024>;
  using FourE9Over7 = std::ratio<4'000'000'000, 7>;
  using TwoE7Over1001 = std::ratio<20'000'000, 1001>;
  constexpr std::int64_t kJulianYear = 31'557'600;  // seconds
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInfinity = std::numeric_limits<double>::infinity();
  return {
      // Integer counts.
      timeoutCase("AThirdOfASecond", duration<std::int64_t, Thirds>(1), 333'333'334),
      timeoutCase("SevenSixtieths", duration<int, Sixtieths>(7), 116'666'667),
      timeoutCase("AHundredYears", std::chrono::seconds(100 * kJulianYear),
                  3'155'760'000'000'000'000),
      timeoutCase("TwoHundredYearsInThirds", duration<std::int64_t, Thirds>(200 * kJulianYear * 3),
                  6'311'520'000'000'000'000),
      timeoutCase("HundredFiftyYearsIn1024ths",
                  duration<std::int64_t, Kibi>(150 * kJulianYear * 1024),
                  4'733'640'000'000'000'000),
      timeoutCase("ThreeMinutes", std::chrono::minutes(3), 180'000'000'000),
      timeoutCase("TwoMillionHours", std::chrono::hours(2'000'000), 7'200'000'000'000'000'000),
      timeoutCase("ThreeMillionHours", std::chrono::hours(3'000'000), kNoLimit),
      timeoutCase("APicosecond", duration<std::int64_t, std::pico>(1), 1),
      timeoutCase("ASecondAndAPicosecond", duration<std::int64_t, std::pico>(1'000'000'000'001),
                  1'000'000'001),
      timeoutCase("TwoToThe62PlusOneNanoseconds",
                  std::chrono::nanoseconds(4'611'686'018'427'387'905), 4'611'686'018'427'387'905),
      timeoutCase("NanosecondsMaxLessOne", std::chrono::nanoseconds(kNoLimit - 1), kNoLimit - 1),
      timeoutCase("NanosecondsMax", std::chrono::nanoseconds::max(), kNoLimit),
      timeoutCase("LongestMicroseconds", std::chrono::microseconds(9'223'372'036'854'775),
                  9'223'372'036'854'775'000),
      timeoutCase("TooManyMicroseconds", std::chrono::microseconds(9'223'372'036'854'776),
                  kNoLimit),
      timeoutCase("UnsignedMaxThirds",
                  duration<std::uint64_t, Thirds>(std::numeric_limits<std::uint64_t>::max()),
                  kNoLimit),
      // 64 bits of count are still exact in 64-bit integers.
      timeoutCase("AnHourInUnsigned64Milliseconds", duration<std::uint64_t, std::milli>(3'600'000),
                  3'600'000'000'000),
      // 292.27 years: the whole ticks fit below the limit, their remainder
      // takes the sum past it.
      timeoutCase("PastTheLimitInSixtieths", duration<std::int64_t, Sixtieths>(553'402'322'212),
                  kNoLimit),
      // Periods whose remainder of ticks times num overflows 64 bits: 4e18/7
      // and 2e16/1001 ns a tick.
      timeoutCase("NineteenTicksOf4e9Over7Seconds", duration<std::int64_t, FourE9Over7>(19),
                  kNoLimit),
      timeoutCase("ThousandTicksOf2e7Over1001Seconds", duration<std::int64_t, TwoE7Over1001>(1000),
                  19'980'019'980'019'981),
      timeoutCase("Zero", duration<int, Thirds>(0), 0),
      timeoutCase("MinusOneSecond", std::chrono::seconds(-1), 0),
      // Floating-point counts.
      timeoutCase("ThreeFloatMinutes", duration<float, std::ratio<60>>(3.0F), 180'000'000'000),
      timeoutCase("OneFloatHour", duration<float, std::ratio<3600>>(1.0F), 3'600'000'000'000),
      timeoutCase("TenMillionFloatMilliseconds", duration<float, std::milli>(1e7F),
                  10'000'000'000'000),
      timeoutCase("SevenFloatSixtieths", duration<float, Sixtieths>(7.0F), 116'666'667),
      timeoutCase("FloatTenthOfASecond", duration<float>(0.1F), 100'000'002),
      timeoutCase("DoubleTenthOfASecond", duration<double>(0.1), 100'000'001),
      // 1001528003.000000000000114 ns: a product that rounds to a whole
      // nanosecond in 64 bits of mantissa.
      timeoutCase("DoubleJustPastAWholeNanosecond", duration<double>(0x1.006423a2e9c6dp+0),
                  1'001'528'004),
      timeoutCase("LongDoubleThird", duration<long double, Thirds>(1.0L), 333'333'334),
      timeoutCase("OneLongDoubleSecond", duration<long double>(1.0L), 1'000'000'000),
      // 1180591620717414187.008 ns: a quotient that rounds to a whole
      // nanosecond in 64 bits of mantissa, from an exact product.
      timeoutCase("DoublePicosecondsJustPastAWholeNanosecond",
                  duration<double, std::pico>(0x1.000000000000bp+70), 1'180'591'620'717'414'188),
      // 9223372036854775805.889 ns, whose ceiling is the limit: the time
      // computed lies below it, and only with the margin added on reaches it.
      timeoutCase("LongDoubleThirdsJustBelowTheLimit",
                  duration<long double, Thirds>(0xc.e288ee1d20ef861p+31L), kNoLimit),
      timeoutCase("HundredFiftyYearsInDouble1024ths",
                  duration<double, Kibi>(static_cast<double>(150 * kJulianYear * 1024)),
                  4'733'640'000'000'000'000),
      timeoutCase("DoubleSeconds9e9", duration<double>(9.2e9), 9'200'000'000'000'000'000),
      timeoutCase("DoubleSecondsPast292Years", duration<double>(9.3e9), kNoLimit),
      timeoutCase("DoubleSecondsMax", duration<double>(std::numeric_limits<double>::max()),
                  kNoLimit),
      timeoutCase("FloatMinutesInfinity", duration<float, std::ratio<60>>(kInfinity), kNoLimit),
      timeoutCase("LongDoubleInfinity", duration<long double>(kInfinity), kNoLimit),
      timeoutCase("TinyDouble", duration<double>(1e-300), 1),
      timeoutCase("SmallestDoubleHours",
                  duration<double, std::ratio<3600>>(std::numeric_limits<double>::denorm_min()), 1),
      timeoutCase("SmallestLongDoublePicoseconds",
                  duration<long double, std::pico>(std::numeric_limits<long double>::denorm_min()),
                  1),
      timeoutCase("NaN", duration<double>(kNaN), 0),
      timeoutCase("MinusInfinity", duration<double>(-kInfinity), 0),
      timeoutCase("MinusZero", duration<double>(-0.0), 0),
  };
}

}  // namespace lockstack::testing
