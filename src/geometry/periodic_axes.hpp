#pragma once
// The periodic axes of the mesh: the coordinate directions whose minimum and maximum planes
// carry paired periodic faces. Every nearest periodic image of the stencils and of the face
// distances shifts along these axes only, by their period (the mesh's extent along the axis).

namespace transform {

// Sets declaration::axis_period: xper, yper, zper on the axes that carry a periodic boundary
// face of some process, 0 on the others (every axis 0 unless iperiodicity is 1). Collective.
void find_periodic_axes();

}  // namespace transform
