// Bad input as a new user meets it, through the whole program under mpirun with 1, 2 and 4
// processes: one table per input file ("ORMELA.DAT", the side files, "grid.msh", the GRID files,
// the restart files), the run logs and the run folder. Every case must end with a non-zero
// status, without a signal or a hang, with one line naming the file, no temporary file left and
// every file that was there before intact ("history.txt" only grown; the GRID files of a case
// that translates a newer "grid.msh" replaced). The cases run side by side, each in a folder of
// its own.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "driver/ormela_text.hpp"
#include "mesh/grid_files.hpp"
#include "support/meshbuilder.hpp"
#include "support/tempdir.hpp"

namespace fs = std::filesystem;
using ormela_test::ormela_text;

namespace {

// A small valid 3-D case: first-order Euler, two steps.
std::string good_parameters(const std::map<int, std::string>& more = {}) {
  std::map<int, std::string> lines = {{30, "1 1 1 1 1"}, {48, "0.001 2 60.0"}};
  for (const auto& [k, v] : more) lines[k] = v;
  return ormela_text(lines);
}

// Several threads prepare cases at once, and the current folder is the whole process's: what
// they run names every file by its full path and never changes folder.

// The good mesh: 3 x 2 x 2 hexahedra.
ormela_test::BuiltMesh good_built_mesh() {
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::hexahedron;
  spec.nx = 3;
  spec.ny = spec.nz = 2;
  return ormela_test::build_mesh(spec);
}

std::string msh_text(const ormela_test::BuiltMesh& mesh, const char* name) {
  const fs::path file = fs::temp_directory_path() / ("ormela-" + std::string(name) + "-" + std::to_string(::getpid()) + ".msh");
  ormela_test::write_grid_msh(mesh, file.string());
  std::string t = ormela_test::read_file(file.string());
  fs::remove(file);
  return t;
}

std::string good_mesh() {
  static const std::string text = msh_text(good_built_mesh(), "good-mesh");
  return text;
}

// The good mesh with outflow sides: walls of an Euler run are mirror planes, across which the
// stencils reach to reflected images of cells, so that every stencil finds enough cells.
std::string outflow_mesh() {
  static const std::string text = [] {
    ormela_test::MeshSpec spec;
    spec.shape = ormela_test::MeshShape::hexahedron;
    spec.nx = 3;
    spec.ny = spec.nz = 2;
    spec.zone_types.fill(5);
    return msh_text(ormela_test::build_mesh(spec), "outflow-mesh");
  }();
  return text;
}

void put(const fs::path& dir, const std::string& name, const std::string& text) {
  ormela_test::write_file((dir / name).string(), text);
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
  const auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The good case with the good mesh as GRID files in dir (no "grid.msh").
void good_grid_files(const fs::path& dir) {
  put(dir, "ORMELA.DAT", good_parameters());
  ormela_test::write_grid_files(good_built_mesh(), io::Encoding::binary, dir);
}

// GRID files of a bar of 16 x 2 x 2 hexahedra whose right half is folded back past the end of
// the bar (every node at x > 0.5 - eps moved to 2.5 - x): the cells of the right half, turned
// back to positive volumes by their reader, fit one another, but the four pairs across x = 0.5,
// the first of them cells 8 and 9 (1-based), lie on the same side of the faces they share. A
// partition of the bar into 2 or 4 equal blocks along x splits those pairs and leaves no tangled
// pair inside a process.
void folded_row(const fs::path& dir) {
  put(dir, "ORMELA.DAT", good_parameters());
  ormela_test::MeshSpec spec;
  spec.shape = ormela_test::MeshShape::hexahedron;
  spec.nx = 16;
  spec.ny = spec.nz = 2;
  auto mesh = ormela_test::build_mesh(spec);
  for (auto& node : mesh.nodes)
    if (node[0] > 0.5 - 1e-9) node[0] = 2.5 - node[0];
  ormela_test::write_grid_files(mesh, io::Encoding::binary, dir);
}

// The GRID file of the good mesh with its bytes edited by edit (binary records framed by
// 4-byte counts: a node record is index + 3 reals, 28 bytes of payload).
void edit_file(const fs::path& file, const std::function<void(std::string&)>& edit) {
  std::string bytes = ormela_test::read_file(file.string());
  edit(bytes);
  ormela_test::write_file(file.string(), bytes);
}

struct Case {
  const char* name;
  std::function<void(const fs::path&)> prepare;  // writes the files of the case into the folder
  std::string expect;                            // the text of the one line
  std::vector<int> processes = {1, 2, 4};
  bool node_local = false;  // process 1 runs in "other/" of the folder (node-local files)
  bool retranslates = false;  // the run translates a newer "grid.msh" anew: the GRID files change
  std::vector<std::string> absent = {};  // files the run must not leave in the folder
};

struct Outcome {
  std::string name;
  int np = 0;
  ormela_test::RunResult run;
  std::vector<std::string> faults;
};

std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> files;
  std::error_code ec;  // a link to itself has no status
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (!e.is_symlink(ec) && e.is_regular_file(ec)) files[e.path().string()] = ormela_test::read_file(e.path().string());
  return files;
}

int occurrences(const std::string& text, const std::string& what) {
  int k = 0;
  for (std::size_t p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++k;
  return k;
}

Outcome run_case(const Case& c, int np, const fs::path& dir) {
  Outcome out;
  out.name = c.name;
  out.np = np;
  c.prepare(dir);
  const auto before = snapshot(dir);
  std::vector<std::string> argv;
  if (c.node_local) {
    argv = {ORMELA_MPIEXEC, "--oversubscribe", "-n", "1", "-wdir", dir.string(), ORMELA_BINARY, ":",
            "-n", "1", "-wdir", (dir / "other").string(), ORMELA_BINARY};
  } else {
    argv = {ORMELA_MPIEXEC, "--oversubscribe", "-n", std::to_string(np), ORMELA_BINARY};
  }
  // A generous limit: a real hang is still caught, a loaded machine is not taken for one.
  out.run = ormela_test::run_command_in(dir.string(), argv, 180);
  const std::string& o = out.run.output;
  auto fault = [&](const std::string& f) { out.faults.push_back(f); };
  if (out.run.status == -1) fault("killed at the time limit (a hang)");
  else if (out.run.status == 0) fault("exit status 0");
  else if (out.run.status >= 128) fault("ended by signal " + std::to_string(out.run.status - 128));
  if (std::regex_search(o, std::regex("Segmentation|Aborted \\(core|signal [0-9]+|terminate called")))
    fault("a process crashed");
  if (occurrences(o, c.expect) != 1) fault("the line \"" + c.expect + "\" appears " + std::to_string(occurrences(o, c.expect)) + " times");
  for (const auto& e : fs::recursive_directory_iterator(dir))
    if (e.path().extension() == ".tmp") fault("temporary file left: " + e.path().string());
  for (const std::string& name : c.absent)
    if (fs::exists(fs::symlink_status(dir / name))) fault("left behind: " + name);
  for (const auto& [name, text] : before) {
    if (c.retranslates && fs::path(name).filename().string().rfind("GRID.", 0) == 0) continue;
    const std::string now = ormela_test::read_file(name);
    if (fs::path(name).filename() == "history.txt" ? now.rfind(text, 0) != 0 : now != text)
      fault("changed or lost: " + name);
  }
  return out;
}

void run_table(const std::vector<Case>& cases) {
  ormela_test::TempDir root;
  std::vector<std::pair<const Case*, int>> jobs;
  for (const Case& c : cases)
    for (int np : c.processes) jobs.emplace_back(&c, np);
  std::vector<Outcome> outcomes(jobs.size());
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 6; ++w)
    workers.emplace_back([&] {
      for (std::size_t j; (j = next++) < jobs.size();) {
        const fs::path dir = root.path() / ("case" + std::to_string(j));
        fs::create_directories(dir / "other");
        outcomes[j] = run_case(*jobs[j].first, jobs[j].second, dir);
      }
    });
  for (auto& t : workers) t.join();
  for (const Outcome& o : outcomes) {
    SCOPED_TRACE(std::string(o.name) + ", " + std::to_string(o.np) + " process(es)");
    for (const std::string& f : o.faults) ADD_FAILURE() << f << "\n" << o.run.output;
  }
}

}  // namespace

