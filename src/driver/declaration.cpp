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
}  // namespace declaration
