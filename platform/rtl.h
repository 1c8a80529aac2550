// Run-time functions of the platform layer: strings, exceptions, number
// conversion, the millisecond clock and the cycle loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace ui {

// An 8-bit text with value semantics. The program treats texts as values
// that are released when they go out of use; a std::string gives exactly that.
class AnsiString {
 public:
  AnsiString() = default;
  AnsiString(const char* text) : s_(text ? text : "") {}
  AnsiString(std::string text) : s_(std::move(text)) {}
  AnsiString(std::string_view text) : s_(text) {}

  const char* c_str() const { return s_.c_str(); }
  int Length() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  const std::string& str() const { return s_; }

  AnsiString& operator+=(const AnsiString& tail) { s_ += tail.s_; return *this; }
  friend AnsiString operator+(const AnsiString& a, const AnsiString& b) { return AnsiString(a.s_ + b.s_); }
  friend bool operator==(const AnsiString& a, const AnsiString& b) { return a.s_ == b.s_; }
  friend bool operator==(const AnsiString& a, const char* b) { return a.s_ == b; }

 private:
  std::string s_;
};

// Base of every error the platform raises. Derives from std::exception so
// one handler can show ours and the standard library's alike.
class Exception : public std::exception {
 public:
  explicit Exception(AnsiString message) : Message(std::move(message)) {}
  const char* what() const noexcept override { return Message.c_str(); }
  AnsiString Message;
};

// An operation that the object's state does not allow (a range below its minimum...).
class EInvalidOperation : public Exception {
 public:
  using Exception::Exception;
};

// The silent exception: handlers drop it without showing anything.
class EAbort : public Exception {
 public:
  using Exception::Exception;
};

// The user asked the running test to stop (Escape). The cycle loop raises
// it; as an EAbort it ends a handler that does not catch it silently.
class EStopped : public EAbort {
 public:
  using EAbort::EAbort;
};

namespace detail {
// Set, from another thread, when the user asks the running test to stop;
// the cycle loop reads it every so many cycles. A relaxed load of a flag is
// all it costs: a look at the X connection costs system calls, which here
// take 15-20 µs, more than a thousand progress-bar cycles.
inline std::atomic<bool> stop_requested{false};
[[noreturn]] void ThrowStopped();
}  // namespace detail

// Decimal text of a signed value: '-' for negatives, no leading zeros.
AnsiString IntToStr(int32_t value);
AnsiString IntToStr(int64_t value);

// The 32-bit value the whole text denotes (decimal with optional sign, or
// hexadecimal after $, x, X, 0x or 0X, leading spaces allowed), else `fallback`.
int32_t StrToIntDef(std::string_view text, int32_t fallback);
inline int32_t StrToIntDef(const AnsiString& text, int32_t fallback) { return StrToIntDef(std::string_view(text.str()), fallback); }
inline int32_t StrToIntDef(const char* text, int32_t fallback) { return StrToIntDef(std::string_view(text), fallback); }

// Is the whole text decimal digits, at least one, and nothing else (no sign,
// space or prefix)? The form in which a result label shows milliseconds.
bool IsBareNumber(std::string_view text);
inline bool IsBareNumber(const AnsiString& text) { return IsBareNumber(std::string_view(text.str())); }

// Writes the text of `value` in `radix` (2..36) and a terminating zero into
// `buffer` and returns it. Negative values get a sign in radix 10 only.
// The 64-bit form exists for the counter value after a loop that ran to the
// largest 32-bit count; its decimal text still fits 12 characters.
char* itoa(int32_t value, char* buffer, int radix);
char* itoa(int64_t value, char* buffer, int radix);

// Milliseconds of real time since program start, as a 32-bit reading that
// may wrap; subtract readings with Elapsed.
int32_t clock();

// One reading of that clock, with the same instant at full resolution
// (monotonic nanoseconds) beside it, for callers that want more than whole
// milliseconds from the same interval.
struct TClockReading {
  int32_t Ms = 0;
  int64_t Ns = 0;
};
TClockReading ReadClock();

// stop - start in 32-bit two's complement, right across a wrap of the tick.
constexpr int32_t Elapsed(int32_t start, int32_t stop) {
  return static_cast<int32_t>(static_cast<uint32_t>(stop) - static_cast<uint32_t>(start));
}

namespace detail {
// The clock's arithmetic on a raw 32-bit tick, separated out to test the wrap.
constexpr int32_t TicksSince(uint32_t start_tick, uint32_t now_tick) {
  return static_cast<int32_t>(now_tick - start_tick);
}
// The tick recorded once at start-up; the first call records it. The
// application object calls it before anything else, so every reading counts
// from before the application existed.
uint32_t StartTick();
}  // namespace detail

// The counter values first, first+1, ..., last of one test's loop, in a
// counter wider than 32 bits so the loop ends after `last` even when that is
// the largest 32-bit value. Empty when last < first.
// Before its first cycle and then every kStopCheckCycles cycles, the loop
// raises EStopped when the user has asked the running test to stop
// (detail::stop_requested).
class Cycles {
 public:
  // Cycles between two looks at the stop flag: 256 of the slowest kind (a
  // growing text, about 50 µs on a software display) still answer well
  // within 100 ms.
  static constexpr int64_t kStopCheckCycles = 256;

  class iterator {
   public:
    iterator(int64_t i, int64_t end) : i_(i), end_(end), limit_(i) {}
    int32_t operator*() const { return static_cast<int32_t>(i_); }
    iterator& operator++() { ++i_; return *this; }
    // The loop's test before every cycle. Almost always one comparison
    // with the end of the current stretch of kStopCheckCycles cycles, as
    // cheap as the plain loop's test: even a read of the flag in every
    // cycle made the cheapest cycle (a bar position that changes no pixel,
    // 7.6 ns) 1.5 ns slower. Between two stretches, the place to stop.
    bool operator!=(const iterator&) {
      if (i_ != limit_) [[likely]]
        return true;
      if (i_ == end_) return false;
      if (detail::stop_requested.load(std::memory_order_relaxed)) detail::ThrowStopped();
      limit_ = end_ - i_ > kStopCheckCycles ? i_ + kStopCheckCycles : end_;
      return true;
    }

   private:
    int64_t i_, end_, limit_;
  };

  explicit Cycles(int32_t last, int32_t first = 0) : first_(first), last_(last) {}
  iterator begin() const { return iterator(first_, After()); }
  iterator end() const { return iterator(After(), After()); }
  // What the counter holds once the loop is over: last + 1 after a loop that
  // ran, `first` when it ran no cycle.
  int64_t After() const { return last_ < first_ ? first_ : static_cast<int64_t>(last_) + 1; }

 private:
  int32_t first_;
  int32_t last_;
};

}  // namespace ui
