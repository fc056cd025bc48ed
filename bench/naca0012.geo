// NACA 0012 (closed trailing edge) in a circular far field of 40 chords, one layer of prisms:
// the aerofoil case of the unlimited linear scheme's known limit (README, "What the program does
// not do"). 128 points on the aerofoil (cosine spacing, 64 intervals a side, each interval one
// mesh edge), Frontal-Delaunay triangles, swept one layer in z; 2,952 prisms. Made by the
// README's Gmsh route:
//   gmsh -3 -format msh22 naca0012.geo -o naca.msh && gmshToFoam naca.msh
//   foamDictionary constant/polyMesh/boundary -entry entry0/aerofoil/type -set wall
//   foamDictionary constant/polyMesh/boundary -entry entry0/sides/type -set symmetry
//   foamMeshToFluent
// then the far field's zone (the "(39" line naming "farfield", zone b) set to type 9:
//   sed -i 's/^(13 (b \([0-9a-f]* [0-9a-f]*\) 4 0)/(13 (b \1 9 0)/' fluentInterface/<folder>.msh
n = 64;
R = 40;
lfar = 5;
For k In {0:n}
  x = 0.5 * (1 - Cos(Pi * k / n));
  t = 0.6 * (0.2969 * Sqrt(x) - 0.1260 * x - 0.3516 * x^2 + 0.2843 * x^3 - 0.1036 * x^4);
  Point(1 + k) = {x, t, 0};                        // upper side, leading edge (1) to trailing edge (n+1)
  If (k > 0 && k < n)
    Point(1000 + k) = {x, -t, 0};                  // lower side
  EndIf
EndFor
For k In {1:n}
  Line(k) = {k, k + 1};                            // upper side
EndFor
For k In {1:n}
  a = (k == 1) ? 1 : 1000 + k - 1;
  b = (k == n) ? n + 1 : 1000 + k;
  Line(100 + k) = {a, b};                          // lower side
EndFor
Transfinite Curve {1:n, 101:100 + n} = 2;
Point(5000) = {0.5, 0, 0, lfar};
Point(5001) = {0.5 + R, 0, 0, lfar};
Point(5002) = {0.5, R, 0, lfar};
Point(5003) = {0.5 - R, 0, 0, lfar};
Point(5004) = {0.5, -R, 0, lfar};
Circle(201) = {5001, 5000, 5002};
Circle(202) = {5002, 5000, 5003};
Circle(203) = {5003, 5000, 5004};
Circle(204) = {5004, 5000, 5001};
Curve Loop(1) = {201, 202, 203, 204};
Curve Loop(2) = {1:n, -(100 + n):-101};
Plane Surface(1) = {1, 2};
Mesh.Algorithm = 6;                                // Frontal-Delaunay
Mesh.MeshSizeExtendFromBoundary = 1;
out[] = Extrude {0, 0, 0.1} { Surface{1}; Layers{1}; Recombine; };
// out[0] the top face, out[1] the volume, out[2..5] swept from the far-field arcs, then the aerofoil
Physical Surface("farfield") = {out[2], out[3], out[4], out[5]};
aero[] = {};
For k In {6:#out[]-1}
  aero[] += out[k];
EndFor
Physical Surface("aerofoil") = {aero[]};
Physical Surface("sides") = {1, out[0]};
Physical Volume("fluid") = {out[1]};
