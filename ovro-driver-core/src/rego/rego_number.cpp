#include "rego/rego_number.hpp"

#include <gmpxx.h>
#include <mpfr.h>

#include <algorithm>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <utility>

#include "rego/rego_meter.hpp"
#include "rego/rego_value.hpp"

namespace ovro_driver_core::rego {

struct FloatRead;

// The float a number reads as, read on first use by whichever evaluation needs it and kept, so that
// a number of many digits is converted once, not at every operation. A copy starts empty.
// Its constructors and destructor are defined where FloatRead is complete.
struct FloatCache {
  FloatCache();
  FloatCache(const FloatCache&);
  FloatCache& operator=(const FloatCache&) { return *this; }
  ~FloatCache();
  std::once_flag once;
  std::unique_ptr<const FloatRead> read;
};

struct Number::Wide {
  mpz_class coefficient;  // value = coefficient × 10^exponent, no trailing zero digit (zero: 0 × 10^0)
  std::int64_t exponent = 0;
  std::string text;  // empty for an exact integer result: its text is its digits
  bool integer = false;
  mutable FloatCache as_float;
};

struct NumberAccess {
  static const Number::Wide* wide(const Number& n) { return n.wide_.get(); }
  static std::int64_t small(const Number& n) { return n.small_; }
  static Number make(std::shared_ptr<const Number::Wide> w) {
    Number n;
    n.wide_ = std::move(w);
    return n;
  }
};

namespace {

using Wide = Number::Wide;

std::string integer_result_too_long() {
  return "an integer result of more than " + std::to_string(kMaxIntegerDigits) + " digits is refused";
}

// Decimal digits one evaluation step stands for (see count_digits).
constexpr std::uint64_t kDigitsPerStep = 4;
// What a float operation costs however short its operands: reading them into binary floats, the
// operation, and the shortest text of its result (a search over decimal digits): about 2 µs, this many
// steps beside the operator's own.
constexpr std::uint64_t kStepsPerFloatOperation = 9;

// A number text read as written: the digits with the point taken out, and the power of ten.
struct Decimal {
  bool negative = false;
  mpz_class mantissa;
  std::int64_t exponent = 0;
  bool integer = false;
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Charged to the running evaluation before the work: reading `digits` decimal digits into binary (or
// back), the costliest thing done per digit (GMP's conversion, which grows a little faster than the
// length), at its rate for a million digits on this machine; see kDigitsPerStep.
void count_digits(std::uint64_t digits) {
  count_work(digits / kDigitsPerStep);
}

// What working on a number costs: the digits of its coefficient and, for a number read as written,
// of its text (the float side reads the text).
std::uint64_t digits_of(const Number& n) {
  const Wide* w = NumberAccess::wide(n);
  if (w == nullptr) {
    return 20;
  }
  return mpz_sizeinbase(w->coefficient.get_mpz_t(), 10) + w->text.size();
}

// What working on a whole number's digits costs: those of digits_of and, for one written with a
// positive power of ten (1e9999), the zeros its expansion writes, which integer_value bounds.
std::uint64_t expanded_digits_of(const Number& n) {
  const Wide* w = NumberAccess::wide(n);
  if (w == nullptr || w->exponent <= 0) {
    return digits_of(n);
  }
  return digits_of(n) +
         std::min<std::uint64_t>(static_cast<std::uint64_t>(w->exponent), kMaxIntegerDigits + 1);
}

std::expected<Decimal, std::string> read_decimal(std::string_view text) {
  const auto bad = [&] { return std::unexpected("invalid number \"" + std::string(text) + "\""); };
  Decimal d;
  std::size_t i = 0;
  if (i < text.size() && text[i] == '-') {
    d.negative = true;
    ++i;
  }
  const std::size_t start = i;
  while (i < text.size() && is_digit(text[i])) {
    ++i;
  }
  if (i == start || (text[start] == '0' && i - start > 1)) {
    return bad();
  }
  std::string digits(text.substr(start, i - start));
  std::int64_t fraction = 0;
  bool plain = true;
  if (i < text.size() && text[i] == '.') {
    plain = false;
    const std::size_t from = ++i;
    while (i < text.size() && is_digit(text[i])) {
      ++i;
    }
    if (i == from) {
      return bad();
    }
    digits.append(text.substr(from, i - from));
    fraction = static_cast<std::int64_t>(i - from);
  }
  std::int64_t exponent = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    plain = false;
    ++i;
    const bool minus = i < text.size() && text[i] == '-';
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
      ++i;
    }
    const std::size_t from = i;
    for (; i < text.size() && is_digit(text[i]); ++i) {
      // Saturates well past the bound, which refuses it below.
      exponent = std::min<std::int64_t>(exponent * 10 + (text[i] - '0'), 10 * kMaxDecimalExponent);
    }
    if (i == from) {
      return bad();
    }
    exponent = minus ? -exponent : exponent;
  }
  if (i != text.size()) {
    return bad();
  }
  if (exponent > kMaxDecimalExponent || exponent < -kMaxDecimalExponent) {
    return std::unexpected("number \"" + std::string(text).substr(0, 64) + "\" has an exponent past ±10^15");
  }
  d.mantissa.set_str(digits, 10);
  d.exponent = exponent - fraction;
  d.integer = plain;
  return d;
}

void normalize(Wide& w) {
  if (w.coefficient == 0) {
    w.exponent = 0;
    return;
  }
  mpz_class stripped;
  const auto zeros = mpz_remove(stripped.get_mpz_t(), w.coefficient.get_mpz_t(), mpz_class(10).get_mpz_t());
  w.coefficient = std::move(stripped);
  w.exponent += static_cast<std::int64_t>(zeros);
}

mpz_class power_of_ten(std::uint64_t n) {
  mpz_class p;
  mpz_ui_pow_ui(p.get_mpz_t(), 10, n);
  return p;
}

// A number as coefficient × 10^exponent (not necessarily normalized).
void parts(const Number& n, mpz_class& coefficient, std::int64_t& exponent) {
  if (const Wide* w = NumberAccess::wide(n)) {
    coefficient = w->coefficient;
    exponent = w->exponent;
    return;
  }
  coefficient = static_cast<long>(NumberAccess::small(n));
  exponent = 0;
}

std::expected<mpz_class, std::string> integer_value(const Number& n) {
  mpz_class c;
  std::int64_t e = 0;
  parts(n, c, e);
  if (e < 0) {
    return std::unexpected(std::string("modulo on floating-point number"));
  }
  if (mpz_sizeinbase(c.get_mpz_t(), 10) + static_cast<std::uint64_t>(e) > kMaxIntegerDigits + 1) {
    return std::unexpected("an integer of more than " + std::to_string(kMaxIntegerDigits) +
                           " digits is refused");
  }
  return c * power_of_ten(static_cast<std::uint64_t>(e));
}

// Whether the number's value is an integer, however it is written (2.0, 1e21 and 1.5e3 are).
bool integral(const Number& n) {
  const Wide* w = NumberAccess::wide(n);
  return w == nullptr || w->exponent >= 0;  // normalized: no trailing zero digit in the coefficient
}

std::expected<Number, std::string> integer_result(mpz_class v) {
  if (mpz_fits_slong_p(v.get_mpz_t()) != 0) {
    return Number::of(mpz_get_si(v.get_mpz_t()));
  }
  if (mpz_sizeinbase(v.get_mpz_t(), 10) > kMaxIntegerDigits + 1) {
    return std::unexpected(integer_result_too_long());
  }
  auto w = std::make_shared<Wide>();
  w->coefficient = std::move(v);
  w->integer = true;
  normalize(*w);
  return NumberAccess::make(std::move(w));
}

// The float side. Values round to a 64-bit significand, nearest with ties to even, and stay within a
// binary exponent of ±2^31, as the language's floats do.

constexpr mpfr_prec_t kPrecision = 64;

class Float {
 public:
  explicit Float(mpfr_prec_t precision = kPrecision) { mpfr_init2(v_, precision); }
  ~Float() { mpfr_clear(v_); }
  Float(const Float&) = delete;
  Float& operator=(const Float&) = delete;
  mpfr_ptr get() { return v_; }
  mpfr_srcptr get() const { return v_; }