TEST(BadInputProgram, ParameterFileAndSideFiles) {
  const std::string good = good_parameters();
  auto with = [](std::string ormela, std::function<void(const fs::path&)> more = {}) {
    return [ormela, more](const fs::path& d) {
      put(d, "ORMELA.DAT", ormela);
      put(d, "grid.msh", good_mesh());
      if (more) more(d);
    };
  };
  const std::vector<Case> cases = {
      {"missing", [](const fs::path& d) { put(d, "grid.msh", good_mesh()); },
       "\"ORMELA.DAT\": cannot open the parameter file (missing)"},
      {"a directory", [](const fs::path& d) { fs::create_directory(d / "ORMELA.DAT"); },
       "\"ORMELA.DAT\": is a directory, not a parameter file"},
      {"a FIFO", [](const fs::path& d) { ::mkfifo((d / "ORMELA.DAT").c_str(), 0600); },
       "\"ORMELA.DAT\": is not a regular file (a FIFO, socket or device), not a parameter file"},
      {"letter for an integer", with(good_parameters({{30, "1 1 x 1 1"}})),
       "\"ORMELA.DAT\" line 30: spatialorder: expected an integer, found \"x\""},
      {"file ends early", with(good_parameters({{40, ormela_test::kEnd}})), "\"ORMELA.DAT\" line 40: heading line 40: missing"},
      {"passive scalars that overflow the sum", with(good_parameters({{11, "1 0 2147483647"}})),
       "\"ORMELA.DAT\" line 11: passivescalar: 2147483647 passive scalars exceed the 7 supported"},
      {"negative turbulence", with(good_parameters({{11, "-5 0 12"}})), "\"ORMELA.DAT\" line 11: turbulence: -5 is not 0"},
      {"negative final time", with(good_parameters({{48, "-0.5 2 60.0"}})),
       "\"ORMELA.DAT\" line 48: out_time: the final time must not be negative (found -0.5)"},
      {"negative step count", with(good_parameters({{48, "0.001 -2 60.0"}})),
       "\"ORMELA.DAT\" line 48: ntmax: the number of steps must not be negative (found -2)"},
      {"unknown output code", with(good_parameters({{51, "9 60 600 60 0"}})), "\"ORMELA.DAT\" line 51: tecplot: 9"},
      {"gamma 1", with(good_parameters({{24, "1.0 0.72 0.0 1.0"}})), "\"ORMELA.DAT\" line 24: gamma:"},
      {"control byte", with(good_parameters({{5, "3\x01 0 0"}})), "found \"3\\x01\""},
      {"three species", with(good_parameters({{8, "-1 0"}}), [](const fs::path& d) {
         put(d, "MULTISPECIES.DAT", "s\ns\n3\n1.4 4.4 1.4\n1 0 0\n1 1 1\n0 6e8 0\n");
       }), "\"MULTISPECIES.DAT\" line 3: nof_species: 3 is not the number of species"},
      {"WENO with a negative ees", with(good_parameters({{30, "3 1 3 1 1"}, {33, "1 -1 0 100.0"}})),
       "\"ORMELA.DAT\" line 33: ees: -1 is negative"},
      {"dual time stepping without a physical step", with(good_parameters({{36, "11 0.5 0.0 20 1.0e-6"}})),
       "\"ORMELA.DAT\" line 36: timestep: dual time stepping needs a positive time step (found 0)"},
      {"a negative MOOD tolerance",
       with(good, [](const fs::path& d) { put(d, "MOOD.DAT", "m\nm\n1\n-1e-4 1e-3\n2e-4 2e-3\n"); }),
       "\"MOOD.DAT\" line 4: mood_var1: a tolerance must be a finite number not below 0 (found -0.0001)"},
      {"empty MOOD.DAT", with(good, [](const fs::path& d) { put(d, "MOOD.DAT", ""); }),
       "\"MOOD.DAT\" line 1: heading line: missing"},
      {"MOOD.DAT a directory", with(good, [](const fs::path& d) { fs::create_directory(d / "MOOD.DAT"); }),
       "\"MOOD.DAT\": is a directory, not a MOOD settings file"},
      {"MOOD.DAT linked to a disk that is not there", with(good, [](const fs::path& d) {
         fs::create_symlink("/nonexistent-scratch/case/MOOD.DAT", d / "MOOD.DAT");
       }),
       "\"MOOD.DAT\": No such file or directory (a symbolic link to \"/nonexistent-scratch/case/MOOD.DAT\")", {1, 4}},
      {"MULTISPECIES.DAT linked to a disk that is not there", with(good, [](const fs::path& d) {
         fs::create_symlink("/nonexistent-scratch/case/MULTISPECIES.DAT", d / "MULTISPECIES.DAT");
       }),
       "\"MULTISPECIES.DAT\": No such file or directory (a symbolic link to "
       "\"/nonexistent-scratch/case/MULTISPECIES.DAT\")", {1, 4}},
      {"MOOD.DAT mode -1", with(good, [](const fs::path& d) { put(d, "MOOD.DAT", "m\nm\n-1\n1e-4 1e-3\n2e-4 2e-3\n"); }),
       "\"MOOD.DAT\" line 3: mood_mode: -1 is not a MOOD mode", {1, 4}},
      {"MOOD.DAT with a value missing from its line",
       with(good, [](const fs::path& d) { put(d, "MOOD.DAT", "m\nm\n1\n1e-4 1e-3\n2e-4\n"); }),
       "\"MOOD.DAT\" line 5: mood_var4: missing from this line (the file ends after line 5)", {1, 4}},
      {"an order whose stencils need more cells than the mesh has",
       [](const fs::path& d) {
         put(d, "ORMELA.DAT", good_parameters({{30, "3 1 4 1 1"}}));
         put(d, "grid.msh", outflow_mesh());
       },
       "cell 1: too few connected cells for a central stencil (12 of 40): spatialorder 4 (line 30 of \"ORMELA.DAT\") "
       "needs 40 connected cells around every cell, and the mesh has 12 cells", {1, 4}},
      {"negative reslimit", with(good_parameters({{36, "5 0.5 0.001 20 -1.0e-6"}})),
       "\"ORMELA.DAT\" line 36: reslimit: the residual tolerance must not be negative (found -1e-06)", {1, 4}},
      {"node-local folders with different parameter files",
       [good](const fs::path& d) {
         put(d, "ORMELA.DAT", good);
         put(d, "grid.msh", good_mesh());
         put(d / "other", "ORMELA.DAT", good_parameters({{48, "0.001 3 60.0"}}));
         put(d / "other", "grid.msh", good_mesh());
       },
       "\"ORMELA.DAT\": process 1 read a different file from process 0", {2}, true},
      {"node-local folders, a side file on one process only",
       [good](const fs::path& d) {
         put(d, "ORMELA.DAT", good);
         put(d, "grid.msh", good_mesh());
         put(d / "other", "ORMELA.DAT", good);
         put(d / "other", "MOOD.DAT", "m\nm\n1\n1e-4 1e-3\n2e-4 2e-3\n");
       },
       "\"MOOD.DAT\": process 1 finds the file where process 0 finds no file", {2}, true},
  };
  run_table(cases);
}

