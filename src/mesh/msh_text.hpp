#pragma once
// The text layer of the translator's reading of "grid.msh": the file in memory, its lines, the
// free-format values of a section body, and the message of a faulty line. Every fault ends the
// run with one line naming "grid.msh" and, where there is one, the line.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace translate {

// The mesh file's name in every message.
inline constexpr const char* kMesh = "grid.msh";

// Ends the run with "grid.msh: line <line>: <what>".
[[noreturn]] void fail_line(std::int64_t line, const std::string& what);

// 'text' in single quotes.
std::string quoted(std::string_view text);

inline bool is_blank(char c) { return c == ' ' || c == '\t'; }

// The whole of a file, mapped into memory (read into a buffer where mapping is not possible).
// A file that is missing or cannot be read ends the run naming it.
class FileText {
 public:
  explicit FileText(const char* name);
  ~FileText();
  FileText(const FileText&) = delete;
  FileText& operator=(const FileText&) = delete;
  std::string_view view() const {
    return map_ ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(buffer_);
  }

 private:
  void* map_ = nullptr;
  std::size_t size_ = 0;
  std::string buffer_;
};

// The file as lines: [begin, end) of each line without its terminator ("\n" or "\r\n").
class Lines {
 public:
  explicit Lines(std::string_view text) : text_(text) { find_end(); }
  bool at_end() const { return pos_ >= text_.size(); }
  std::int64_t number() const { return line_; }
  // Current line, positioned at column col.
  std::string_view current(std::size_t col = 0) const {
    std::size_t stop = end_;
    if (stop > pos_ && text_[stop - 1] == '\r') --stop;
    const std::size_t start = std::min(pos_ + col, stop);
    return text_.substr(start, stop - start);
  }
  // True when the current line is the last one and has no line terminator (a cut file).
  bool unterminated() const { return end_ == text_.size(); }
  void advance() {
    pos_ = end_ == text_.size() ? text_.size() : end_ + 1;
    ++line_;
    find_end();
  }

 private:
  void find_end() {
    end_ = pos_ >= text_.size() ? text_.size() : text_.find('\n', pos_);
    if (end_ == std::string_view::npos) end_ = text_.size();
  }
  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t end_ = 0;
  std::int64_t line_ = 1;
};

// Free-format (decimal) reading of a section body: values separated by blanks, tabs or commas,
// continuing over lines; ")" ends the data. A value missing, or one that is not a number of its
// kind, ends the run naming the section (or the line) and the count declared.
class FreeReader {
 public:
  FreeReader(Lines& lines, std::size_t col, const std::string& section)
      : lines_(lines), line_(lines.current(col)), section_(section) {}

  // Next token, or an empty view at ")" or the end of the file.
  std::string_view token(const char* what, std::int64_t done, std::int64_t declared);
  double real(const char* what, std::int64_t done, std::int64_t declared);
  long integer(const char* what, std::int64_t done, std::int64_t declared);

  // Discards the rest of the line where the last value ended.
  void finish_line() {
    lines_.advance();
    line_ = lines_.current();
  }
  std::int64_t line() const { return lines_.number(); }

 private:
  Lines& lines_;
  std::string_view line_;
  std::string section_;
};

// Positions lines at the start of a section body: the line after the header; when it begins
// with "(" the body starts right after it, on the next line when nothing else is on it.
// Returns the column where the body starts.
std::size_t body_start(Lines& lines);

}  // namespace translate