 private:
  mpfr_t v_;
};

void widen_exponent_range() {
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
}

bool in_float_range(mpfr_srcptr x) {
  if (!mpfr_regular_p(x)) {
    return mpfr_zero_p(x) != 0;
  }
  const mpfr_exp_t e = mpfr_get_exp(x);
  return e >= INT32_MIN && e <= INT32_MAX;
}

// 5^n as the language's reader forms it: exact up to 5^27, then by squaring at 128 and 192 bits.
void power_of_five(mpfr_ptr z, std::uint64_t n) {
  constexpr std::uint64_t kExact = 27;
  std::uint64_t exact = 1;
  for (std::uint64_t i = 0; i < std::min(n, kExact); ++i) {
    exact *= 5;
  }
  mpfr_set_ui(z, exact, MPFR_RNDN);
  if (n <= kExact) {
    return;
  }
  n -= kExact;
  Float f(mpfr_get_prec(z) + 64);
  mpfr_set_ui(f.get(), 5, MPFR_RNDN);
  for (; n > 0; n >>= 1) {
    if ((n & 1) != 0) {
      mpfr_mul(z, z, f.get(), MPFR_RNDN);
    }
    mpfr_mul(f.get(), f.get(), f.get(), MPFR_RNDN);
  }
}

// The digits times a power of ten, read as the language reads a number: the digits exactly, scaled by
// the power of two at once and by the power of five rounded to 128 bits, then rounded once.
std::expected<void, std::string> read_float(mpfr_ptr out, bool negative, const mpz_class& mantissa,
                                            std::int64_t exponent) {
  if (mantissa == 0) {
    mpfr_set_zero(out, negative ? -1 : 1);
    return {};
  }
  const auto bits = static_cast<std::int64_t>(mpz_sizeinbase(mantissa.get_mpz_t(), 2));
  if (bits + exponent > INT32_MAX || bits + exponent < INT32_MIN) {
    return std::unexpected(std::string("number is out of the float range"));
  }
  Float x(std::max<mpfr_prec_t>(static_cast<mpfr_prec_t>(bits), MPFR_PREC_MIN));
  mpfr_set_z(x.get(), mantissa.get_mpz_t(), MPFR_RNDN);
  if (negative) {
    mpfr_neg(x.get(), x.get(), MPFR_RNDN);
  }
  mpfr_mul_2si(x.get(), x.get(), static_cast<long>(exponent), MPFR_RNDN);
  if (exponent == 0) {
    mpfr_set(out, x.get(), MPFR_RNDN);
  } else {
    Float p(kPrecision + 64);
    power_of_five(p.get(), static_cast<std::uint64_t>(exponent < 0 ? -exponent : exponent));
    if (exponent < 0) {
      mpfr_div(out, x.get(), p.get(), MPFR_RNDN);
    } else {
      mpfr_mul(out, x.get(), p.get(), MPFR_RNDN);
    }
  }
  if (!in_float_range(out)) {
    return std::unexpected(std::string("number is out of the float range"));
  }
  return {};
}

std::expected<void, std::string> read_wide_float(mpfr_ptr out, const Wide& w) {
  if (w.text.empty()) {
    return read_float(out, w.coefficient < 0, abs(w.coefficient) * power_of_ten(w.exponent), 0);
  }
  auto d = read_decimal(w.text);
  if (!d) {
    return std::unexpected(d.error());
  }
  return read_float(out, d->negative, d->mantissa, d->exponent);
}

}  // namespace

struct FloatRead {
  FloatRead() { mpfr_init2(value, kPrecision); }
  ~FloatRead() { mpfr_clear(value); }
  FloatRead(const FloatRead&) = delete;
  FloatRead& operator=(const FloatRead&) = delete;
  mpfr_t value;
  std::expected<void, std::string> outcome;
};

FloatCache::FloatCache() = default;
FloatCache::FloatCache(const FloatCache&) {}
FloatCache::~FloatCache() = default;

namespace {

std::expected<void, std::string> to_float(mpfr_ptr out, const Number& n) {
  const Wide* w = NumberAccess::wide(n);
  if (w == nullptr) {
    const std::int64_t v = NumberAccess::small(n);
    mpz_class m = static_cast<long>(v);
    return read_float(out, v < 0, abs(m), 0);
  }
  // The conversion is kept with the number, but each evaluation is charged it once, as if it were
  // its own; one that finds it not yet done (a number made during the evaluation) pays for it anyway.
  bool charged = false;
  if (Meter* m = Meter::current(); m != nullptr && digits_of(n) >= kDigitsPerStep && m->first_use(w)) {
    count_digits(digits_of(n));
    charged = true;
  }
  std::call_once(w->as_float.once, [&] {
    if (!charged) {
      count_digits(digits_of(n));
    }
    auto read = std::make_unique<FloatRead>();
    read->outcome = read_wide_float(read->value, *w);
    w->as_float.read = std::move(read);
  });
  const FloatRead& read = *w->as_float.read;
  if (!read.outcome) {
    return std::unexpected(read.outcome.error());
  }
  mpfr_set(out, read.value, MPFR_RNDN);
  return {};
}

// Decimal digits of m × 2^shift as 0.digits × 10^point, trailing zeros trimmed. Within ±512 they are
// exact; farther out the expansion is long, and its first 60 digits (truncated) are all that shortest
// printing at 64 bits ever looks at.
struct Digits {
  std::string mant;
  long point = 0;
  bool exact = true;
  std::size_t length() const { return exact ? mant.size() : std::numeric_limits<std::size_t>::max(); }
  char at(long i) const {
    return i >= 0 && static_cast<std::size_t>(i) < mant.size() ? mant[static_cast<std::size_t>(i)] : '0';
  }
  void trim() {
    while (!mant.empty() && mant.back() == '0') {
      mant.pop_back();
    }
    if (mant.empty()) {
      point = 0;
    }
  }
  void round_up(std::size_t n) {
    if (n >= length()) {
      return;
    }
    while (n > 0 && mant[n - 1] >= '9') {
      --n;
    }
    if (n == 0) {
      mant = "1";
      ++point;
    } else {
      ++mant[n - 1];
      mant.resize(n);
    }
    exact = true;
  }
  void round_down(std::size_t n) {
    if (n >= length()) {
      return;
    }
    mant.resize(n);
    exact = true;
    trim();
  }
  void round(std::size_t n) {
    if (n >= length()) {
      return;
    }
    const bool up =
        mant[n] == '5' && n + 1 == length() ? n > 0 && ((mant[n - 1] - '0') & 1) != 0 : mant[n] >= '5';
    up ? round_up(n) : round_down(n);
  }
};

Digits digits_of(const mpz_class& m, long shift) {
  Digits d;
  if (m == 0) {
    return d;
  }
  constexpr long kExactShift = 512;
  if (shift >= -kExactShift && shift <= kExactShift) {
    mpz_class n = m;
    if (shift >= 0) {
      n <<= static_cast<unsigned long>(shift);
    } else {
      mpz_class five;
      mpz_ui_pow_ui(five.get_mpz_t(), 5, static_cast<unsigned long>(-shift));
      n *= five;
    }
    d.mant = n.get_str();
    d.point = static_cast<long>(d.mant.size()) + std::min(shift, 0L);
    d.trim();
    return d;
  }
  Float x(static_cast<mpfr_prec_t>(mpz_sizeinbase(m.get_mpz_t(), 2)) + 1);
  mpfr_set_z(x.get(), m.get_mpz_t(), MPFR_RNDN);
  mpfr_mul_2si(x.get(), x.get(), shift, MPFR_RNDN);
  mpfr_exp_t point = 0;
  char* text = mpfr_get_str(nullptr, &point, 10, 60, x.get(), MPFR_RNDZ);
  d.mant = text;
  mpfr_free_str(text);
  d.point = static_cast<long>(point);
  d.exact = false;
  return d;
}

// The shortest decimal that reads back to x at 64 bits, the way the language prints a computed float:
// an integer with all its digits, as %f would ("1000000000000000000000", "1500000"), any other value
// as %g with the shortest precision ("0.30000000000000000001", "1.5e-07", "1.2345675e+06").
std::string shortest_text(mpfr_srcptr x) {
  if (mpfr_zero_p(x)) {
    return mpfr_signbit(x) ? "-0" : "0";
  }
  mpz_class k;
  const long e = static_cast<long>(mpfr_get_z_2exp(k.get_mpz_t(), x));
  const bool negative = k < 0;
  k = abs(k);
  Digits d = digits_of(k, e);
  // Every decimal within half an ulp reads back to x; the bounds themselves only when x's last
  // significand bit is 0 (ties go to even).
  const Digits lower = digits_of(2 * k - 1, e - 1);
  const Digits upper = digits_of(2 * k + 1, e - 1);
  const bool inclusive = mpz_even_p(k.get_mpz_t()) != 0;
  for (std::size_t i = 0; i < d.mant.size(); ++i) {
    const char l = lower.at(static_cast<long>(i));
    const char u = upper.at(static_cast<long>(i));
    const char m = d.mant[i];
    const bool down = l != m || (inclusive && i + 1 == lower.length());
    const bool up = m != u && (inclusive || m + 1 < u || i + 1 < upper.length());
    if (down && up) {
      d.round(i + 1);
      break;
    }
    if (down) {
      d.round_down(i + 1);
      break;
    }
    if (up) {
      d.round_up(i + 1);
      break;
    }
  }
  std::string out = negative ? "-" : "";
  const long digits = static_cast<long>(d.mant.size());
  const long exp = d.point - 1;
  if (mpfr_integer_p(x) == 0 && (exp < -4 || exp >= 6)) {
    out += d.mant[0];
    if (digits > 1) {
      out += '.';
      out.append(d.mant, 1);
    }
    out += exp < 0 ? "e-" : "e+";
    const long magnitude = exp < 0 ? -exp : exp;
    out += magnitude < 10 ? "0" : "";
    out += std::to_string(magnitude);
    return out;
  }
  if (d.point > 0) {
    out.append(d.mant, 0, static_cast<std::size_t>(std::min(digits, d.point)));
    out.append(static_cast<std::size_t>(std::max(0L, d.point - digits)), '0');
  } else {
    out += '0';
  }
  if (const long fraction = std::max(digits - d.point, 0L); fraction > 0) {
    out += '.';
    for (long i = 0; i < fraction; ++i) {
      out += d.at(d.point + i);
    }
  }
  return out;
}

// 10^kMaxIntegerDigits < 2^kMaxIntegerBits: a float integer of at most this many bits has at most one
// digit more than the bound, the slack the exact integers' digit count has too.
constexpr mpfr_exp_t kMaxIntegerBits = 33'220;

std::expected<Number, std::string> float_result(mpfr_srcptr x) {
  if (!in_float_range(x)) {
    return std::unexpected(std::string("arithmetic result is out of range"));
  }
  // An integer prints with all its digits, so one past the digit bound is refused as an exact one is.
  if (mpfr_regular_p(x) != 0 && mpfr_integer_p(x) != 0 && mpfr_get_exp(x) > kMaxIntegerBits) {
    return std::unexpected(integer_result_too_long());
  }
  return Number::from_text(shortest_text(x));
}

std::expected<Number, std::string> float_arithmetic(ArithmeticOp op, const Number& a, const Number& b) {
  count_work(kStepsPerFloatOperation);
  widen_exponent_range();
  Float x;
  Float y;
  if (auto r = to_float(x.get(), a); !r) {
    return std::unexpected(r.error());
  }
  if (auto r = to_float(y.get(), b); !r) {
    return std::unexpected(r.error());
  }
  Float z;
  switch (op) {
    case ArithmeticOp::add:
      mpfr_add(z.get(), x.get(), y.get(), MPFR_RNDN);
      break;
    case ArithmeticOp::sub:
      mpfr_sub(z.get(), x.get(), y.get(), MPFR_RNDN);
      break;
    case ArithmeticOp::mul:
      mpfr_mul(z.get(), x.get(), y.get(), MPFR_RNDN);
      break;
    default:
      mpfr_div(z.get(), x.get(), y.get(), MPFR_RNDN);
      break;
  }
  return float_result(z.get());
}

std::expected<Number, std::string> integer_arithmetic(ArithmeticOp op, const Number& a, const Number& b) {
  if (!NumberAccess::wide(a) && !NumberAccess::wide(b)) {
    const std::int64_t x = NumberAccess::small(a);
    const std::int64_t y = NumberAccess::small(b);
    std::int64_t r = 0;
    const bool overflow = op == ArithmeticOp::add   ? __builtin_add_overflow(x, y, &r)
                          : op == ArithmeticOp::sub ? __builtin_sub_overflow(x, y, &r)
                                                    : __builtin_mul_overflow(x, y, &r);
    if (!overflow) {
      return Number::of(r);
    }
  }
  count_digits(expanded_digits_of(a) + expanded_digits_of(b));
  auto x = integer_value(a);
  auto y = integer_value(b);
  if (!x || !y) {
    return std::unexpected(!x ? x.error() : y.error());
  }
  switch (op) {
    case ArithmeticOp::add:
      return integer_result(*x + *y);
    case ArithmeticOp::sub:
      return integer_result(*x - *y);
    default:
      return integer_result(*x * *y);
  }
}

std::expected<Number, std::string> modulo(const Number& a, const Number& b) {
  if (!NumberAccess::wide(a) && !NumberAccess::wide(b)) {
    const std::int64_t x = NumberAccess::small(a);
    const std::int64_t y = NumberAccess::small(b);
    if (y == 0) {
      return std::unexpected(std::string("modulo by zero"));
    }
    return Number::of(y == -1 ? 0 : x % y);
  }
  count_digits(expanded_digits_of(a) + expanded_digits_of(b));
  auto x = integer_value(a);
  auto y = integer_value(b);
  if (!x || !y) {
    return std::unexpected(!x ? x.error() : y.error());
  }
  if (*y == 0) {
    return std::unexpected(std::string("modulo by zero"));
  }
  mpz_class r;
  mpz_tdiv_r(r.get_mpz_t(), x->get_mpz_t(), y->get_mpz_t());
  return integer_result(std::move(r));
}

}  // namespace

std::expected<Number, std::string> Number::from_text(std::string_view text) {
  count_digits(text.size());
  auto d = read_decimal(text);
  if (!d) {
    return std::unexpected(d.error());
  }
  if (d->integer) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec == std::errc() && end == text.data() + text.size() && (v != 0 || text == "0")) {
      return of(v);
    }
  }
  auto w = std::make_shared<Wide>();
  w->coefficient = d->negative ? mpz_class(-d->mantissa) : d->mantissa;
  w->exponent = d->exponent;
  w->text = std::string(text);
  w->integer = d->integer;
  normalize(*w);
  return NumberAccess::make(std::move(w));
}