// WENO settings that leave the reconstruction without a meaning, in both dimensions (the 2-D
// runs on one and four processes).
TEST(BadInputProgram, WenoSettings) {
  std::vector<Case> cases;
  std::vector<std::string> names;
  names.reserve(32);
  for (const char* dims : {"3", "2"}) {
    const bool three = dims[0] == '3';
    auto with = [dims](std::map<int, std::string> lines) {
      lines.emplace(30, "3 1 3 1 1");
      lines.emplace(5, std::string(dims) + " 0 0");
      return [text = good_parameters(lines)](const fs::path& d) {
        put(d, "ORMELA.DAT", text);
        put(d, "grid.msh", good_mesh());
      };
    };
    const std::vector<Case> table = {
        {"central weight 0", with({{33, "1 0 0 0.0"}}),
         "\"ORMELA.DAT\" line 33: wenocentralweight: must be positive with WENO (found 0)"},
        {"CWENO central weight 1", with({{33, "1 5 0 1.0"}}),
         "\"ORMELA.DAT\" line 33: wenocentralweight: ees 5 (CWENO) needs a central weight above 1 (found 1)"},
        {"negative ees", with({{33, "1 -1 0 100.0"}}), "\"ORMELA.DAT\" line 33: ees: -1 is negative"},
        {"variables 4", with({{33, "4 0 0 100.0"}}),
         "\"ORMELA.DAT\" line 33: wenocnschar: 4 is not a variable code (1 conserved, 2 characteristic, 3 primitive)"},
        {"primitive variables of linear advection", with({{8, "3 0"}, {33, "3 0 0 100.0"}}),
         "\"ORMELA.DAT\" line 33: wenocnschar: 3 (primitive variables) has no meaning for linear advection"},
        {"characteristic variables of linear advection", with({{8, "3 0"}, {33, "2 0 0 100.0"}}),
         "\"ORMELA.DAT\" line 33: wenocnschar: 2 (characteristic variables) needs a single gas with 4 or 5 variables"},
        {"limiter 0", with({{30, "3 1 3 0 1"}}), "\"ORMELA.DAT\" line 30: limiter: 0 is not a MUSCL limiter code (1 to 9)"},
        {"limiter 10", with({{30, "3 1 3 10 1"}}), "\"ORMELA.DAT\" line 30: limiter: 10 is not a MUSCL limiter code (1 to 9)"},
        {"order 8", with({{30, "3 1 8 1 1"}}),
         three ? "\"ORMELA.DAT\" line 30: spatialorder: 8 is above 7, the highest order of the WENO indicators"
               : "\"ORMELA.DAT\" line 30: spatialorder: 8 is outside the orders of the 2-D bases (1 to 7)"},
    };
    for (const Case& c : table) {
      names.push_back(std::string(three ? "3-D " : "2-D ") + c.name);
      cases.push_back(c);
      cases.back().name = names.back().c_str();
      if (!three) cases.back().processes = {1, 4};
    }
    // CWENO at second order: refused in 3-D only (in 2-D its linear stencils are the cell's).
    if (three)
      cases.push_back({"3-D CWENO at second order", with({{30, "3 1 2 1 1"}, {33, "1 5 0 100.0"}}),
                       "\"ORMELA.DAT\" line 33: ees: 5 (CWENO) needs spatialorder 3 or more in 3-D (found 2)"});
  }
  run_table(cases);
}

