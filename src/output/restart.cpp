#include "output/restart.hpp"

#include <fcntl.h>
#include <mpi.h>
#include <omp.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <span>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/inputfile.hpp"
#include "driver/memory.hpp"
#include "driver/runlog.hpp"
#include "driver/time_scheme.hpp"
#include "mesh/grid_files.hpp"
#include "output/gather.hpp"
#include "output/monitors.hpp"
#include "physics/gas.hpp"

namespace io {

namespace {

using declaration::CheckpointHeader;
using declaration::settings;

constexpr const char* kRestartFile = "RESTART.dat";
constexpr const char* kAverageFile = "RESTARTav.dat";
// "RESTARTav.dat" begins with the step and the time of the checkpoint it belongs to.
constexpr MPI_Offset kAverageHeaderBytes = 12;

// Extra values per block of the writing run: turbulence variables then passive scalars.
int run_extra() {
  const auto& c = settings.cases;
  return c.turbulenceequations + c.passivescalar;
}

std::string in_quotes(const std::string& name) { return "\"" + name + "\""; }

// An error that every process meets alike (the same file): reported once by process 0.
[[noreturn]] void fatal_everywhere(const std::string& message) {
  collective_fatal(mpiinfo::n == 0 ? 0 : -1, message);
  library::fatal(message);
}

// A failure met by some processes (error: "" where none): every process ends, the lowest
// failing rank reporting "<what>: <its error>". The reporter's fatal path removes the temporary
// file of a checkpoint, which every process has registered.
void end_if_failed(const std::string& error, const std::string& what) {
  collective_fatal(error.empty() ? -1 : mpiinfo::n, what + ": " + error);
}

void put_bytes(std::vector<char>& out, const void* p, std::size_t bytes) {
  const char* c = static_cast<const char*>(p);
  out.insert(out.end(), c, c + bytes);
}

// The blocks of the own cells, packed for one collective write or read, and the blocks read
// back after a write. The storage is kept between calls: a checkpoint of a large mesh would
// otherwise map, fault in and give back tens of megabytes each time, which costs more than
// writing them.
std::span<double> scratch_of(std::vector<double>& scratch, std::size_t values) {
  if (scratch.size() < values) scratch.resize(values);
  const std::span<double> s(scratch.data(), values);
  std::fill(s.begin(), s.end(), 0.0);
  return s;
}
std::span<double> cell_scratch(std::size_t values) {
  static std::vector<double> scratch;
  return scratch_of(scratch, values);
}
std::span<double> verify_scratch(std::size_t values) {
  static std::vector<double> scratch;
  return scratch_of(scratch, values);
}

// The file view of the own cells' blocks of L reals: block of global cell g at 8 L g bytes from
// the view's start (byte displacements, so that imaxe * L has no 32-bit limit). Own cells come
// in ascending global number; a run of consecutive global numbers is one piece of the view, so
// the collective call moves a few long pieces instead of one short piece per cell. A process
// without cells views the file as plain reals and moves none.
struct BlockType {
  explicit BlockType(int L) {
    using declaration::ielem;
    const int c = declaration::xmpielrank;
    MPI_Type_contiguous(L, MPI_DOUBLE, &block);
    MPI_Type_commit(&block);  // also the unit of the reads and writes
    std::vector<MPI_Aint> disp;
    std::vector<int> length;
    for (int i = 0; i < c; ++i) {
      const int g = ielem[i].global_id;
      if (i > 0 && g == ielem[i - 1].global_id + 1) {
        ++length.back();
        continue;
      }
      disp.push_back(static_cast<MPI_Aint>(g) * L * 8);
      length.push_back(1);
    }
    if (c > 0) {
      MPI_Type_create_hindexed(static_cast<int>(disp.size()), length.data(), disp.data(), block, &indexed);
      MPI_Type_commit(&indexed);
      filetype = indexed;
    }
  }
  ~BlockType() {
    if (indexed != MPI_DATATYPE_NULL) MPI_Type_free(&indexed);
    MPI_Type_free(&block);
  }
  BlockType(const BlockType&) = delete;
  BlockType& operator=(const BlockType&) = delete;
  MPI_Datatype block = MPI_DATATYPE_NULL, indexed = MPI_DATATYPE_NULL, filetype = MPI_DOUBLE;
};

// Reads the blocks of L reals of the own cells, behind a header of `header_bytes`, from `name`
// into `buffer` (c L values) and, when `header` is given, the header itself (an independent
// read). A failed MPI call ends every process with "<what>: <MPI error>". Returns whether all
// that was asked for was there: a file cut short reads less.
bool read_cell_blocks(const std::string& name, MPI_Offset header_bytes, int L, std::vector<char>* header,
                      const std::string& what, std::span<double> buffer) {
  const BlockType type(L);
  MPI_File fh = MPI_FILE_NULL;
  check_mpi(MPI_File_open(MPI_COMM_WORLD, name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &fh), what);
  bool complete = true;
  int rc = MPI_SUCCESS;
  MPI_Status st;
  if (header) {
    header->assign(header_bytes, 0);
    if (header_bytes > 0) {
      rc = MPI_File_read_at(fh, 0, header->data(), static_cast<int>(header_bytes), MPI_BYTE, &st);
      int got = 0;
      if (rc == MPI_SUCCESS) MPI_Get_count(&st, MPI_BYTE, &got);
      complete = got == header_bytes;
    }
  }
  check_mpi(rc, what, &fh);
  MPI_Barrier(MPI_COMM_WORLD);
  check_mpi(MPI_File_set_view(fh, header_bytes, MPI_DOUBLE, type.filetype, "native", MPI_INFO_NULL), what, &fh);
  // Counted in blocks of L reals, so that the count stays below the cell count.
  const int values = static_cast<int>(buffer.size() / static_cast<std::size_t>(L));
  rc = MPI_File_read_all(fh, buffer.data(), values, type.block, &st);
  int got = 0;
  if (rc == MPI_SUCCESS) MPI_Get_count(&st, type.block, &got);
  check_mpi(rc, what, &fh);
  check_mpi(MPI_File_close(&fh), what);
  return complete && got == values;
}

// Process 0: a fresh file `tmp` with `bytes` reserved on its file system, so that a full disk
// shows before anything is written. Where the file system cannot reserve (no fallocate) the
// reading back finds a failed write. Returns the system's reason of a failure, else "".
std::string reserve_file(const std::string& tmp, MPI_Offset bytes) {
  ::unlink(tmp.c_str());  // a temporary file left by a killed run
  const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) return std::strerror(errno);
  std::string error;
  if (bytes > 0 && ::fallocate(fd, 0, 0, bytes) != 0 && errno != EOPNOTSUPP && errno != ENOSYS)
    error = std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  return error;
}

// Flushes file `name` to the disk; returns the system's reason of a failure, else "".
std::string flush_to_disk(const std::string& name) {
  const int fd = ::open(name.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  std::string error;
  if (::fsync(fd) != 0) error = std::strerror(errno);
  if (::close(fd) != 0 && error.empty()) error = std::strerror(errno);
  return error;
}

// Bytes free for this user on the file system of the working folder (-1 when unknown).
long long free_bytes() {
  struct statvfs fs;
  if (::statvfs(".", &fs) != 0) return -1;
  return static_cast<long long>(fs.f_bavail) * static_cast<long long>(fs.f_frsize);
}

// Writes the blocks of the own cells (B reals each, own cells in local order) at their global
// positions behind `header` (process 0's; every process passes its length) into the temporary
// file "<name>.tmp": reserved whole, written, flushed to the disk, read back and compared. Any
// failure removes the temporary file and ends every process with one line naming the file and
// the reason; the file itself is replaced afterwards (replace_checkpoint).
void write_cell_blocks(const std::string& name, const std::vector<char>& header, MPI_Offset header_bytes, int B,
                       std::span<const double> buffer) {
  using namespace declaration;
  const std::string tmp = name + ".tmp";
  const std::string what = in_quotes(name) + ": cannot write the checkpoint, the checkpoint files are left as " +
                           "they were (temporary file " + in_quotes(tmp) + ")";
  MPI_Barrier(MPI_COMM_WORLD);
  library::temporary_created(tmp);
  const MPI_Offset total = header_bytes + static_cast<MPI_Offset>(8) * B * imaxe;
  end_if_failed(mpiinfo::n == 0 ? reserve_file(tmp, total) : std::string(), what);

  const BlockType type(B);
  MPI_File fh = MPI_FILE_NULL;
  check_mpi(MPI_File_open(MPI_COMM_WORLD, tmp.c_str(), MPI_MODE_WRONLY, MPI_INFO_NULL, &fh), what);
  int rc = MPI_SUCCESS;
  MPI_Status st;
  if (mpiinfo::n == 0 && header_bytes > 0) {
    rc = MPI_File_write_at(fh, 0, header.data(), static_cast<int>(header_bytes), MPI_BYTE, &st);
    int written = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&st, MPI_BYTE, &written);
    if (rc == MPI_SUCCESS && written != header_bytes) rc = MPI_ERR_IO;
  }
  check_mpi(rc, what, &fh);
  MPI_Barrier(MPI_COMM_WORLD);
  check_mpi(MPI_File_set_view(fh, header_bytes, MPI_DOUBLE, type.filetype, "native", MPI_INFO_NULL), what, &fh);
  const int blocks = static_cast<int>(buffer.size() / static_cast<std::size_t>(B));  // blocks of B reals
  rc = MPI_File_write_all(fh, buffer.data(), blocks, type.block, &st);
  if (rc == MPI_SUCCESS) {
    int written = 0;
    MPI_Get_count(&st, type.block, &written);
    if (written != blocks) rc = MPI_ERR_IO;
  }
  check_mpi(rc, what, &fh);
  check_mpi(MPI_File_close(&fh), what);
  // Every process flushes the file to the disk (the part its node holds). Not through
  // MPI_File_sync: after a write that the file system refused, Open MPI's own I/O layer returns
  // from it on one process without the barrier in which the others then wait for ever.
  end_if_failed(flush_to_disk(tmp), what);

  // The MPI library may count writes as done that the file system refused (Open MPI's own I/O
  // layer does so on a full disk, leaving zeros in the file): every process reads its part back.
  std::vector<char> header_back;
  const std::span<double> back = verify_scratch(buffer.size());
  const bool complete = read_cell_blocks(tmp, header_bytes, B, mpiinfo::n == 0 ? &header_back : nullptr, what, back);
  std::string error;
  if (!complete || !std::equal(header_back.begin(), header_back.end(), header.begin()) ||
      !std::equal(back.begin(), back.end(), buffer.begin(),
                  [](double a, double b) { return std::memcmp(&a, &b, sizeof a) == 0; }))
    error = "what was read back differs from what was written (the disk may be full: " +
            std::to_string(free_bytes()) + " bytes free)";
  end_if_failed(error, what);
}

// Process 0 renames the complete temporary files of `names` over them, in this order, once
// every process has finished writing them.
void replace_checkpoint(std::initializer_list<const char*> names) {
  MPI_Barrier(MPI_COMM_WORLD);
  std::string error, failed;
  if (mpiinfo::n == 0)
    for (const char* name : names)
      if (std::rename((std::string(name) + ".tmp").c_str(), name) != 0) {
        error = std::strerror(errno);
        failed = name;
        break;
      }
  end_if_failed(error, in_quotes(failed) + ": cannot replace it by the new checkpoint " + in_quotes(failed + ".tmp"));
  for (const char* name : names) library::temporary_done(std::string(name) + ".tmp");
  MPI_Barrier(MPI_COMM_WORLD);
}

// A checkpoint of an averaging run replaces "RESTART.dat" and "RESTARTav.dat" together: the
// first waits, complete under its temporary name, until the second is complete too, so that a
// failure of either leaves both as they were.
bool restart_pending = false;
// Dual time: "RESTARTprev.dat" likewise, complete under its temporary name, waiting for
// "RESTARTav.dat".
bool previous_pending = false;

// What is wrong with an existing name `name` as a file to read ("" when nothing): a link whose
// target is missing, a directory, a FIFO, a file that cannot be opened, with the system's
// reason. Never opens a FIFO (that would wait for a writer).
std::string unreadable(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) {
    const std::string reason = std::strerror(errno);
    std::error_code ec;
    const auto target = std::filesystem::read_symlink(name, ec);
    return ec ? reason : reason + " (a symbolic link to " + in_quotes(target.string()) + ")";
  }
  if (S_ISDIR(st.st_mode)) return "is a directory, not a restart file";
  if (!S_ISREG(st.st_mode)) return "is not a regular file (a FIFO, socket or device), not a restart file";
  const int fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::strerror(errno);
  ::close(fd);
  return {};
}