bool Number::is_integer() const {
  return !wide_ || wide_->integer;
}

std::optional<std::int64_t> Number::as_int64() const {
  if (!wide_) {
    return small_;
  }
  if (wide_->exponent < 0 || wide_->exponent > 19) {
    return wide_->coefficient == 0 ? std::optional<std::int64_t>(0) : std::nullopt;
  }
  const mpz_class v = wide_->coefficient * power_of_ten(static_cast<std::uint64_t>(wide_->exponent));
  if (mpz_fits_slong_p(v.get_mpz_t()) == 0) {
    return std::nullopt;
  }
  return mpz_get_si(v.get_mpz_t());
}

int Number::sign() const {
  if (!wide_) {
    return small_ < 0 ? -1 : (small_ > 0 ? 1 : 0);
  }
  return sgn(wide_->coefficient);
}

double Number::to_double() const {
  if (!wide_) {
    return static_cast<double>(small_);
  }
  const std::string exact = wide_->coefficient.get_str() + "e" + std::to_string(wide_->exponent);
  return std::strtod(exact.c_str(), nullptr);
}

void Number::append_text(std::string& out) const {
  if (!wide_) {
    out += std::to_string(small_);
  } else if (!wide_->text.empty()) {
    out += wide_->text;
  } else {
    out += wide_->coefficient.get_str();
    out.append(static_cast<std::size_t>(wide_->exponent), '0');
  }
}

