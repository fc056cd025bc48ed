#pragma once
// Free-format ("list-directed") reading of the parameter file and its side files.
//
// Rules: every read begins on a new line; values are separated by blanks (or tabs) or by a
// comma; a read that finds fewer values on its line than it needs continues on the following
// lines; once a read has its values the rest of its last line is ignored (a remark may follow).
// Integers are written as integers; reals in any decimal or exponent form, with 'e', 'E', 'd'
// or 'D' before the exponent. Repeat counts ("3*1"), a '/' ending the values early, quoted
// text, and an empty value between two commas are rejected. Every error is fatal, with one
// line naming the file, the line and the setting.
#include <istream>
#include <string>
#include <string_view>

namespace parameters {

class ListReader {
 public:
  // `file` is the name used in messages (e.g. "ORMELA.DAT").
  ListReader(std::istream& in, std::string file);

  // Reads one whole line and discards it (a heading). `what` names it in the message when the
  // file ends instead.
  void skip_line(std::string_view what = "heading line");
  // Starts a new read: its first value comes from the next line.
  void start();
  // The next value of the current read.
  int next_int(std::string_view setting);
  double next_real(std::string_view setting);

  // Line number (1-based) of the value read last, and of the last line taken from the file.
  int value_line() const { return value_line_; }
  int line() const { return line_no_; }
  const std::string& file() const { return file_; }

 private:
  std::string next_token(std::string_view setting);
  bool load_line();
  [[noreturn]] void fail(int line, std::string_view setting, const std::string& what) const;

  std::istream& in_;
  std::string file_;
  std::string text_;         // current line
  std::size_t pos_ = 0;      // position in it
  bool have_line_ = false;   // a line of the current read is loaded
  bool after_comma_ = false; // the last separator was a comma (an empty value would follow)
  bool read_began_ = false;  // the current read has taken a value
  int line_no_ = 0;
  int value_line_ = 0;
};

// Parses one token as a value of the given kind; false when it is not one.
bool parse_int(std::string_view token, int& value);
bool parse_real(std::string_view token, double& value);

}  // namespace parameters