// Whether `name` exists as a name (a dangling link too).
bool name_exists(const std::string& name) {
  struct stat st;
  return ::lstat(name.c_str(), &st) == 0;
}

// The first `bytes` of an existing file (every process reads them itself).
std::vector<char> file_head(const std::string& name, std::size_t bytes) {
  std::vector<char> head(bytes);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  const bool ok = f && std::fread(head.data(), 1, bytes, f) == bytes;
  const std::string reason = std::strerror(errno);
  if (f) std::fclose(f);
  if (!ok) fatal_everywhere(in_quotes(name) + ": cannot read its header (" + reason + ")");
  return head;
}

// Length check of an existing restart file (every process sees the same file).
void check_length(const std::string& name, std::int64_t expected, const std::string& layout) {
  if (const std::string wrong = unreadable(name); !wrong.empty()) fatal_everywhere(in_quotes(name) + ": " + wrong);
  std::error_code ec;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(name, ec));
  if (ec) fatal_everywhere(in_quotes(name) + ": cannot read its length (" + ec.message() + ")");
  if (size != expected)
    fatal_everywhere(in_quotes(name) + ": length " + std::to_string(size) +
                     " bytes, but the settings and the mesh give " + std::to_string(expected) + " bytes (" + layout +
                     "); a truncated file or one written for other settings or another mesh");
}