TEST(BadInputProgram, MeshFile) {
  const std::string mesh = good_mesh();
  auto with = [](std::string text) {
    return [text](const fs::path& d) {
      put(d, "ORMELA.DAT", good_parameters());
      put(d, "grid.msh", text);
    };
  };
  const std::string nodes = "(10 (1 1 24 1 3)\n(\n";
  const std::vector<Case> cases = {
      {"missing", [](const fs::path& d) { put(d, "ORMELA.DAT", good_parameters()); },
       "grid.msh: cannot open for reading (no such file)"},
      {"a FIFO", [](const fs::path& d) {
         put(d, "ORMELA.DAT", good_parameters());
         ::mkfifo((d / "grid.msh").c_str(), 0600);
       }, "grid.msh: is not a regular file (a FIFO, socket or device), not a mesh file"},
      {"cut in the middle", with(mesh.substr(0, mesh.size() / 2)), "grid.msh: "},
      {"node count declared again, larger",
       with(replaced(mesh, "(12 (1 1 c 1 4))", "(10 (0 1 25 0 3))\n(10 (1 25 25 1 3)(\n9 9 9\n))\n(12 (1 1 c 1 4))")),
       "declares 37 nodes, but an earlier declaration gave 36"},
      {"corrupt face count", with(std::regex_replace(mesh, std::regex(R"(\(13 \(0 1 [0-9a-f]+ 0 0\)\))"), "(13 (0 1 7fffffff 0 0))")),
       "declares 2147483647 faces, more than a file of"},
      {"unsupported zone type",
       with(std::regex_replace(mesh, std::regex(R"(\(13 \(3 ([0-9a-f]+) ([0-9a-f]+) [0-9a-f]+ )"), "(13 (3 $1 $2 25 ",
                               std::regex_constants::format_first_only)),
       "zone type 25 is not supported"},
      {"coordinate not a number", with(replaced(mesh, nodes, nodes + "nan ")), "'nan' is not a finite number"},
      {"binary section", with(replaced(mesh, "(10 (1 1 24 1 3)", "(3010 (1 1 24 1 3)")), "binary sections are not supported"},
      {"a cell named by one face too many", with(std::regex_replace(mesh, std::regex(R"( c 0\n)"), " b 0\n",
                                                                    std::regex_constants::format_first_only)),
       "grid.msh: cell 11 is named by more faces than a hexahedron has"},
      {"a newer faulty mesh over good GRID files",
       [mesh, nodes](const fs::path& d) {
         good_grid_files(d);
         put(d, "grid.msh", replaced(mesh, nodes, nodes + "inf "));
         fs::last_write_time(d / "grid.msh", fs::last_write_time(d / "GRID.bnd") + std::chrono::seconds(5));
       },
       "'inf' is not a finite number"},
      {"flattened cells found after translation",
       with(std::regex_replace(mesh, std::regex(R"(\n0.33333333333333331 )"), "\n0 ")),
       "cell 1 of GRID.cel has zero volume (0.0000000000000000E+00) (the GRID files were translated from \"grid.msh\")"},
  };
  run_table(cases);
}

