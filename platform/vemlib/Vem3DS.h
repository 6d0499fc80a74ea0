// VemLib80: writes a list of meshes to a 3D Studio (.3ds) file.
#pragma once

#include "MeshList.h"
#include "mfc.h"

#if defined(_WIN32)
#if defined(VEMLIB_BUILD)
#define VEMLIB_API __declspec(dllexport)
#else
#define VEMLIB_API __declspec(dllimport)
#endif
#else
#define VEMLIB_API __attribute__((visibility("default")))
#endif

class VEMLIB_API Vem3DS {
 public:
  // Writes every mesh of the list as a named object of a new 3DS file at
  // `path`, replacing the file only once the new one is complete. Returns
  // non-zero on success; 0 when nothing was written, with the reason left for
  // GetError. The list is neither kept nor changed.
  //
  // A mesh too large for one 3DS object (over 65,535 vertices or triangles)
  // becomes several objects that together hold all of its faces and
  // vertices; a vertex shared by two of them appears in both.
  static int MeshTo3DS(const MeshList& meshes, CString path);

  // The reason for the last failure of MeshTo3DS.
  static CString GetError();
};