std::string cells_text(int L) {
  return std::to_string(declaration::imaxe) + " cells of " + std::to_string(L) + " values";
}

// Values per block of "RESTARTav.dat" as the reader places them: the file's own counts.
int average_file_block() {
  const auto& c = settings.cases;
  const auto& r = settings.restart;
  return c.nof_variables + restart_file_turbulence(r.prev_turbmodel) + 2 * std::max(r.lamps, 0) + 6;
}

// Modification time of a file in local time ("unknown" when it cannot be found).
std::string modified(const std::string& name) {
  struct stat st;
  if (::stat(name.c_str(), &st) != 0) return "unknown";
  std::tm tm{};
  localtime_r(&st.st_mtime, &tm);
  char text[64];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S %z", &tm);
  return text;
}

// Whether file a was modified before file b, to the nanosecond.
bool older(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (::stat(a.c_str(), &sa) != 0 || ::stat(b.c_str(), &sb) != 0) return false;
  return sa.st_mtim.tv_sec != sb.st_mtim.tv_sec ? sa.st_mtim.tv_sec < sb.st_mtim.tv_sec
                                                : sa.st_mtim.tv_nsec < sb.st_mtim.tv_nsec;
}

// The averaging restart of a restart with averaging: it must exist when "RESTARTav.dat" was
// found by name, have the length of the settings, and carry the step and time of the
// checkpoint (a kill between the renames of the two files leaves them from different steps).
// The time of "RESTART.dat" is known when the header form it was read in has one.
void check_average_file(bool restart_has_time) {
  using namespace declaration;
  auto& r = settings.restart;
  if (r.average_restart != 1) {
    // Found absent by the parameter reader, yet there as a name: a link to a missing file.
    if (name_exists(kAverageFile)) fatal_everywhere(in_quotes(kAverageFile) + ": " + unreadable(kAverageFile));
    return;
  }
  check_length(kAverageFile, restart_av_expected_bytes(),
               std::to_string(kAverageHeaderBytes) + "-byte header, " + cells_text(average_file_block()));
  const std::vector<char> head = file_head(kAverageFile, kAverageHeaderBytes);
  std::int32_t step = 0;
  double time = 0;
  std::memcpy(&step, head.data(), 4);
  std::memcpy(&time, head.data() + 4, 8);
  if (step != restart || (restart_has_time && time != res_time)) {
    library::FreeLine line;
    line << in_quotes(kAverageFile) + " holds step" << step << "time" << time << "but" << in_quotes(kRestartFile)
         << "step" << restart;
    if (restart_has_time) line << "time" << res_time;
    fatal_everywhere(line.str().substr(1) + ": the two files belong to different checkpoints; remove " +
                     in_quotes(kAverageFile) + " to restart the averages from zero");
  }
}

