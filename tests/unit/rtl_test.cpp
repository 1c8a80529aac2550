/*
 * Table-driven checks of the ui runtime helpers: text to integer and back, the millisecond clock
 * and its wrap, and the Cycles loop range with its stop flag. Most tests walk a local table of
 * inputs and expected results and attach the failing row's values to the message. The text and
 * wrap tests depend on their arguments alone, while the clock tests read real time and the stop
 * test writes the global ui::detail::stop_requested. That flag has to be false again when a test
 * ends, because later Cycles loops read it too.
 */
#include "rtl.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

// No row below expects 1000 as a parsed value, so getting it back can only mean the text was
// rejected.
constexpr int32_t kFallback = 1000;

TEST(StrToIntDef, ParsesWholeTextOrFallsBack) {
  const std::string zeros(500, '0');
  // Hexadecimal is read as a 32-bit pattern, decimal as a signed value. So $80000000 gives
  // INT_MIN, while 2147483648, the same number in decimal, is out of range and falls back. Leading
  // spaces are skipped, but a tab, a trailing space or a sign before a hexadecimal prefix rejects
  // the whole text.
  const struct {
    std::string text;
    int32_t expected;
  } cases[] = {
      // decimal
      {"5000", 5000},
      {"   5000", 5000},
      {"+5000", 5000},
      {"0", 0},
      {"-5", -5},
      {"-0", 0},
      {"007", 7},
      // hexadecimal, every prefix and both letter cases
      {"$1F", 31},
      {"$1f", 31},
      {"x1F", 31},
      {"X1F", 31},
      {"0x1F", 31},
      {"0X1F", 31},
      {"0x0", 0},
      {"$FFFFFFFF", -1},
      // range edges
      {"2147483647", INT_MAX},
      {"-2147483648", INT_MIN},
      {"2147483648", kFallback},
      {"-2147483649", kFallback},
      {"$7FFFFFFF", INT_MAX},
      {"$80000000", INT_MIN},
      {"$100000000", kFallback},
      // any number of leading zeros, and overflow of a long text without wrapping
      {zeros + "5000", 5000},
      {"-" + zeros + "5", -5},
      {"$" + zeros + "1F", 31},
      {zeros, 0},
      {"1" + zeros, kFallback},
      {"$1" + zeros, kFallback},
      // nothing to parse
      {"", kFallback},
      {"   ", kFallback},
      {"-", kFallback},
      {"+", kFallback},
      {"$", kFallback},
      {"0x", kFallback},
      // anything else in the text
      {"5000 ", kFallback},
      {"\t5", kFallback},
      {"5e3", kFallback},
      {"5.0", kFallback},
      {"5 000", kFallback},
      {"-$1F", kFallback},
      {"+0x1F", kFallback},
      {"$1G", kFallback},
      {"abc", kFallback},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::StrToIntDef(std::string_view(c.text), kFallback), c.expected) << "text \"" << c.text << '"';
  }
}

TEST(StrToIntDef, ReturnsTheFallbackItWasGiven) {
  using namespace std::string_view_literals;
  EXPECT_EQ(ui::StrToIntDef(""sv, 42), 42);
  EXPECT_EQ(ui::StrToIntDef("abc"sv, -7), -7);
  // An extreme fallback comes back unchanged, here for a text one past INT_MAX.
  EXPECT_EQ(ui::StrToIntDef("2147483648"sv, INT_MIN), INT_MIN);
  EXPECT_EQ(ui::StrToIntDef(ui::AnsiString("12"), 42), 12);
}

TEST(IsBareNumber, OnlyDecimalDigitsAndAtLeastOne) {
  const struct {
    const char* text;
    bool bare;
  } cases[] = {
      {"0", true},   {"123", true},  {"007", true},   {"99999999999999999999", true},  // no range: only the form
      {"", false},   {"-1", false},  {"+1", false},   {" 5", false}, {"5 ", false},     {"5\n", false},
      {"1.5", false}, {"$1F", false}, {"0x1", false}, {"čas v ms", false}, {"\xd9\xa1", false},  // Arabic-Indic one
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::IsBareNumber(std::string_view(c.text)), c.bare) << "text \"" << c.text << '"';
    // The same rows go through AnsiString, so both argument types must agree on every form.
    EXPECT_EQ(ui::IsBareNumber(ui::AnsiString(c.text)), c.bare) << "text \"" << c.text << '"';
  }
}

