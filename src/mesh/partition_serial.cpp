// Serial partitioners on process 0: METIS mesh partitioning (`emetis` 1 to 4) and the
// stand-alone `mpmetis` program (`emetis` 5). Kept apart from the ParMETIS interface, whose
// header also defines METIS_OK.
#include <metis.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>

#include "shapes/shapes.hpp"
#include "driver/declaration.hpp"
#include "driver/fatal.hpp"
#include "driver/runlog.hpp"
#include "mesh/grid_files.hpp"
#include "mesh/partition.hpp"

namespace partition {

// Returns one part number per cell from the dual graph, in which two cells are neighbours when
// they share at least ncommon nodes. Either weight pointer may be null; METIS then gets a null
// pointer too and treats those weights as equal.
std::vector<int> metis_mesh_dual(int nn, const std::vector<int>& eptr, const std::vector<int>& eind,
                                 int nparts, int ncommon, const std::vector<int>* vwgt,
                                 const std::vector<int>* vsize) {
  // eptr has one entry more than there are cells, so it must hold at least its leading 0, even for
  // a mesh without cells.
  idx_t ne = static_cast<idx_t>(eptr.size()) - 1;
  std::vector<idx_t> epart(ne, 0), npart(nn, 0);
  // One part or no cells needs no graph: the zeros already in epart are the answer and METIS is
  // not called.
  if (nparts <= 1 || ne == 0) return std::vector<int>(epart.begin(), epart.end());
  idx_t nnodes = nn, nc = ncommon, np = nparts, objval = 0;
  idx_t options[METIS_NOPTIONS];
  METIS_SetDefaultOptions(options);
  // METIS takes writable arrays of idx_t, whose width depends on how the library was built, so the
  // int lists are copied instead of cast.
  std::vector<idx_t> ep(eptr.begin(), eptr.end()), ei(eind.begin(), eind.end());
  // Equal target shares that add up to 1: four parts get 0.25 each.
  std::vector<real_t> tpwgts(nparts, static_cast<real_t>(1.0 / nparts));
  std::vector<idx_t> w, s;
  if (vwgt) w.assign(vwgt->begin(), vwgt->end());
  if (vsize) s.assign(vsize->begin(), vsize->end());
  const int status = METIS_PartMeshDual(&ne, &nnodes, ep.data(), ei.data(), vwgt ? w.data() : nullptr,
                                        vsize ? s.data() : nullptr, &nc, &np, tpwgts.data(), options, &objval,
                                        epart.data(), npart.data());
  if (status != METIS_OK) library::fatal("partitioner: METIS_PartMeshDual failed with status " + std::to_string(status));
  return std::vector<int>(epart.begin(), epart.end());
}

namespace {

// Every record of "GRID.cel" (0-based node numbers), checked: node numbers in range and a shape.
std::vector<io::CellRecord> read_all_cells(int imaxe, int imaxn, int dims) {
  // Sized beforehand so that each record is read straight into its place; a negative cell count
  // gives an empty list.
  std::vector<io::CellRecord> cells(std::max(imaxe, 0));
  io::CellFileReader reader("GRID.cel", dims, io::grid_encoding());
  const int width = dims == 3 ? 8 : 4;
  for (int i = 0; i < imaxe; ++i) {
    if (!reader.read(cells[i]))
      library::fatal("GRID.cel: file ends after record " + std::to_string(i) + ", but the mesh has " +
                     std::to_string(imaxe) + " cells");
    for (int k = 0; k < width; ++k)
      if (cells[i].nodes[k] < 0 || cells[i].nodes[k] >= imaxn)
        library::fatal("GRID.cel: record " + std::to_string(i + 1) + ": node number " +
                       std::to_string(cells[i].nodes[k] + 1) + " outside 1.." + std::to_string(imaxn));
    // Callers classify the records again without testing for shape 0, so this check has to cover
    // every record.
    if (library::classify_shape(std::span<const int>(cells[i].nodes.data(), width), dims) == 0)
      library::fatal("GRID.cel: record " + std::to_string(i + 1) + ": the node numbers fit no cell shape");
  }
  return cells;
}

// Largest part total over the mean.
double imbalance(const std::vector<int>& part, const std::vector<int>& weight, int nparts) {
  // Parts 0, 0, 0, 1 with unit weights and two parts give totals 3 and 1, a mean of 2 and an
  // imbalance of 1.5. Every part number has to lie in 0..nparts - 1, as it indexes the totals
  // unchecked.
  std::vector<double> total(nparts, 0.0);
  double all = 0;
  for (std::size_t i = 0; i < part.size(); ++i) {
    total[part[i]] += weight[i];
    all += weight[i];
  }
  // With no cells or only zero weights the mean is 0; such a partition counts as balanced, which
  // avoids 0 / 0.
  if (all == 0) return 1.0;
  return *std::max_element(total.begin(), total.end()) / (all / nparts);
}

// Faces of a shape (the element weight and size of partitioner 2).
int faces_of(int shape) { return library::shape_info(shape).n_faces; }

// Partitioners 1 to 4: kind 1 dual graph, repeats removed, unit weights; 2 the same with
// weights by shape; 3 dual graph on every node number of the record; 4 nodal graph.
void metis_partitioner(int kind, int imaxe, int imaxn, std::vector<int>& xmpie) {
  const int dims = declaration::settings.cases.dimensiona == 3 ? 3 : 2;
  const int width = dims == 3 ? 8 : 4;
  // One part per process, because the part number of a cell is later compared with the process
  // rank to find its owner.
  const int nparts = std::max(mpiinfo::isize, 1);
  const auto cells = read_all_cells(imaxe, imaxn, dims);
  std::vector<int> eptr(1, 0), eind, vwgt(imaxe, 1), vsize(imaxe, 1);
  eind.reserve(static_cast<std::size_t>(imaxe) * width);
  const bool weno = declaration::settings.spatial.spatiladiscret == 3;
  for (int i = 0; i < imaxe; ++i) {
    const std::span<const int> r(cells[i].nodes.data(), width);
    const int shape = library::classify_shape(r, dims);
    if (kind == 3) {
      // The whole record goes in, so a node number it repeats is repeated in eind as well and each
      // cell takes exactly width entries.
      eind.insert(eind.end(), r.begin(), r.end());
    } else {
      int v[8];
      const int nv = library::record_vertices(shape, r, std::span<int, 8>(v, 8));
      eind.insert(eind.end(), v, v + nv);
    }
    eptr.push_back(static_cast<int>(eind.size()));
    if (kind == 2) {
      // A hexahedron weighs 6 and a tetrahedron 4, or 7 and 5 when spatiladiscret is 3. The size
      // in vsize, which METIS uses for communication volume, stays at the plain face count.
      vwgt[i] = faces_of(shape) + (weno ? 1 : 0);
      vsize[i] = faces_of(shape);
    }
  }
  std::vector<int> epart(imaxe, 0);
  if (kind == 4) {
    // The same shortcut as in metis_mesh_dual: with one part or no cells epart keeps its zeros.
    if (nparts > 1 && imaxe > 0) {
      idx_t ne = imaxe, nn = imaxn, np = nparts, objval = 0;
      idx_t options[METIS_NOPTIONS];
      METIS_SetDefaultOptions(options);
      std::vector<idx_t> ep(eptr.begin(), eptr.end()), ei(eind.begin(), eind.end()), w(vwgt.begin(), vwgt.end()),
          sz(vsize.begin(), vsize.end()), part(imaxe), npart(std::max(imaxn, 1));
      std::vector<real_t> tpwgts(nparts, static_cast<real_t>(1.0 / nparts));
      // Divides the graph of the nodes and derives the cells' parts from it, hence no count of
      // common nodes is passed. The node parts in npart are not used further.
      const int status = METIS_PartMeshNodal(&ne, &nn, ep.data(), ei.data(), w.data(), sz.data(), &np, tpwgts.data(),
                                             options, &objval, part.data(), npart.data());
      if (status != METIS_OK)
        library::fatal("partitioner: METIS_PartMeshNodal failed with status " + std::to_string(status));
      epart.assign(part.begin(), part.end());
    }
  } else {
    // With ncommon 1 a single shared node already makes two cells neighbours, not just a shared
    // face.
    epart = metis_mesh_dual(imaxn, eptr, eind, nparts, 1, &vwgt, &vsize);
  }
  // Has to come before the imbalance lines, which use the part numbers as array indices.
  for (int i = 0; i < imaxe; ++i)
    if (epart[i] < 0 || epart[i] >= nparts)
      library::fatal("partitioner: cell " + std::to_string(i + 1) + " was given part " + std::to_string(epart[i]) +
                     ", outside 0.." + std::to_string(nparts - 1));
  xmpie = epart;
  const std::vector<int> ones(imaxe, 1);
  library::history_line(library::FreeLine() << "load imbalance of partioner" << imbalance(epart, ones, nparts));
  if (kind == 2 || kind == 4)
    library::history_line(library::FreeLine() << "load imbalance of partioner based on element weights"
                                              << imbalance(epart, vwgt, nparts));
}

}  // namespace

// Partitioners 1 to 4 differ only in the kind they pass on; the unnamed first and last arguments
// have no effect.
void partitioner1(int, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>&) {
  metis_partitioner(1, imaxe, imaxn, xmpie);
}
void partitioner2(int, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>&) {
  metis_partitioner(2, imaxe, imaxn, xmpie);
}
void partitioner3(int, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>&) {
  metis_partitioner(3, imaxe, imaxn, xmpie);
}
void partitioner4(int, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>&) {
  metis_partitioner(4, imaxe, imaxn, xmpie);
}

// Partitioner 5: the mesh file "GRID" for METIS's `mpmetis` program, which is run directly (no
// shell) from the PATH; its element partition "GRID.epart.<parts>" is read back, and exactly
// the files made here ("GRID" and mpmetis's two partition files) are removed again.
void partitioner5(int, int imaxe, int imaxn, std::vector<int>& xmpie, const std::vector<int>&) {
  namespace fs = std::filesystem;
  const int dims = declaration::settings.cases.dimensiona == 3 ? 3 : 2;
  const int nparts = std::max(mpiinfo::isize, 1);
  const auto cells = read_all_cells(imaxe, imaxn, dims);
  // Gives the vector its full length now, since the read-back below assigns by index; the zeros
  // are also the result for a single part.
  xmpie.assign(std::max(imaxe, 0), 0);
  if (nparts == 1) return;  // one part: every cell on process 0, nothing to run
  const std::string mesh = "GRID", parts = std::to_string(nparts);
  const std::string epart = mesh + ".epart." + parts, npart = mesh + ".npart." + parts;
  // Checked before anything is written, because clean() deletes these three names: a file that was
  // already there would otherwise be lost.
  for (const std::string& f : {mesh, epart, npart})
    if (fs::exists(f)) library::fatal(f + ": already exists; partitioner 5 would overwrite it");
  {
    // The enclosing block closes the stream before mpmetis is started, so the program finds a
    // complete file.
    std::ofstream out(mesh);
    if (!out) library::fatal(mesh + ": cannot create the mesh file for mpmetis");
    out << ' ' << imaxe << '\n';
    char field[16];
    for (const auto& c : cells) {
      int count = 8;
      // A two-dimensional record whose last two nodes agree is a triangle and gets three columns:
      // 5 6 7 7 is written as 5 6 7. In three dimensions all eight numbers are written, repeats
      // included.
      if (dims == 2) count = c.nodes[2] == c.nodes[3] ? 3 : 4;
      for (int k = 0; k < count; ++k) {
        // Back to numbers from 1, right-aligned in ten columns: the 0-based node 41 becomes eight
        // blanks and 42. The range check in read_all_cells keeps the number positive, so it fits
        // the buffer.
        std::snprintf(field, sizeof field, "%10d", c.nodes[k] + 1);
        out << field;
      }
      out << '\n';
    }
    // Writes are buffered, so a full disk may show only at the flush; it is tested while the run
    // can still stop before mpmetis starts.
    if (!out.flush()) library::fatal(mesh + ": write error");
  }
  std::printf("%s\n", fs::current_path().c_str());
  std::fflush(stdout);
  // Uses the error_code form of remove, which does not throw for a file that is absent, so it can
  // be called before mpmetis has written anything.
  const auto clean = [&] {
    std::error_code ec;
    for (const std::string& f : {mesh, epart, npart}) fs::remove(f, ec);
  };
  const pid_t pid = fork();
  if (pid < 0) {
    clean();
    library::fatal(std::string("partitioner 5: cannot start mpmetis: ") + std::strerror(errno));
  }
  if (pid == 0) {
    char prog[] = "mpmetis";
    // execvp wants writable, null-terminated strings, hence the copies with an added terminator.
    // For four parts the command is mpmetis GRID 4.
    std::vector<char> a1(mesh.begin(), mesh.end()), a2(parts.begin(), parts.end());
    a1.push_back('\0');
    a2.push_back('\0');
    char* argv[] = {prog, a1.data(), a2.data(), nullptr};
    execvp(prog, argv);
    // Reached only when execvp fails. _exit, unlike exit, leaves the parent's exit handlers and
    // copied output buffers alone in the child; 127 is the status the parent tests for below.
    _exit(127);  // not found or not executable
  }
  int status = 0;
  // A signal can interrupt the wait; only that case is retried.
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    clean();
    library::fatal("partitioner 5: mpmetis " + mesh + " " + parts + " failed (exit status " +
                   std::to_string(WIFEXITED(status) ? WEXITSTATUS(status) : -1) +
                   (WIFEXITED(status) && WEXITSTATUS(status) == 127 ? ", mpmetis not found on PATH" : "") + ")");
  }
  std::ifstream in(epart);
  for (int i = 0; i < imaxe; ++i) {
    long long p = -1;
    // Read as long long and checked before it is narrowed to int. The file holds one part per cell
    // in the order the cells were written, so entry i belongs to cell i.
    if (!(in >> p) || p < 0 || p >= nparts) {
      clean();
      library::fatal(epart + ": line " + std::to_string(i + 1) + ": part " + (in ? std::to_string(p) : "missing") +
                     " outside 0.." + std::to_string(nparts - 1));
    }
    xmpie[i] = static_cast<int>(p);
  }
  in.close();
  clean();
}

}  // namespace partition