// Dual time: the previous time level of the checkpoint.
constexpr MPI_Offset kPreviousHeaderBytes = 20;  // step, time, the physical step between the levels

bool keeps_previous_level() { return declaration::time_scheme_traits(settings).dual; }

// Values per cell block of "RESTART.dat" and "RESTARTprev.dat" as the readers take them: the
// file's own counts.
int restart_file_block() {
  const auto& r = settings.restart;
  return settings.cases.nof_variables + restart_file_turbulence(r.prev_turbmodel) + std::max(r.lamps, 0);
}

double g_previous_found = 0;  // the step between the levels of the file io::checkres accepted
double g_previous_read = 0;   // the same once io::rest_read has read it

// The previous time level of a dual-time restart: none is there for a checkpoint written before
// the file existed; else it must have the length of the settings and carry the step and time of
// the checkpoint and a positive step between the levels.
void check_previous_file(bool restart_has_time) {
  using namespace declaration;
  if (!name_exists(kPreviousLevelFile)) return;
  const int L = restart_file_block();
  check_length(kPreviousLevelFile, kPreviousHeaderBytes + 8 * static_cast<std::int64_t>(L) * imaxe,
               std::to_string(kPreviousHeaderBytes) + "-byte header, " + cells_text(L));
  const std::vector<char> head = file_head(kPreviousLevelFile, kPreviousHeaderBytes);
  std::int32_t step = 0;
  double time = 0, between = 0;
  std::memcpy(&step, head.data(), 4);
  std::memcpy(&time, head.data() + 4, 8);
  std::memcpy(&between, head.data() + 12, 8);
  const std::string remove = "; remove " + in_quotes(kPreviousLevelFile) + " to rebuild the previous time level from " +
                             in_quotes(kRestartFile);
  if (step != restart || (restart_has_time && time != res_time)) {
    library::FreeLine line;
    line << in_quotes(kPreviousLevelFile) + " holds step" << step << "time" << time << "but" << in_quotes(kRestartFile)
         << "step" << restart;
    if (restart_has_time) line << "time" << res_time;
    fatal_everywhere(line.str().substr(1) + ": the two files belong to different checkpoints" + remove);
  }
  if (!(between > 0.0) || !std::isfinite(between))
    fatal_everywhere(in_quotes(kPreviousLevelFile) + ": its header holds " + library::free_real(between) +
                     " as the physical step between the time levels, which no checkpoint has" + remove);
  g_previous_found = between;
}

