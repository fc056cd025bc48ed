#pragma once
// Input files as a run meets them: what a path names (never opened, so a FIFO in place of a file
// cannot block the run), whole-file reading with one fatal line naming the file, checksums that
// let every process see that it read the same inputs as process 0, and the run's own temporary
// files, which a fatal error removes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace library {

// dangling: a name that exists as a symbolic link whose target cannot be reached (missing, a
// loop of links, a folder that cannot be searched).
enum class PathKind { absent, regular, directory, other, dangling };

// What the path names, by stat and lstat (no open).
PathKind path_kind(const std::string& name);

// Why a dangling link cannot be followed, with its target: "No such file or directory (a
// symbolic link to \"/scratch/MOOD.DAT\")".
std::string dangling_reason(const std::string& name);

// Fatal unless `name` is a regular file: "<label>: is a directory, not <what>" or "<label>: is
// not a regular file (a FIFO, socket or device), not <what>"; a dangling link gives
// "<label>: <dangling_reason>", an absent file "<label>: <absent>". `label` is the file name as the caller's messages show it.
void require_regular_file(const std::string& name, const std::string& label, const std::string& what,
                          const std::string& absent);

// An input file as this process finds it; loading never ends the run, so that every process
// can first compare what it found with process 0 (check_same_inputs).
struct InputFile {
  std::string name;
  PathKind kind = PathKind::absent;
  std::optional<std::string> text;  // a regular file that could be read
  std::string error;                // why a regular file could not be read
};
InputFile load_input(const std::string& name);

// The text of a loaded optional input file: nothing when absent, fatal (naming the file as
// `label` and what it should be) when it is something else, a dangling link (naming its
// target) or could not be read.
std::optional<std::string> optional_text(const InputFile& file, const std::string& label, const std::string& what);

// FNV-1a 64-bit checksum of a text.
std::uint64_t checksum(std::string_view text);

// Collective: process 0 sends what it found of each file (kind and checksum) to every process.
// When some process found a file otherwise, every process meets the same fatal error, one line
// naming the first such file and the lowest such process. Every process passes the same names
// in the same order.
void check_same_inputs(const std::vector<const InputFile*>& files);

// Temporary files of this process: registered when created, released when renamed into place.
// A fatal error removes every registered file before the processes end.
void temporary_created(const std::string& name);
void temporary_done(const std::string& name);
// Removes every registered temporary file now (called by the fatal path).
void remove_temporaries();

// A file written whole under a temporary name before it takes its own, so that its name never
// holds a cut file: the temporary name "<name>.tmp", registered.
std::string temporary_name(const std::string& name);
// Renames the complete temporary file of `name` over it and releases it; a failed rename ends
// the run naming both files and the system's reason.
void replace_by_temporary(const std::string& name);

// Text for a message with its control bytes shown escaped ("\t", "\x01"), so that a message
// stays one printable line.
std::string printable(std::string_view text);

}  // namespace library
