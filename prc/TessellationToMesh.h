// Turning the 3D tessellation of one representation item into a mesh of
// vertex positions and triangles, appended to the Mesh list.
#pragma once

#include "A3DInterface.h"
#include "MeshList.h"

// Appends one mesh made from the tessellation and returns 1, or returns 0 with
// the Last-error message set and nothing appended. `tessellation` may be null;
// the library's answers for it decide the outcome.
int TessellationToMesh(const A3DTessBase* tessellation, MeshList& meshes);