// Level 2 of u_c and u_ct of every own cell from "RESTARTprev.dat", by the rule of "RESTART.dat"
// for values the file lacks. Collective.
void read_previous_level() {
  using namespace declaration;
  const auto& c = settings.cases;
  const auto& r = settings.restart;
  const int nv = c.nof_variables, m = restart_file_turbulence(r.prev_turbmodel), lamps = std::max(r.lamps, 0);
  const int L = restart_file_block();
  const int te = c.turbulenceequations, ps = c.passivescalar;
  const double free_turb = c.turbulence == 1 && c.turbulencemodel == 1 ? settings.freestream.visc * settings.turb.turbinit : 0.0;
  const std::span<double> buffer = cell_scratch(static_cast<std::size_t>(xmpielrank) * L);
  const std::string what = in_quotes(kPreviousLevelFile) + ": cannot read the previous time level";
  const bool complete = read_cell_blocks(kPreviousLevelFile, kPreviousHeaderBytes, L, nullptr, what, buffer);
  end_if_failed(complete ? std::string() : "it ends before the last cell", what);
  const bool extra = u_ct.allocated() && u_ct.levels() > 2 && u_ct.variables() >= te + ps && te + ps > 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double* b = buffer.data() + static_cast<std::size_t>(i) * L;
    for (int v = 0; v < nv; ++v) u_c[i].val(2, v) = b[v];
    if (!extra) continue;
    const auto rec = u_ct[i];
    for (int k = 0; k < te; ++k) rec.val(2, k) = k < m ? b[nv + k] : (k == 0 ? free_turb : 0.0);
    for (int j = 0; j < ps; ++j) rec.val(2, te + j) = j < lamps ? b[nv + m + j] : 0.0;
  }
  g_previous_read = g_previous_found;
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

int restart_file_turbulence(int prev_turbmodel) {
  return prev_turbmodel == 1 ? 1 : prev_turbmodel == 2 ? 2 : 0;
}

namespace {

// Header length of a form with `residuals` residual maxima.
std::int64_t header_bytes(CheckpointHeader form, int residuals) {
  if (form == CheckpointHeader::time) return settings.cases.initcond == 95 ? 20 : 12;
  return 4 + 8 * static_cast<std::int64_t>(residuals);
}

CheckpointHeader other_form(CheckpointHeader form) {
  return form == CheckpointHeader::time ? CheckpointHeader::residuals : CheckpointHeader::time;
}

// The form that ires_unsteady (second value of line 60) says the file has: 1 the time header, 0
// the residual header.
CheckpointHeader described_form() {
  return settings.restart.ires_unsteady == 0 ? CheckpointHeader::residuals : CheckpointHeader::time;
}

// The checkpoint a file of a header form is, as the messages name it.
std::string checkpoint_text(CheckpointHeader form) {
  const std::string header = ", a " + std::to_string(restart_read_header_bytes(form)) + "-byte header)";
  if (form == CheckpointHeader::time)
    return std::string("a time-accurate scheme's checkpoint (step and time") +
           (settings.cases.initcond == 95 ? " and taylor" : "") + header;
  const int residuals = settings.cases.nof_variables + restart_file_turbulence(settings.restart.prev_turbmodel);
  return "a steady scheme's checkpoint (temporder 5 or 10: step and " + std::to_string(residuals) +
         " residual maxima" + header;
}

}  // namespace

std::int64_t restart_read_header_bytes(CheckpointHeader form) {
  const auto& c = settings.cases;
  return header_bytes(form, c.nof_variables + restart_file_turbulence(settings.restart.prev_turbmodel));
}

std::int64_t restart_write_header_bytes() {
  const auto& c = settings.cases;
  return header_bytes(declaration::time_scheme_traits(settings).checkpoint_header,
                      c.nof_variables + c.turbulenceequations);
}

std::int64_t restart_expected_bytes(CheckpointHeader form) {
  return restart_read_header_bytes(form) + 8 * static_cast<std::int64_t>(restart_file_block()) * declaration::imaxe;
}

CheckpointHeader restart_read_form() {
  const CheckpointHeader own = declaration::time_scheme_traits(settings).checkpoint_header;
  const CheckpointHeader other = other_form(own);
  const std::int64_t own_bytes = restart_expected_bytes(own), other_bytes = restart_expected_bytes(other);
  // The two forms differ in their headers alone: 12 (or with initcond 95 20) bytes against
  // 4 + 8 (nof_variables + the file's turbulence values). These are equal only for a state of one
  // value (or two with initcond 95), which linear advection alone has; there the length cannot
  // tell the forms apart, and ires_unsteady 0 picks the residual header, else the run's own form.
  if (own_bytes == other_bytes) return described_form() == CheckpointHeader::residuals ? CheckpointHeader::residuals : own;
  std::error_code ec;
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(kRestartFile, ec));
  if (ec) fatal_everywhere(in_quotes(kRestartFile) + ": cannot read its length (" + ec.message() + ")");
  if (size != other_bytes) return own;  // a length that fits neither form is refused by its check
  if (described_form() == other) return other;
  const std::string value = other == CheckpointHeader::time ? "1" : "0";
  fatal_everywhere(in_quotes(kRestartFile) + ": its length, " + std::to_string(size) + " bytes, fits " +
                   checkpoint_text(other) + ", but this run's scheme (temporder " +
                   std::to_string(settings.time.temporder) + ") reads the " +
                   (own == CheckpointHeader::time ? "time" : "residual") + " header (" +
                   std::to_string(restart_read_header_bytes(own)) + " bytes); set ires_unsteady (second value of " +
                   "line 60 of \"ORMELA.DAT\") to " + value + " to continue it with this scheme");
}