namespace {

// The preparation of a case: the good case as GRID files (with some lines of "ORMELA.DAT"
// replaced), then spoiled.
std::function<void(const fs::path&)> grid(std::function<void(const fs::path&)> spoil,
                                          std::map<int, std::string> more = {}) {
  return [spoil, more](const fs::path& d) {
    good_grid_files(d);
    if (!more.empty()) put(d, "ORMELA.DAT", good_parameters(more));
    spoil(d);
  };
}

}  // namespace

TEST(BadInputProgram, GridFilesAndLogs) {
  const std::vector<Case> cases = {
      {"GRID.vrt cut short", grid([](const fs::path& d) { edit_file(d / "GRID.vrt", [](std::string& b) { b.resize(b.size() - 40); }); }),
       "GRID.vrt"},
      {"GRID.cel cut inside a record", grid([](const fs::path& d) { edit_file(d / "GRID.cel", [](std::string& b) { b.resize(b.size() - 3); }); }),
       "GRID.cel"},
      {"GRID.bnd with an unknown boundary code", grid([](const fs::path& d) {
         std::vector<io::BoundaryRecord> recs;
         {
           io::BoundaryFileReader in((d / "GRID.bnd").string(), 3, io::Encoding::binary);
           io::BoundaryRecord r;
           while (in.read(r)) recs.push_back(r);
         }
         recs[0].bc_code = 9;
         io::BoundaryFileWriter out((d / "GRID.bnd").string(), 3, io::Encoding::binary);
         for (const auto& rec : recs) out.write(rec);
         out.close();
       }), "GRID.bnd: record 1: bc_code 9 is none of 1 to 6"},
      {"scaler that makes the coordinates overflow", grid([](const fs::path&) {}, {{39, "0 0 1e-320"}}),
       "\"ORMELA.DAT\": scaler: dividing coordinate"},
      {"timing log on a full disk", grid([](const fs::path& d) { fs::create_symlink("/dev/full", d / "fort.100"); }),
       "\"fort.100\": cannot write to the timing log (No space left on device)"},
      {"tangled pair split across processes", folded_row,
       "cells 8 and 9 of GRID.cel lie on the same side of their shared face", {2, 4}},
      {"run log on a full disk", grid([](const fs::path& d) { fs::create_symlink("/dev/full", d / "history.txt"); }),
       "\"history.txt\": cannot write to the run log (No space left on device)"},
      // Process 1's file of the first solution meets a full disk: the others' files of that
      // step must not stay either.
      {"a per-process Tecplot file on a full disk",
       grid([](const fs::path& d) { fs::create_symlink("/dev/full", d / "OUT_0_1.plt.tmp"); },
            {{51, "4 60.0 600.0 60.0 0"}}),
       "\"OUT_0_1.plt\": cannot write the Tecplot file (No space left on device)", {2, 4}, false, false,
       {"OUT_0_0.plt"}},
      {"a per-process VTK file on a full disk",
       grid([](const fs::path& d) { fs::create_symlink("/dev/full", d / "OUT_0_1.vtk.tmp"); },
            {{51, "3 60.0 600.0 60.0 0"}}),
       "\"OUT_0_1.vtk\": the output file could not be fully written (No space left on device)", {2, 4}, false,
       false, {"OUT_0_0.vtk"}},
  };
  run_table(cases);
}

