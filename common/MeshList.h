// The Mesh list: the meshes of one export, in the order they were found.
#pragma once

#include "opennurbs.h"

typedef ON_ClassArray<ON_Mesh> MeshList;
