#include "driver/declaration.hpp"

namespace mpiinfo {
int n = 0;
int isize = 1;
int provided = 0;
}  // namespace mpiinfo

namespace declaration {
Settings settings;
int imaxe = 0, imaxn = 0, imaxb = 0;
std::vector<int> xmpie;
std::vector<int> xmpil;
int xmpielrank = 0;
double xmin = 0, ymin = 0, zmin = 0, xmax = 0, ymax = 0, zmax = 0;
double xper = 0, yper = 0, zper = 0;
std::vector<int> ieshape;
std::vector<ElementRecord> ielem;
FaceSlotTable face_slots;
double cpux1 = 0, cpux2 = 0, cpux3 = 0;
std::string statfile;
SolutionArray u_c;
SolutionArray u_ct;
ExactSolutionArray u_e;
ResidualArray rhs;
ResidualArray rhst;
RealArray<2> impdu;
RealArray<3> impdiag;
RealArray<4> impoff;
RealArray<2> impdiagt;
RealArray<3> impofft;
RealArray<2> sht;
RealArray<1> impdiag_mf;
RealArray<2> impoff_mf;
int allnodesgloball = 0;
std::vector<node_ne> inoder;
NodeCellLists inoder2;
std::vector<BoundaryFaceRecord> ibound;
int n_boundaries = 0, totwalls = 0, totiw = 0;
std::vector<int> ibound_t, ibound_t2;
int kmaxn = 0;
std::vector<node_ne> inoder4;
std::vector<std::array<int, 8>> el_connect;
std::vector<int> xgo;
std::vector<int> xmpiall, offset, xmpi_re;
std::vector<int> xmpiwall, woffset, xmpi_wre;
std::vector<int> cand;
int cand_rows = 0, cand_faces = 0;
std::vector<int> cand2s, cand2r, cand2rt;
std::vector<double> xand2s, xand2r, xand2rt;
std::vector<int> glneigh;
std::vector<double> centerr;
int ilx = 0, idegfree = 0, numneighbours = 0, imaxdegfree = 0, iselem = 0, iselemt = 0;
int iorder2 = 0, idegfree2 = 0, numneighbours2 = 0;
int qp_hexa = 0, qp_tetra = 0, qp_pyra = 0, qp_prism = 0;
int qp_quad = 0, qp_triangle = 0, qp_line = 0;
int qp_quad_n = 0, qp_triangle_n = 0, qp_line_n = 0;
int numberofpoints = 0, numberofpoints2 = 0;
double totalvolume = 0;
double t = 0, dt = 0;
int it = 0, iscoun = 1;
int restart = 0;
double res_time = 0;

}  // namespace declaration
