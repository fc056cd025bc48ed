/*
 * Pulls numbers out of a text stream token by token and ends the run on the first token that does
 * not fit. A typed read takes one token, loading lines as needed, and hands it to a strict parser
 * that only reports success or failure; the reader then adds the file, line and setting to the
 * message. The current line, the position in it and three flags carry the state between calls, and
 * a caller separates reads by resetting those flags.
 */
#include "driver/listread.hpp"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "driver/fatal.hpp"

namespace parameters {

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// Leaves `value` untouched on failure; an empty text or a lone sign is refused.
bool parse_int(std::string_view t, int& value) {
  std::size_t i = 0;
  bool negative = false;
  if (i < t.size() && (t[i] == '+' || t[i] == '-')) negative = t[i++] == '-';
  if (i == t.size()) return false;
  long long v = 0;
  for (; i < t.size(); ++i) {
    if (!is_digit(t[i])) return false;
    v = v * 10 + (t[i] - '0');
    // Stops before a long digit string can overflow v. The limit is one past INT_MAX so that
    // "-2147483648" still gets through; without the sign the same digits fail the range test
    // below.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v < INT_MIN || v > INT_MAX) return false;
  value = static_cast<int>(v);
  return true;
}

bool parse_real(std::string_view t, double& value) {
  // [sign] (digits [. [digits]] | . digits) [(e|E|d|D) [sign] digits]
  std::string s(t);
  // This scan sets the grammar, since strtod alone would also take "inf", "nan" and hexadecimal.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t mantissa_digits = 0;
  while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && is_digit(s[i])) ++i, ++mantissa_digits;
  }
  if (mantissa_digits == 0) return false;
  if (i < s.size()) {
    char c = s[i];
    if (c != 'e' && c != 'E' && c != 'd' && c != 'D') return false;
    // strtod does not know the d exponent: "1.5d3" becomes "1.5e3", which gives 1500.
    s[i] = 'e';
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < s.size() && is_digit(s[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0 || i != s.size()) return false;
  }
  errno = 0;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // An overflow such as "1e999" comes back infinite and is refused; an underflow passes as zero or
  // a tiny number.
  if (end != s.c_str() + s.size() || !std::isfinite(v)) return false;
  value = v;
  return true;
}

ListReader::ListReader(std::istream& in, std::string file) : in_(in), file_(std::move(file)) {}

void ListReader::fail(int line, std::string_view setting, const std::string& what) const {
  library::fatal("\"" + file_ + "\" line " + std::to_string(line) + ": " + std::string(setting) +
                 ": " + what);
}

bool ListReader::load_line() {
  if (!std::getline(in_, text_)) return false;
  ++line_no_;
  if (!text_.empty() && text_.back() == '\r') text_.pop_back();
  pos_ = 0;
  return true;
}

void ListReader::skip_line(std::string_view what) {
  if (!load_line()) {
    fail(line_no_ + 1, what,
         "missing: the file ends after line " + std::to_string(line_no_));
  }
  have_line_ = false;
  after_comma_ = false;
  read_began_ = false;
}

// Takes no line itself: the next value loads one, so two calls in a row skip nothing.
void ListReader::start() {
  have_line_ = false;
  after_comma_ = false;
  read_began_ = false;
}

std::string ListReader::next_token(std::string_view setting) {
  for (;;) {
    if (!have_line_) {
      if (!load_line()) {
        // A read that has begun lacks a value of its line; one that has not, its whole line.
        if (read_began_)
          fail(value_line_, setting, "missing from this line (the file ends after line " + std::to_string(line_no_) + ")");
        fail(line_no_ + 1, setting,
             "missing: the file ends after line " + std::to_string(line_no_));
      }
      have_line_ = true;
      // A comma that ends a line leaves no empty value behind: "3," followed by a line "4" reads
      // as 3 and 4.
      after_comma_ = false;
    }
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    if (pos_ >= text_.size()) {
      have_line_ = false;  // the values continue on the next line
      continue;
    }
    if (text_[pos_] == ',') {
      if (after_comma_ || pos_ == 0 || text_.find_first_not_of(" \t", 0) == pos_) {
        fail(line_no_, setting, "empty value (two commas in a row, or a comma first)");
      }
      after_comma_ = true;
      ++pos_;
      continue;
    }
    std::size_t start = pos_;
    while (pos_ < text_.size() && !is_blank(text_[pos_]) && text_[pos_] != ',') ++pos_;
    std::string token = text_.substr(start, pos_ - start);
    value_line_ = line_no_;
    read_began_ = true;
    // The separator after a value: blanks, then at most one comma.
    while (pos_ < text_.size() && is_blank(text_[pos_])) ++pos_;
    // In "4 , ,5" the first call returns 4 and consumes one comma; the next call meets the second
    // comma with the flag set and fails.
    after_comma_ = false;
    if (pos_ < text_.size() && text_[pos_] == ',') {
      ++pos_;
      after_comma_ = true;
    }
    // Only tokens that are asked for get these checks, so a separate remark after the last value
    // may hold quotes, slashes or stars.
    if (token.front() == '\'' || token.front() == '"') {
      fail(line_no_, setting, "quoted text is not accepted, found " + token);
    }
    if (token.find('/') != std::string::npos) {
      fail(line_no_, setting,
           "a \"/\" ending the values early is not accepted, found \"" + token + "\"");
    }
    if (token.find('*') != std::string::npos) {
      fail(line_no_, setting,
           "repeat counts such as \"3*1\" are not accepted, found \"" + token + "\"");
    }
    return token;
  }
}

int ListReader::next_int(std::string_view setting) {
  std::string token = next_token(setting);
  int value = 0;
  if (!parse_int(token, value)) {
    fail(value_line_, setting, "expected an integer, found \"" + token + "\"");
  }
  return value;
}

double ListReader::next_real(std::string_view setting) {
  std::string token = next_token(setting);
  double value = 0;
  if (!parse_real(token, value)) {
    fail(value_line_, setting, "expected a real number, found \"" + token + "\"");
  }
  return value;
}

}  // namespace parameters