std::int64_t restart_av_expected_bytes() {
  return kAverageHeaderBytes + 8 * static_cast<std::int64_t>(average_file_block()) * declaration::imaxe;
}

void checkpoint(int n, int step, double time) {
  using namespace declaration;
  (void)n;
  const auto& c = settings.cases;
  const int nv = c.nof_variables, nt = run_extra();
  const int B = nv + nt;
  const std::span<double> buffer = cell_scratch(static_cast<std::size_t>(xmpielrank) * B);
  for (int i = 0; i < xmpielrank; ++i) {
    double* b = buffer.data() + static_cast<std::size_t>(i) * B;
    for (int v = 0; v < nv; ++v) b[v] = u_c[i].val(0, v);
    if (nt > 0 && u_ct.allocated() && u_ct.variables() >= nt)
      for (int k = 0; k < nt; ++k) b[nv + k] = u_ct[i].val(0, k);
  }
  std::vector<char> header;
  const std::int32_t steps = step;
  put_bytes(header, &steps, 4);
  if (time_scheme_traits(settings).checkpoint_header == CheckpointHeader::residuals) {
    size_residual_slots();
    put_bytes(header, initialres.data(), 8 * static_cast<std::size_t>(nv + c.turbulenceequations));
  } else {
    put_bytes(header, &time, 8);
    if (c.initcond == 95) put_bytes(header, &taylor, 8);
  }
  write_cell_blocks(kRestartFile, header, restart_write_header_bytes(), B, buffer);
  restart_pending = settings.output.averaging == 1 || keeps_previous_level();
  if (!restart_pending) replace_checkpoint({kRestartFile});
}

void checkpoint2d(int n, int step, double time) { checkpoint(n, step, time); }

void checkpoint_previous(int n, int step, double time, double history_dt) {
  using namespace declaration;
  (void)n;
  const int nv = settings.cases.nof_variables, nt = run_extra();
  const int B = nv + nt;
  const std::span<double> buffer = cell_scratch(static_cast<std::size_t>(xmpielrank) * B);
  if (u_c.levels() > 2)
    for (int i = 0; i < xmpielrank; ++i) {
      double* b = buffer.data() + static_cast<std::size_t>(i) * B;
      for (int v = 0; v < nv; ++v) b[v] = u_c[i].val(2, v);
      if (nt > 0 && u_ct.allocated() && u_ct.levels() > 2 && u_ct.variables() >= nt)
        for (int k = 0; k < nt; ++k) b[nv + k] = u_ct[i].val(2, k);
    }
  std::vector<char> header;
  const std::int32_t steps = step;
  put_bytes(header, &steps, 4);
  put_bytes(header, &time, 8);
  put_bytes(header, &history_dt, 8);
  write_cell_blocks(kPreviousLevelFile, header, kPreviousHeaderBytes, B, buffer);
  previous_pending = true;
  if (settings.output.averaging == 1) return;  // replaced with "RESTARTav.dat"
  if (restart_pending)
    replace_checkpoint({kRestartFile, kPreviousLevelFile});
  else
    replace_checkpoint({kPreviousLevelFile});
  restart_pending = previous_pending = false;
}

void checkpointav(int n, int step, double time) {
  using namespace declaration;
  (void)n;
  const auto& c = settings.cases;
  const int nv = c.nof_variables, nt = run_extra(), ps = c.passivescalar;
  const int A = nv + nt + 6 + ps;
  const int a = memory::average_level();
  const std::span<double> buffer = cell_scratch(static_cast<std::size_t>(xmpielrank) * A);
  if (u_c.levels() > a && u_c.has_stats())
    for (int i = 0; i < xmpielrank; ++i) {
      double* b = buffer.data() + static_cast<std::size_t>(i) * A;
      const auto rec = u_c[i];
      for (int v = 0; v < nv; ++v) b[v] = rec.val(a, v);
      if (nt > 0 && u_ct.allocated() && u_ct.variables() >= nt)
        for (int k = 0; k < nt; ++k) b[nv + k] = u_ct[i].val(a, k);
      for (int s = 0; s < 6 + std::min(ps, 1); ++s) b[nv + nt + s] = rec.stats(s);
    }
  std::vector<char> header;
  const std::int32_t steps = step;
  put_bytes(header, &steps, 4);
  put_bytes(header, &time, 8);
  write_cell_blocks(kAverageFile, header, kAverageHeaderBytes, A, buffer);
  if (restart_pending && previous_pending)
    replace_checkpoint({kRestartFile, kPreviousLevelFile, kAverageFile});
  else if (restart_pending)
    replace_checkpoint({kRestartFile, kAverageFile});
  else
    replace_checkpoint({kAverageFile});
  restart_pending = previous_pending = false;
}

void checkpointav2d(int n, int step, double time) { checkpointav(n, step, time); }

