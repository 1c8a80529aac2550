#include "rtl.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace ui {

AnsiString IntToStr(int32_t value) { return IntToStr(static_cast<int64_t>(value)); }

AnsiString IntToStr(int64_t value) {
  char digits[24];
  auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
  return AnsiString(std::string_view(digits, static_cast<size_t>(end - digits)));
}

namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

int32_t StrToIntDef(std::string_view text, int32_t fallback) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;  // spaces only: a tab is not skipped
  if (i == text.size()) return fallback;

  bool hex = false;
  bool negative = false;
  const char c = text[i];
  if (c == '-' || c == '+') {
    negative = c == '-';
    ++i;
  } else if (c == '$' || c == 'x' || c == 'X') {
    hex = true;
    ++i;
  } else if (c == '0' && i + 1 < text.size() && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    hex = true;
    i += 2;
  }
  if (i == text.size()) return fallback;  // a lone sign or prefix

  // Accumulate in 64 bits and stop as soon as the range is exceeded, so any
  // number of digits is safe.
  const int64_t limit = hex ? 0xFFFFFFFFLL : (negative ? 2147483648LL : 2147483647LL);
  const int base = hex ? 16 : 10;
  int64_t value = 0;
  for (; i < text.size(); ++i) {
    const int d = HexDigit(text[i]);
    if (d < 0 || d >= base) return fallback;
    value = value * base + d;
    if (value > limit) return fallback;
  }
  if (hex) return static_cast<int32_t>(static_cast<uint32_t>(value));
  return static_cast<int32_t>(negative ? -value : value);
}

bool IsBareNumber(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

namespace {

template <typename Int>
char* FormatRadix(Int value, char* buffer, int radix) {
  if (radix < 2 || radix > 36) {
    buffer[0] = '\0';
    return buffer;
  }
  // Only radix 10 is signed; other radixes show the two's-complement bits.
  using Unsigned = std::make_unsigned_t<Int>;
  const bool negative = radix == 10 && value < 0;
  Unsigned magnitude = negative ? Unsigned(0) - static_cast<Unsigned>(value) : static_cast<Unsigned>(value);
  char* p = buffer;
  if (negative) *p++ = '-';
  auto end = std::to_chars(p, p + 65, magnitude, radix).ptr;
  *end = '\0';
  return buffer;
}

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

uint32_t TickOf(int64_t ns) { return static_cast<uint32_t>(static_cast<uint64_t>(ns / 1000000)); }

uint32_t TickNow() { return TickOf(NowNs()); }

// Also forced during static initialisation of this unit, for programs that
// never make an application object.
[[maybe_unused]] const uint32_t start_tick_at_load = detail::StartTick();

}  // namespace

char* itoa(int32_t value, char* buffer, int radix) { return FormatRadix(value, buffer, radix); }
char* itoa(int64_t value, char* buffer, int radix) { return FormatRadix(value, buffer, radix); }

uint32_t detail::StartTick() {
  static const uint32_t tick = TickNow();
  return tick;
}

TClockReading ReadClock() {
  const int64_t now = NowNs();
  return {detail::TicksSince(detail::StartTick(), TickOf(now)), now};
}

int32_t clock() { return ReadClock().Ms; }

// Out of line, so that the loop's per-cycle test stays a load and a branch.
void detail::ThrowStopped() { throw EStopped("The test was stopped"); }

}  // namespace ui
