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

enum class PathKind { absent, regular, directory, other };

// What the path names, by stat (no open).
PathKind path_kind(const std::string& name);

// Fatal unless `name` is a regular file: "<label>: is a directory, not <what>" or "<label>: is
// not a regular file (a FIFO, socket or device), not <what>"; an absent file gives
// "<label>: <absent>". `label` is the file name as the caller's messages show it.
void require_regular_file(const std::string& name, const std::string& label, const std::string& what,
                          const std::string& absent);

// The whole text of an optional input file: nothing when absent, fatal when it is present but
// no regular file or unreadable.
std::optional<std::string> optional_file_text(const std::string& name, const std::string& what);

// FNV-1a 64-bit checksum of a text.
std::uint64_t checksum(std::string_view text);

// One input file as one process read it: present or not, and the checksum of its bytes.
struct InputDigest {
  std::string name;
  bool present = false;
  std::uint64_t sum = 0;
};

// Collective: process 0 sends its digests to every process; a process whose digest of a file
// differs ends the run with one line naming the file and the process (the lowest such process
// reports). Every process passes the same names in the same order.
void check_same_inputs(const std::vector<InputDigest>& mine);

// Temporary files of this process: registered when created, released when renamed into place.
// A fatal error removes every registered file before the processes end.
void temporary_created(const std::string& name);
void temporary_done(const std::string& name);
// Removes every registered temporary file now (called by the fatal path).
void remove_temporaries();

// Text for a message with its control bytes shown escaped ("\t", "\x01"), so that a message
// stays one printable line.
std::string printable(std::string_view text);

}  // namespace library