TEST(IntToStr, WritesSignedDecimal) {
  const struct {
    int32_t value;
    const char* expected;
  } cases[] = {
      {0, "0"}, {7, "7"}, {-5, "-5"}, {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::IntToStr(c.value).str(), c.expected);
  }
  // One past INT_MAX: narrowing the argument to 32 bits would print a negative number.
  EXPECT_EQ(ui::IntToStr(int64_t{2147483648}).str(), "2147483648");
}

// Fills a 12-character buffer with garbage first, so a missing terminator shows.
template <typename Int>
void ExpectDecimal(Int value, const std::string& expected) {
  // The longest 32-bit result, "-2147483648", has 11 characters, which leaves exactly one byte for
  // the terminator.
  char buffer[12];
  std::memset(buffer, '#', sizeof buffer);
  // Guards the index two lines down: a longer expected text would read past the array.
  ASSERT_LT(expected.size(), sizeof buffer);
  EXPECT_EQ(ui::itoa(value, buffer, 10), buffer);
  // Has to pass before the buffer is read as a C string, since without a terminator that read
  // would run off the end.
  ASSERT_EQ(buffer[expected.size()], '\0') << "no terminator after " << expected;
  EXPECT_EQ(std::string(buffer), expected);
}

TEST(Itoa, WritesDecimalIntoTwelveCharacters) {
  const struct {
    int32_t value;
    const char* expected;
  } cases[] = {
      {0, "0"}, {9, "9"}, {10, "10"}, {5000, "5000"}, {-5, "-5"},
      {INT_MAX, "2147483647"}, {INT_MIN, "-2147483648"},  // INT_MIN fills all 12 bytes
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ExpectDecimal(c.value, c.expected);
  }
  // The counter after a loop that ran to the largest 32-bit count.
  ExpectDecimal(int64_t{2147483648}, "2147483648");
}

TEST(Itoa, WritesOtherRadixes) {
  const struct {
    int32_t value;
    int radix;
    const char* expected;
  } cases[] = {
      {255, 16, "ff"}, {INT_MAX, 16, "7fffffff"}, {-1, 16, "ffffffff"},  // no sign outside radix 10
      {5, 2, "101"}, {0, 2, "0"}, {35, 36, "z"},
  };
  for (const auto& c : cases) {
    // Room for 32 binary digits and a terminator, the longest text a 32-bit value can need in any
    // radix.
    char buffer[40];
    std::memset(buffer, '#', sizeof buffer);
    EXPECT_EQ(ui::itoa(c.value, buffer, c.radix), buffer);
    EXPECT_STREQ(buffer, c.expected) << c.value << " in radix " << c.radix;
  }
}

TEST(Clock, ElapsedIsRightAcrossAWrap) {
  // From INT_MAX - 10 it takes 10 steps to INT_MAX, 1 to wrap to INT_MIN and 5 more to INT_MIN +
  // 5, hence 16.
  const struct {
    int32_t start, stop, expected;
  } cases[] = {
      {100, 250, 150},
      {-5, 5, 10},
      {7, 7, 0},
      {INT_MAX - 10, INT_MIN + 5, 16},
      {INT_MAX, INT_MIN, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::Elapsed(c.start, c.stop), c.expected) << c.start << " -> " << c.stop;
  }
}

TEST(Clock, TicksSinceIsRightAcrossAWrapOfTheRawTick) {
  // From 0xFFFFFFF0 it is 16 ticks to zero and 16 more to 0x10, hence 32. The last row crosses the
  // sign bit, where a signed comparison would go wrong.
  const struct {
    uint32_t start, now;
    int32_t expected;
  } cases[] = {
      {1000u, 1500u, 500},
      {0xFFFFFFF0u, 0x10u, 32},
      {0xFFFFFFFFu, 0u, 1},
      {0x7FFFFFFFu, 0x80000000u, 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ui::detail::TicksSince(c.start, c.now), c.expected) << c.start << " -> " << c.now;
  }
}

