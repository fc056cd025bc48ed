#include "output/restart.hpp"

#include <mpi.h>
#include <omp.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <vector>

#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/memory.hpp"
#include "mesh/grid_files.hpp"
#include "driver/fatal.hpp"
#include "output/gather.hpp"
#include "output/monitors.hpp"
#include "physics/gas.hpp"

namespace io {

namespace {

using declaration::settings;

constexpr const char* kRestartFile = "RESTART.dat";
constexpr const char* kAverageFile = "RESTARTav.dat";

bool steady_scheme(int rungekutta) { return rungekutta >= 5 && rungekutta <= 10; }

// Extra values per block of the writing run: turbulence variables then passive scalars.
int run_extra() {
  const auto& c = settings.cases;
  return c.turbulenceequations + c.passivescalar;
}

// An error that every process meets alike (the same file): reported once by process 0.
[[noreturn]] void fatal_everywhere(const std::string& message) {
  collective_fatal(mpiinfo::n == 0 ? 0 : -1, message);
  library::fatal(message);
}

void put_bytes(std::vector<char>& out, const void* p, std::size_t bytes) {
  const char* c = static_cast<const char*>(p);
  out.insert(out.end(), c, c + bytes);
}

// The blocks of the own cells, packed for one collective write or read. The storage is kept
// between calls: a checkpoint of a large mesh would otherwise map, fault in and give back tens
// of megabytes each time, which costs more than writing them.
std::span<double> cell_scratch(std::size_t values) {
  static std::vector<double> scratch;
  if (scratch.size() < values) scratch.resize(values);
  const std::span<double> s(scratch.data(), values);
  std::fill(s.begin(), s.end(), 0.0);
  return s;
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

// Writes the blocks of the own cells (B reals each, own cells in local order) at their global
// positions behind `header` (written by process 0; every process passes its length) into
// `name`, through the temporary file "<name>.tmp", renamed once every process has finished.
void write_cell_blocks(const std::string& name, const std::vector<char>& header, MPI_Offset header_bytes, int B,
                       std::span<const double> buffer) {
  using namespace declaration;
  const std::string tmp = name + ".tmp";
  const int c = xmpielrank;
  MPI_Barrier(MPI_COMM_WORLD);
  if (mpiinfo::n == 0) MPI_File_delete(tmp.c_str(), MPI_INFO_NULL);  // a missing file is no error
  MPI_Barrier(MPI_COMM_WORLD);

  const BlockType type(B);
  const std::string what = "\"" + name + "\": cannot write the checkpoint (temporary file \"" + tmp + "\")";
  MPI_File fh = MPI_FILE_NULL;
  check_mpi(MPI_File_open(MPI_COMM_WORLD, tmp.c_str(), MPI_MODE_WRONLY | MPI_MODE_CREATE, MPI_INFO_NULL, &fh), what);
  const MPI_Offset total = header_bytes + static_cast<MPI_Offset>(8) * B * imaxe;
  check_mpi(MPI_File_set_size(fh, total), what, &fh);
  int rc = MPI_SUCCESS;
  if (mpiinfo::n == 0 && header_bytes > 0) {
    MPI_Status st;
    rc = MPI_File_write_at(fh, 0, header.data(), static_cast<int>(header.size()), MPI_BYTE, &st);
  }
  check_mpi(rc, what, &fh);
  MPI_Barrier(MPI_COMM_WORLD);
  rc = MPI_File_set_view(fh, header_bytes, MPI_DOUBLE, type.filetype, "native", MPI_INFO_NULL);
  check_mpi(rc, what, &fh);
  MPI_Status st;
  rc = MPI_File_write_all(fh, buffer.data(), c * B, MPI_DOUBLE, &st);
  if (rc == MPI_SUCCESS) {
    int written = 0;
    MPI_Get_count(&st, MPI_DOUBLE, &written);
    if (written != c * B) rc = MPI_ERR_IO;
  }
  check_mpi(rc, what, &fh);
  check_mpi(MPI_File_close(&fh), what);

  // Every process has closed the file: the complete file replaces the previous one.
  MPI_Barrier(MPI_COMM_WORLD);
  std::string error;
  if (mpiinfo::n == 0 && std::rename(tmp.c_str(), name.c_str()) != 0)
    error = "\"" + name + "\": cannot replace it by the new checkpoint \"" + tmp + "\": " + std::strerror(errno);
  collective_fatal(error.empty() ? -1 : 0, error);
  MPI_Barrier(MPI_COMM_WORLD);
}

// Reads `header_bytes` of header (every process) and the blocks of L reals of the own cells.
std::span<double> read_cell_blocks(const std::string& name, MPI_Offset header_bytes, int L, std::vector<char>& header) {
  using namespace declaration;
  const int c = xmpielrank;
  const BlockType type(L);
  const std::string what = "\"" + name + "\": cannot read the restart file";
  MPI_File fh = MPI_FILE_NULL;
  check_mpi(MPI_File_open(MPI_COMM_WORLD, name.c_str(), MPI_MODE_RDONLY, MPI_INFO_NULL, &fh), what);
  header.assign(header_bytes, 0);
  int rc = MPI_SUCCESS;
  MPI_Status st;
  if (header_bytes > 0) {
    rc = MPI_File_read_at(fh, 0, header.data(), static_cast<int>(header_bytes), MPI_BYTE, &st);
    int got = 0;
    if (rc == MPI_SUCCESS) MPI_Get_count(&st, MPI_BYTE, &got);
    if (rc == MPI_SUCCESS && got != header_bytes) rc = MPI_ERR_TRUNCATE;
  }
  check_mpi(rc, what + " header", &fh);
  MPI_Barrier(MPI_COMM_WORLD);
  check_mpi(MPI_File_set_view(fh, header_bytes, MPI_DOUBLE, type.filetype, "native", MPI_INFO_NULL),
            what, &fh);
  const std::span<double> buffer = cell_scratch(static_cast<std::size_t>(c) * L);
  rc = MPI_File_read_all(fh, buffer.data(), c * L, MPI_DOUBLE, &st);
  if (rc == MPI_SUCCESS) {
    int got = 0;
    MPI_Get_count(&st, MPI_DOUBLE, &got);
    if (got != c * L) rc = MPI_ERR_TRUNCATE;
  }
  check_mpi(rc, what, &fh);
  check_mpi(MPI_File_close(&fh), what);
  return buffer;
}

// Length check of an existing restart file (every process sees the same file).
void check_length(const char* name, std::int64_t expected, const std::string& layout) {
  std::error_code ec;
  const auto status = std::filesystem::status(name, ec);
  std::string error;
  if (ec || !std::filesystem::is_regular_file(status)) {
    error = std::string("\"") + name + "\": not a readable regular file";
  } else {
    const auto size = static_cast<std::int64_t>(std::filesystem::file_size(name, ec));
    if (ec)
      error = std::string("\"") + name + "\": cannot read its length";
    else if (size != expected)
      error = std::string("\"") + name + "\": length " + std::to_string(size) + " bytes, but the settings and the mesh give " +
              std::to_string(expected) + " bytes (" + layout + "); a truncated file or one written for other settings or another mesh";
  }
  if (!error.empty()) fatal_everywhere(error);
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

}  // namespace

int restart_file_turbulence(int prev_turbmodel) {
  return prev_turbmodel == 1 ? 1 : prev_turbmodel == 2 ? 2 : 0;
}

std::int64_t restart_read_header_bytes() {
  const auto& c = settings.cases;
  const auto& r = settings.restart;
  if (r.ires_unsteady != 0) return c.initcond == 95 ? 20 : 12;
  return 4 + 8 * static_cast<std::int64_t>(c.nof_variables + restart_file_turbulence(r.prev_turbmodel));
}

std::int64_t restart_write_header_bytes() {
  const auto& c = settings.cases;
  if (!steady_scheme(settings.time.rungekutta)) return c.initcond == 95 ? 20 : 12;
  return 4 + 8 * static_cast<std::int64_t>(c.nof_variables + c.turbulenceequations);
}

std::int64_t restart_expected_bytes() {
  const auto& r = settings.restart;
  const int L = settings.cases.nof_variables + restart_file_turbulence(r.prev_turbmodel) + std::max(r.lamps, 0);
  return restart_read_header_bytes() + 8 * static_cast<std::int64_t>(L) * declaration::imaxe;
}

std::int64_t restart_av_expected_bytes() {
  return 8 * static_cast<std::int64_t>(average_file_block()) * declaration::imaxe;
}

void checkpoint(int n) {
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
  const std::int32_t step = it;
  put_bytes(header, &step, 4);
  if (steady_scheme(settings.time.rungekutta)) {
    size_residual_slots();
    put_bytes(header, initialres.data(), 8 * static_cast<std::size_t>(nv + c.turbulenceequations));
  } else {
    put_bytes(header, &t, 8);
    if (c.initcond == 95) put_bytes(header, &taylor, 8);
  }
  write_cell_blocks(kRestartFile, header, restart_write_header_bytes(), B, buffer);
}

void checkpoint2d(int n) { checkpoint(n); }

void checkpointav(int n) {
  using namespace declaration;
  (void)n;
  const auto& c = settings.cases;
  const int nv = c.nof_variables, nt = run_extra(), ps = c.passivescalar;
  const int A = nv + nt + 6 + ps;
  const int a = memory::average_level(settings.time.rungekutta);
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
  write_cell_blocks(kAverageFile, {}, 0, A, buffer);
}

void checkpointav2d(int n) { checkpointav(n); }

void checkres() {
  using namespace declaration;
  MPI_Barrier(MPI_COMM_WORLD);
  auto& r = settings.restart;
  std::error_code ec;
  if (!std::filesystem::exists(kRestartFile, ec)) {
    restart = 0;
    r.average_restart = 0;
    res_time = 0;
    MPI_Barrier(MPI_COMM_WORLD);
    return;
  }
  const int L = settings.cases.nof_variables + restart_file_turbulence(r.prev_turbmodel) + std::max(r.lamps, 0);
  check_length(kRestartFile, restart_expected_bytes(),
               std::to_string(restart_read_header_bytes()) + "-byte header, " + cells_text(L));
  std::ifstream in(kRestartFile, std::ios::binary);
  std::int32_t step = 0;
  double time = res_time, tay = taylor;
  in.read(reinterpret_cast<char*>(&step), 4);
  if (r.ires_unsteady == 1) {
    in.read(reinterpret_cast<char*>(&time), 8);
    if (settings.cases.initcond == 95) in.read(reinterpret_cast<char*>(&tay), 8);
  }
  if (!in) fatal_everywhere(std::string("\"") + kRestartFile + "\": cannot read the header");
  if (step < 0 || !std::isfinite(time))
    fatal_everywhere(std::string("\"") + kRestartFile + "\": header holds step " + std::to_string(step) + " and time " +
                     std::to_string(time) + "; not a restart file of these settings");
  restart = step;
  if (r.ires_unsteady == 1) {
    res_time = time;
    taylor = tay;
  }
  // The averages are read only with a restart of an averaging run.
  if (restart > 0 && settings.output.averaging == 1 && r.average_restart == 1)
    check_length(kAverageFile, restart_av_expected_bytes(), cells_text(average_file_block()));
  MPI_Barrier(MPI_COMM_WORLD);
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
  const std::span<const double> buffer = read_cell_blocks(kRestartFile, restart_read_header_bytes(), L, header);
  std::int32_t step = 0;
  std::memcpy(&step, header.data(), 4);
  it = step;
  if (r.ires_unsteady != 0) {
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

  if (settings.output.averaging != 1) return;
  const int a = memory::average_level(settings.time.rungekutta);
  if (u_c.levels() <= a || !u_c.has_stats()) return;
  const bool turb_avg = u_ct.allocated() && u_ct.levels() > a && u_ct.variables() >= te + ps && te + ps > 0;
  if (r.average_restart == 1) {
    const int A = average_file_block();
    std::vector<char> none;
    const std::span<const double> av = read_cell_blocks(kAverageFile, 0, A, none);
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

// Process 0 writes imaxe records of `columns` reals (rows of `ordered`) to `name`.
void write_gathered_records(const std::string& name, const std::vector<double>& ordered, int columns) {
  if (mpiinfo::n == 0) {
    RecordWriter out(name, Encoding::binary);
    for (int k = 0; k < declaration::imaxe; ++k) {
      for (int j = 0; j < columns; ++j) out.put_real(ordered[static_cast<std::size_t>(k) * columns + j]);
      out.end_record();
    }
    out.close();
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

void checkpointv4(int n) {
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
  write_gathered_records(snapshot_name(t), gather_ordered(local, nv), nv);
}

}  // namespace io