void checkres() {
  using namespace declaration;
  MPI_Barrier(MPI_COMM_WORLD);
  g_previous_found = g_previous_read = 0;
  auto& r = settings.restart;
  if (!name_exists(kRestartFile)) {
    restart = 0;
    r.average_restart = 0;
    res_time = 0;
    MPI_Barrier(MPI_COMM_WORLD);
    return;
  }
  // A name that cannot be read is no fresh start: a checkpoint on a disk that is not mounted.
  if (const std::string wrong = unreadable(kRestartFile); !wrong.empty())
    fatal_everywhere(in_quotes(kRestartFile) + ": " + wrong + "; remove it to start from the initial state");
  // The file format does not describe its mesh: GRID files that this run's translation changed
  // after the checkpoint was written may be another mesh.
  if (grid_changed == 1 && older(kRestartFile, "GRID.cel"))
    fatal_everywhere(in_quotes(kRestartFile) + " (written " + modified(kRestartFile) +
                     ") is older than \"GRID.cel\", translated anew from \"grid.msh\" in this run (" +
                     modified("GRID.cel") + ") into another mesh than before: the checkpoint may not be of this mesh; "
                     "remove " + in_quotes(kRestartFile) + " to start from the initial state");
  const CheckpointHeader form = restart_read_form();
  const bool has_time = form == CheckpointHeader::time;
  const std::int64_t header_bytes = restart_read_header_bytes(form);
  check_length(kRestartFile, restart_expected_bytes(form),
               std::to_string(header_bytes) + "-byte header, " + cells_text(restart_file_block()));
  const std::vector<char> head = file_head(kRestartFile, static_cast<std::size_t>(header_bytes));
  std::int32_t step = 0;
  std::memcpy(&step, head.data(), 4);
  std::vector<double> values(static_cast<std::size_t>(header_bytes - 4) / 8);
  std::memcpy(values.data(), head.data() + 4, 8 * values.size());
  const double time = has_time ? values[0] : res_time;
  if (step < 0 || !std::isfinite(time))
    fatal_everywhere(in_quotes(kRestartFile) + ": header holds step " + std::to_string(step) + " and time " +
                     std::to_string(time) + "; not a restart file of these settings");
  // What a crash or a full disk leaves: a file of the right length holding only zeros.
  if (step == 0 && std::all_of(values.begin(), values.end(), [](double v) { return v == 0.0; }))
    fatal_everywhere(in_quotes(kRestartFile) +
                     ": its header holds step 0 and only zeros, which no checkpoint has (a file left unwritten by a "
                     "crash or a full disk); remove it to start from the initial state");
  restart = step;
  if (has_time) {
    res_time = time;
    if (settings.cases.initcond == 95) taylor = values[1];
  }
  // The averages are read only with a restart of an averaging run.
  if (restart > 0 && settings.output.averaging == 1) check_average_file(has_time);
  if (restart > 0 && keeps_previous_level()) check_previous_file(has_time);
  MPI_Barrier(MPI_COMM_WORLD);
}

double previous_level_step() { return g_previous_read; }

void log_start_state() {
  using namespace declaration;
  if (restart <= 0) {
    library::history_line(library::FreeLine() << "the run starts from the initial state");
    return;
  }
  const bool averages = settings.output.averaging == 1 && settings.restart.average_restart == 1;
  std::string files = in_quotes(kRestartFile);
  if (averages) files += " and " + in_quotes(kAverageFile);
  std::string written = in_quotes(kRestartFile);
  written += " written " + modified(kRestartFile) + ", \"GRID.cel\" written " + modified("GRID.cel") + ")";
  library::history_line(library::FreeLine() << "the run continues" << files + ": step" << restart << "time" << res_time
                                            << "(" + written);
}