std::string Number::text() const {
  std::string out;
  append_text(out);
  return out;
}

Number Number::negated() const {
  if (!wide_) {
    if (small_ != std::numeric_limits<std::int64_t>::min()) {
      return of(-small_);
    }
    return *integer_result(-mpz_class(static_cast<long>(small_)));
  }
  auto w = std::make_shared<Wide>(*wide_);
  w->coefficient = -w->coefficient;
  if (!w->text.empty()) {
    w->text = w->text.starts_with('-') ? w->text.substr(1) : "-" + w->text;
  }
  return NumberAccess::make(std::move(w));
}

int compare(const Number& a, const Number& b) {
  if (!a.wide_ && !b.wide_) {
    return a.small_ < b.small_ ? -1 : (a.small_ > b.small_ ? 1 : 0);
  }
  count_digits(digits_of(a) + digits_of(b));
  mpz_class ca;
  mpz_class cb;
  std::int64_t ea = 0;
  std::int64_t eb = 0;
  parts(a, ca, ea);
  parts(b, cb, eb);
  const int sa = sgn(ca);
  const int sb = sgn(cb);
  if (sa != sb) {
    return sa < sb ? -1 : 1;
  }
  if (sa == 0) {
    return 0;
  }
  // Far apart in magnitude, the lengths decide; close, scaling to one exponent costs at most the
  // digits already held.
  const auto la = static_cast<std::int64_t>(mpz_sizeinbase(ca.get_mpz_t(), 10)) + ea;
  const auto lb = static_cast<std::int64_t>(mpz_sizeinbase(cb.get_mpz_t(), 10)) + eb;
  int magnitude = 0;
  if (la > lb + 1 || lb > la + 1) {
    magnitude = la > lb ? 1 : -1;
  } else {
    const std::int64_t e = std::min(ea, eb);
    mpz_class ma = abs(ca) * power_of_ten(static_cast<std::uint64_t>(ea - e));
    mpz_class mb = abs(cb) * power_of_ten(static_cast<std::uint64_t>(eb - e));
    magnitude = cmp(ma, mb);
    magnitude = magnitude < 0 ? -1 : (magnitude > 0 ? 1 : 0);
  }
  return sa > 0 ? magnitude : -magnitude;
}

std::expected<Number, std::string> arithmetic(ArithmeticOp op, const Number& a, const Number& b) {
  switch (op) {
    case ArithmeticOp::mod:
      return modulo(a, b);
    case ArithmeticOp::div:
      if (b.sign() == 0) {
        return std::unexpected(std::string("divide by zero"));
      }
      return float_arithmetic(op, a, b);
    default:
      if (integral(a) && integral(b)) {
        return integer_arithmetic(op, a, b);
      }
      return float_arithmetic(op, a, b);
  }
}

std::expected<Number, std::string> absolute(const Number& n) {
  if (n.is_integer()) {
    return n.sign() < 0 ? n.negated() : n;
  }
  count_work(kStepsPerFloatOperation);
  widen_exponent_range();
  Float x;
  if (auto r = to_float(x.get(), n); !r) {
    return std::unexpected(r.error());
  }
  mpfr_abs(x.get(), x.get(), MPFR_RNDN);
  return float_result(x.get());
}

}  // namespace ovro_driver_core::rego
