// Restart, VTK and Tecplot output on generated hexahedral meshes of about 10^5 and 10^6 cells:
// the checkpoint write, its read-back (header check and collective read), the gathered VTK
// volume file and the per-process VTK files, the gathered Tecplot text and binary volume files
// and the per-process Tecplot binary files. Prints the seconds (slowest process, best of three),
// the throughput in MB/s of the bytes written or read, process 0's peak memory after each task,
// how the time per cell grows from the smaller mesh to the larger one, and how much faster the
// gathered Tecplot binary file is written than the text one, with the parts of the binary file:
// the cells' values, their gather to process 0 and the binary layer's writing. Run under mpirun with any number of processes (1 and 4 are
// the reference figures); the argument "small" runs the smaller mesh only.
#include <mpi.h>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "connectivity/globalnum.hpp"
#include "driver/declaration.hpp"
#include "driver/memory.hpp"
#include "driver/runlog.hpp"
#include "mesh/nodes_local.hpp"
#include "output/restart.hpp"
#include "output/gather.hpp"
#include "output/tecio.hpp"
#include "output/tecplot.hpp"
#include "output/tecplot_fields.hpp"
#include "output/vtk.hpp"
#include "run/setup.hpp"
#include "support/meshbuilder.hpp"
#include "support/setup_chain.hpp"
#include "support/tempdir.hpp"