void rest_read(int n) {
  using namespace declaration;
  (void)n;
  if (omp_get_thread_num() != 0) return;  // the master thread of the calling team
  const auto& c = settings.cases;
  const auto& r = settings.restart;
  const int nv = c.nof_variables;
  const int m = restart_file_turbulence(r.prev_turbmodel);
  const int lamps = std::max(r.lamps, 0);
  const int L = nv + m + lamps;
  const int te = c.turbulenceequations, ps = c.passivescalar;
  const double free_turb = c.turbulence == 1 && c.turbulencemodel == 1 ? settings.freestream.visc * settings.turb.turbinit : 0.0;

  std::vector<char> header;
  const std::span<double> buffer = cell_scratch(static_cast<std::size_t>(xmpielrank) * L);
  const std::string what = in_quotes(kRestartFile) + ": cannot read the restart file";
  const CheckpointHeader form = restart_read_form();
  const bool complete = read_cell_blocks(kRestartFile, restart_read_header_bytes(form), L, &header, what, buffer);
  end_if_failed(complete ? std::string() : "it ends before the last cell", what);
  std::int32_t step = 0;
  std::memcpy(&step, header.data(), 4);
  it = step;
  if (form == CheckpointHeader::time) {
    std::memcpy(&t, header.data() + 4, 8);
    if (c.initcond == 95) std::memcpy(&taylor, header.data() + 12, 8);
  } else {
    size_residual_slots(nv + m);
    std::memcpy(initialres.data(), header.data() + 4, 8 * static_cast<std::size_t>(nv + m));
  }

  // Values the file lacks follow the rule of a laminar file: the turbulence variable at its
  // free-stream value, passive scalars zero.
  const bool extra = u_ct.allocated() && u_ct.variables() >= te + ps && te + ps > 0;
  for (int i = 0; i < xmpielrank; ++i) {
    const double* b = buffer.data() + static_cast<std::size_t>(i) * L;
    for (int v = 0; v < nv; ++v) u_c[i].val(0, v) = b[v];
    if (!extra) continue;
    const auto rec = u_ct[i];
    for (int k = 0; k < te; ++k) rec.val(0, k) = k < m ? b[nv + k] : (k == 0 ? free_turb : 0.0);
    for (int j = 0; j < ps; ++j) rec.val(0, te + j) = j < lamps ? b[nv + m + j] : 0.0;
  }
  MPI_Barrier(MPI_COMM_WORLD);
  if (g_previous_found > 0.0) read_previous_level();

  if (settings.output.averaging != 1) return;
  const int a = memory::average_level();
  if (u_c.levels() <= a || !u_c.has_stats()) return;
  const bool turb_avg = u_ct.allocated() && u_ct.levels() > a && u_ct.variables() >= te + ps && te + ps > 0;
  if (r.average_restart == 1) {
    const int A = average_file_block();
    const std::span<double> av = cell_scratch(static_cast<std::size_t>(xmpielrank) * A);
    const std::string av_what = in_quotes(kAverageFile) + ": cannot read the averaging restart file";
    const bool av_complete = read_cell_blocks(kAverageFile, kAverageHeaderBytes, A, nullptr, av_what, av);
    end_if_failed(av_complete ? std::string() : "it ends before the last cell", av_what);
    for (int i = 0; i < xmpielrank; ++i) {
      const double* b = av.data() + static_cast<std::size_t>(i) * A;
      const auto rec = u_c[i];
      for (int v = 0; v < nv; ++v) rec.val(a, v) = b[v];
      if (turb_avg) {
        const auto trec = u_ct[i];
        for (int k = 0; k < te; ++k) trec.val(a, k) = k < m ? b[nv + k] : 0.0;
        for (int j = 0; j < ps; ++j) trec.val(a, te + j) = j < lamps ? b[nv + m + j] : 0.0;
      }
      const double* s = b + nv + m + lamps;
      for (int k = 0; k < 6; ++k) rec.stats(k) = s[k];
      rec.stats(6) = ps >= 1 && lamps >= 1 ? s[6] : 0.0;
    }
    MPI_Barrier(MPI_COMM_WORLD);
  } else {
    for (int i = 0; i < xmpielrank; ++i) {
      const auto rec = u_c[i];
      for (int v = 0; v < nv; ++v) rec.val(a, v) = 0.0;
      for (int k = 0; k < declaration::SolutionArray::kStats; ++k) rec.stats(k) = 0.0;
      if (turb_avg)
        for (int k = 0; k < te + ps; ++k) u_ct[i].val(a, k) = 0.0;
    }
  }
}

std::string snapshot_name(double t) {
  return "REST_" + std::to_string(static_cast<long long>(std::trunc(t))) + ".dat";
}

namespace {

// Process 0 writes imaxe records of `columns` reals (rows of `ordered`) to `name`, complete
// under a temporary name before it takes its own.
void write_gathered_records(const std::string& name, const std::vector<double>& ordered, int columns) {
  if (mpiinfo::n == 0) {
    RecordWriter out(library::temporary_name(name), Encoding::binary);
    for (int k = 0; k < declaration::imaxe; ++k) {
      for (int j = 0; j < columns; ++j) out.put_real(ordered[static_cast<std::size_t>(k) * columns + j]);
      out.end_record();
    }
    out.close();
    library::replace_by_temporary(name);
  }
  MPI_Barrier(MPI_COMM_WORLD);
}

}  // namespace

void checkpointv3(int n) {
  using namespace declaration;
  (void)n;
  std::vector<double> local(static_cast<std::size_t>(xmpielrank) * 3);
  for (int i = 0; i < xmpielrank; ++i) {
    local[3 * i] = ielem[i].centre_x;
    local[3 * i + 1] = ielem[i].centre_y;
    local[3 * i + 2] = ielem[i].centre_z;
  }
  write_gathered_records("CORD.dat", gather_ordered(local, 3), 3);
}

void checkpointv4(int n, double time) {
  using namespace declaration;
  (void)n;
  const int nv = settings.cases.nof_variables;
  std::vector<double> local(static_cast<std::size_t>(xmpielrank) * nv);
  double leftv[kMaxVariables];
  for (int i = 0; i < xmpielrank; ++i) {
    for (int v = 0; v < nv; ++v) leftv[v] = u_c[i].val(0, v);
    flow_operations::cons2prim(leftv);
    for (int v = 0; v < nv; ++v) local[static_cast<std::size_t>(i) * nv + v] = leftv[v];
  }
  write_gathered_records(snapshot_name(time), gather_ordered(local, nv), nv);
}

}  // namespace io