namespace {

// A restart file of the good mesh's 12 cells: the header (step, time), then per cell the state
// of gas at rest with pressure 1 (energy 2.5), or `energy` in cell 5.
std::string restart_file(std::int32_t step, double time, double energy = 2.5) {
  std::string bytes(12 + 12 * 5 * 8, '\0');
  std::memcpy(&bytes[0], &step, 4);
  std::memcpy(&bytes[4], &time, 8);
  for (int c = 0; c < 12; ++c) {
    const double state[5] = {1.0, 0.0, 0.0, 0.0, c == 4 ? energy : 2.5};
    std::memcpy(&bytes[12 + c * 40], state, 40);
  }
  return bytes;
}

// The averages file of the 12 cells (11 values each) behind the header of its checkpoint.
std::string averages_file(std::int32_t step, double time) {
  std::string bytes(12 + 12 * 11 * 8, '\0');
  std::memcpy(&bytes[0], &step, 4);
  std::memcpy(&bytes[4], &time, 8);
  return bytes;
}

// Holds the lock of folder d as a run working there would, with its process id and host, until
// the test program ends (the descriptor is closed on exec: no child inherits the lock).
void hold_lock(const fs::path& d) {
  const int fd = ::open((d / "ORMELA.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
  const std::string holder = "pid 4242 host elsewhere\n";
  ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));
}

}  // namespace