TEST(Clock, CountsFromProgramStart) {
  const int32_t now = ui::clock();
  EXPECT_GE(now, 0);
  // Holds only if this test is reached within a minute of the program's start.
  EXPECT_LT(now, 60'000);
}

// Processor time barely moves while the thread sleeps; real time does.
TEST(Clock, CountsRealTimeNotProcessorTime) {
  const int32_t before = ui::clock();
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  const int32_t waited = ui::Elapsed(before, ui::clock());
  // The lower bound sits 10 ms under the sleep to allow for coarse ticks; the upper one is loose
  // so that a busy machine still passes.
  EXPECT_GE(waited, 50);
  EXPECT_LT(waited, 5000);
}

TEST(Cycles, RunsFromFirstToLastAndEnds) {
  // The values and the end count are 64-bit because the count after a loop to INT_MAX is
  // 2147483648. An empty range leaves the count at its first value: 0 for last -5, 1 for first 1
  // and last 0.
  const struct {
    int32_t last;
    std::optional<int32_t> first;
    std::vector<int64_t> values;
    int64_t after;
  } cases[] = {
      {3, std::nullopt, {0, 1, 2, 3}, 4},
      {0, std::nullopt, {0}, 1},
      {-5, std::nullopt, {}, 0},
      {0, 1, {}, 1},
      {2, 1, {1, 2}, 3},
      {INT_MAX, INT_MAX - 2, {INT_MAX - 2, INT_MAX - 1, INT_MAX}, 2147483648},
      {INT_MAX, INT_MAX, {INT_MAX}, 2147483648},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "last " << c.last << ", first " << c.first.value_or(0));
    const ui::Cycles cycles = c.first ? ui::Cycles(c.last, *c.first) : ui::Cycles(c.last);
    std::vector<int64_t> seen;
    for (int32_t i : cycles) {
      seen.push_back(i);
      // Lets through at most three values too many, so an endless loop shows up as a mismatch
      // instead of hanging the run.
      if (seen.size() > c.values.size() + 2) break;  // a loop that does not end
    }
    EXPECT_EQ(seen, c.values);
    EXPECT_EQ(cycles.After(), c.after);
  }
}

// The stop flag, raised at some cycle (or before the loop), ends the loop
// with EStopped within kStopCheckCycles cycles; never raised, the loop runs
// to its end.
TEST(Cycles, StopsWithinAStretchOfTheFlag) {
  // Taken from the class so that the rows at the stretch boundary move with it.
  constexpr int64_t stretch = ui::Cycles::kStopCheckCycles;
  const struct {
    int32_t last;
    int64_t raise_at;  // -1: before the loop; past last: never
  } cases[] = {{1000, -1}, {1000, 0}, {1000, 1}, {1000, stretch - 1}, {1000, stretch}, {1000, 700}, {1000, 5000},
               {10, 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "last " << c.last << ", raised at " << c.raise_at);
    ui::detail::stop_requested = c.raise_at < 0;
    int64_t ran = 0;
    bool stopped = false;
    try {
      for (int32_t i : ui::Cycles(c.last)) {
        // Raised before the count goes up, so the raising cycle is itself counted and ran ends
        // above raise_at.
        if (i == c.raise_at) ui::detail::stop_requested = true;
        ++ran;
      }
    } catch (const ui::EStopped&) {
      stopped = true;
    }
    // Cleared on both the thrown and the normal path, or the next Cycles loop would stop too.
    ui::detail::stop_requested = false;
    if (c.raise_at < 0) {
      EXPECT_TRUE(stopped);
      // A flag raised beforehand must be noticed before the first cycle runs its body.
      EXPECT_EQ(ran, 0);
    } else if (c.raise_at + stretch <= c.last) {
      EXPECT_TRUE(stopped);
      EXPECT_GT(ran, c.raise_at);
      EXPECT_LE(ran, c.raise_at + stretch);
    } else if (c.raise_at > c.last) {
      EXPECT_FALSE(stopped);
      // Cycles run from 0 to last inclusive, so last 1000 gives 1001 of them.
      EXPECT_EQ(ran, c.last + 1);
    } else {  // raised in the last stretch: the loop may end first
      EXPECT_GT(ran, c.raise_at);
    }
  }
}

}  // namespace