namespace {

using namespace declaration;

struct Task {
  const char* name;
  std::function<void()> run;
  std::function<double()> bytes;  // bytes moved by one run
};

double seconds_of(const Task& task) {
  double best = 1e300;
  for (int repeat = 0; repeat < 3; ++repeat) {
    MPI_Barrier(MPI_COMM_WORLD);
    const double t0 = MPI_Wtime();
    task.run();
    double t = MPI_Wtime() - t0;
    MPI_Allreduce(MPI_IN_PLACE, &t, 1, MPI_DOUBLE, MPI_MAX, MPI_COMM_WORLD);
    best = std::min(best, t);
  }
  return best;
}

// Process 0's peak resident memory so far, in MB.
double peak_mb() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

double all_files_bytes(const std::string& name) {
  double b = std::filesystem::file_size(name);
  MPI_Allreduce(MPI_IN_PLACE, &b, 1, MPI_DOUBLE, MPI_SUM, MPI_COMM_WORLD);
  return b;
}

double file_bytes(const std::string& name) {
  double b = 0;
  if (mpiinfo::n == 0 && std::filesystem::exists(name)) b = static_cast<double>(std::filesystem::file_size(name));
  MPI_Bcast(&b, 1, MPI_DOUBLE, 0, MPI_COMM_WORLD);
  return b;
}

// The Euler columns of the gathered binary volume file.
std::vector<io::Field> binary_columns() { return io::tecplot::volume_fields(io::tecplot::Format::binary, true); }

void values_of_cells() {
  for (const io::Field& f : binary_columns()) {
    std::vector<double> v(xmpielrank);
    for (int i = 0; i < xmpielrank; ++i) v[i] = f.value(i);
  }
}

void gather_columns() {
  const std::vector<double> v(xmpielrank, 1.0);
  for (std::size_t k = 0; k < binary_columns().size(); ++k) io::gather_ordered(v, 1);
}

// Process 0 writes as many columns of imaxe values through the binary layer.
void layer_only() {
  if (mpiinfo::n != 0) return;
  const std::size_t columns = binary_columns().size();
  std::string names;
  for (std::size_t k = 0; k < columns; ++k) names += (k ? ",v" : "v") + std::to_string(k);
  const std::vector<std::int32_t> locations(columns, 0);
  const std::vector<double> v(imaxe, 1.5);
  const std::int32_t zero = 0, one = 1, two = 2, brick = 5;
  tecio::tecini112("sols", names.c_str(), "LAYER.plt", ".", two, zero, one);
  tecio::teczne112("GRID2", brick, imaxn, imaxe, zero, zero, zero, zero, t, one, zero, one, zero, zero, zero, zero, zero,
                   nullptr, locations.data(), nullptr, zero);
  for (std::size_t k = 0; k < columns; ++k) tecio::tecdat112(imaxe, v.data(), one);
  tecio::tecend112();
}

// Every mesh and task, in a scratch folder.
void run_cases(bool small_only) {
  const int n = mpiinfo::n;
  ormela_test::TempDir scratch(true);
  memory::timing();

  const std::vector<Task> tasks = {
      {"checkpoint write", [&] { io::checkpoint(n, it, t); }, [] { return file_bytes("RESTART.dat"); }},
      {"checkpoint read", [&] {
         io::checkres();
         io::rest_read(n);
       }, [] { return file_bytes("RESTART.dat"); }},
      {"VTK gathered", [&] { io::outwritepara3db(it, t); }, [] { return file_bytes(io::vtk_volume_name(it)); }},
      {"VTK per process", [&] { io::outwritepara3dbp(it, t); },
       [] { return all_files_bytes(io::vtk_volume_name(it, mpiinfo::n)); }},
      {"Tecplot text", [&] { io::outwrite3v(it, t); }, [] { return file_bytes(io::tecplot_name("OUT_", it)); }},
      {"Tecplot binary", [&] { io::outwrite3vb(it, t); }, [] { return file_bytes(io::tecplot_name("OUT_", it)); }},
      {"Tecplot per process", [&] { io::outwritetec3dbp(it, t); },
       [] { return all_files_bytes(io::tecplot_name("OUT_", it, mpiinfo::n)); }},
      // The parts of the gathered binary file: the values of the own cells, their gather to
      // process 0 in global order, and the binary layer writing the gathered columns.
      {"  values", [&] { values_of_cells(); }, [] { return 0.0; }},
      {"  gather", [&] { gather_columns(); }, [] { return 0.0; }},
      {"  binary layer", [&] { layer_only(); }, [] { return file_bytes("LAYER.plt"); }},
  };

  if (n == 0) std::printf("processes: %d\n", mpiinfo::isize);
  std::map<int, std::vector<double>> per_cell;
  const int sizes[2] = {46, 100};
  for (int s = 0; s < (small_only ? 1 : 2); ++s) {
    if (n == 0)
      for (const auto& e : std::filesystem::directory_iterator(".")) std::filesystem::remove_all(e.path());
    ormela_test::MeshSpec spec;
    spec.shape = ormela_test::MeshShape::hexahedron;
    spec.nx = spec.ny = spec.nz = sizes[s];
    ormela_test::write_grid(spec);
    ormela_test::read_grid();
    library::xmpilocal();
    memory::u_c_allocation();
    for (int i = 0; i < xmpielrank; ++i) {
      const double g = ielem[i].global_id;
      const double state[5] = {1.0 + 1e-6 * g, 0.1, 0.2, 0.3, 3.0 + 1e-6 * g};
      for (int v = 0; v < 5; ++v) u_c[i].val(0, v) = state[v];
    }
    io::fix_nodes_local();
    it = 1;
    t = 0.5;
    if (n == 0) std::printf("\nhexahedra, %d cells, %d nodes\n", imaxe, imaxn);
    for (const Task& task : tasks) {
      const double sec = seconds_of(task);
      const double mb = task.bytes() / 1e6;
      per_cell[imaxe].push_back(sec / imaxe);
      if (n == 0)
        std::printf("  %-19s %9.4f s  %8.1f MB  %8.1f MB/s  %8.3f us/cell  peak %7.1f MB\n", task.name, sec, mb,
                    mb / sec, 1e6 * sec / imaxe, peak_mb());
    }
  }
  if (n == 0 && per_cell.size() == 2) {
    const auto& a = per_cell.begin()->second;
    const auto& b = per_cell.rbegin()->second;
    std::printf("  growth of the time per cell, %d -> %d cells:\n", per_cell.begin()->first, per_cell.rbegin()->first);
    for (std::size_t k = 0; k < tasks.size(); ++k) std::printf("    %-19s x%.2f\n", tasks[k].name, b[k] / a[k]);
  }
  if (n == 0)
    for (const auto& [cells, times] : per_cell)
      std::printf("  %d cells: Tecplot binary %.1f times faster than text\n", cells, times[4] / times[5]);
  if (n == 0) std::printf("  (the indented lines are the parts of the gathered binary file)\n");
}

}  // namespace

int main(int argc, char** argv) {
  run::start_mpi(argc, argv);
  ormela_test::euler_settings(3);
  declaration::settings.restart.ires_unsteady = 1;
  run_cases(argc > 1 && std::strcmp(argv[1], "small") == 0);
  MPI_Finalize();
  return 0;
}