TEST(BadInputProgram, RestartFilesAndRunFolder) {
  const std::map<int, std::string> averaging = {{54, "1"}};
  const std::vector<Case> cases = {
      {"a restart state with a negative pressure",
       grid([](const fs::path& d) { put(d, "RESTART.dat", restart_file(1, 0.0, -1.0)); }),
       "cell 5 of GRID.cel has density 1 and pressure -0.39999999999999991 as read from \"RESTART.dat\" (step 1, time "
       "0): the state is not physical"},
      {"a restart file of zeros (a crash or a full disk)",
       grid([](const fs::path& d) { put(d, "RESTART.dat", std::string(12 + 12 * 40, '\0')); }),
       "\"RESTART.dat\": its header holds step 0 and only zeros, which no checkpoint has"},
      {"a restart file with a negative step", grid([](const fs::path& d) { put(d, "RESTART.dat", restart_file(-3, 0.5)); }),
       "\"RESTART.dat\": header holds step -3"},
      {"a restart file linked to a disk that is not there", grid([](const fs::path& d) {
         fs::create_symlink("/nonexistent-scratch/case/RESTART.dat", d / "RESTART.dat");
       }),
       "\"RESTART.dat\": No such file or directory (a symbolic link to \"/nonexistent-scratch/case/RESTART.dat\"); remove "
       "it to start from the initial state"},
      {"a restart file that links to itself",
       grid([](const fs::path& d) { fs::create_symlink("RESTART.dat", d / "RESTART.dat"); }),
       "\"RESTART.dat\": Too many levels of symbolic links"},
      {"a restart folder", grid([](const fs::path& d) { fs::create_directory(d / "RESTART.dat"); }),
       "\"RESTART.dat\": is a directory, not a restart file"},
      {"a checkpoint older than the mesh translated in this run",
       [](const fs::path& d) {
         put(d, "ORMELA.DAT", good_parameters());
         put(d, "grid.msh", good_mesh());
         put(d, "RESTART.dat", restart_file(4, 0.5));
       },
       "is older than \"GRID.cel\", translated anew from \"grid.msh\" in this run"},
      {"a checkpoint older than a changed mesh translated in this run",
       [](const fs::path& d) {
         good_grid_files(d);
         put(d, "RESTART.dat", restart_file(4, 0.5));
         // Another mesh of as many cells, newer than the GRID files.
         put(d, "grid.msh", replaced(good_mesh(), "\n0.33333333333333331 ", "\n0.33 "));
         fs::last_write_time(d / "grid.msh", fs::last_write_time(d / "GRID.bnd") + std::chrono::seconds(5));
       },
       ") into another mesh than before: the checkpoint may not be of this mesh; remove \"RESTART.dat\"", {1, 2, 4},
       false, true},
      {"averages of another step than the checkpoint", grid([](const fs::path& d) {
         put(d, "RESTART.dat", restart_file(4, 0.5));
         put(d, "RESTARTav.dat", averages_file(3, 0.375));
       }, averaging),
       "\"RESTARTav.dat\" holds step 3 time 3.7500000000000000E-01 but \"RESTART.dat\" step 4 time "
       "5.0000000000000000E-01: the two files belong to different checkpoints"},
      {"averages linked to a disk that is not there", grid([](const fs::path& d) {
         put(d, "RESTART.dat", restart_file(4, 0.5));
         fs::create_symlink("/nonexistent-scratch/case/RESTARTav.dat", d / "RESTARTav.dat");
       }, averaging),
       "\"RESTARTav.dat\": No such file or directory"},
      {"a lock file that is a directory", grid([](const fs::path& d) { fs::create_directory(d / "ORMELA.lock"); }),
       "\"ORMELA.lock\": is a directory, not the run's lock file; remove it", {1, 4}},
      {"a lock file linked to a disk that is not there", grid([](const fs::path& d) {
         fs::create_symlink("/nonexistent-scratch/case/ORMELA.lock", d / "ORMELA.lock");
       }),
       "\"ORMELA.lock\": No such file or directory (a symbolic link to \"/nonexistent-scratch/case/ORMELA.lock\"), "
       "not the run's lock file; remove it", {1, 4}},
      {"a folder in which another run works", grid([](const fs::path& d) { hold_lock(d); }),
       "\": another ORMELA run works in this folder (process 4242 on host elsewhere, which holds \"ORMELA.lock\")"},
  };
  run_table(cases);
}
