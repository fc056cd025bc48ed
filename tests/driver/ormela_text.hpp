#pragma once
// Builds "ORMELA.DAT" texts for tests: a valid 67-line file (3-D Euler, MUSCL with limiter 1,
// three-stage scheme) with some lines replaced. A replacement may hold several lines
// ("3 0\n1") or be kDrop, which removes the line; kEnd ends the file before that line.
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace ormela_test {

inline const std::string kDrop = "<drop>";
inline const std::string kEnd = "<end>";

inline std::string ormela_text(const std::map<int, std::string>& replace = {},
                               const std::vector<std::string>& probes = {}) {
  std::map<int, std::string> line = {
      {5, "3 0 0"},                      // dimensiona statistics code_profile
      {8, "2 101"},                      // governingequations initcond
      {11, "0 0 0"},                     // turbulence icoupleturb passivescalar
      {18, "1.0 0.5 0.0 0.0 1.0"},       // rres ufreestream vvel wvel pres
      {21, "0.0 1.0 0.0 0.0"},           // aoa vectorx vectory vectorz
      {24, "1.4 0.72 0.0 1.0"},          // gamma prandtl reynolds charlength
      {30, "2 1 2 1 1"},                 // spatiladiscret iriemann spatialorder limiter poly
      {33, "1 0 0 100.0"},               // wenocnschar ees wenoz wenocentralweight
      {36, "3 0.5 0.001 20 1.0e-6"},     // temporder cfl timestep upperlimit reslimit
      {39, "0 0 1.0"},                   // iboundary boundtype scaler
      {42, "0 0"},                       // greengo lmach
      {48, "1.0 2 3600.0"},              // out_time ntmax wallc: two steps
      {51, "2 60.0 600.0 60.0 0"},       // tecplot ievery ievery2 ieveryav stencil_io
      {54, "0"},                         // averaging
      {57, "0 1 0"},                     // outsurf iforce (unused)
      {60, "0 1 0 0"},                   // (unused) ires_unsteady lamps prev_turbmodel
      {66, std::to_string(probes.size())},  // nprobes
  };
  std::ostringstream out;
  for (int i = 1; i <= 67; ++i) {
    auto r = replace.find(i);
    std::string text;
    if (r != replace.end()) {
      if (r->second == kEnd) return out.str();
      if (r->second == kDrop) continue;
      text = r->second;
    } else if (auto d = line.find(i); d != line.end()) {
      text = d->second;
    } else {
      text = "heading " + std::to_string(i);
    }
    out << text << "\n";
  }
  for (const auto& p : probes) out << p << "\n";
  return out.str();
}

}  // namespace ormela_test
