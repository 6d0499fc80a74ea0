// What prcinfo finds in a PRC file: the assembly tree as the plug-in's walk visits
// it through the 3D library, and every tessellation of the file in file order.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prcinfo {

// The 3D library, loaded from beside the executable, version-checked and initialised
// exactly as the plug-in does it; terminated and unloaded again at the end.
class LibrarySession {
 public:
  LibrarySession();
  ~LibrarySession();
  LibrarySession(const LibrarySession&) = delete;
  LibrarySession& operator=(const LibrarySession&) = delete;
  bool Ready() const { return ready_; }
  const std::string& Error() const { return error_; }

 private:
  void* module_ = nullptr;
  bool ready_ = false;
  std::string error_;
};

struct WalkOutcome {
  bool ok = false;
  std::string message;  // on failure: the Last-error message
  uint64_t meshes = 0;  // appended (before the failure, on failure)
  uint64_t vertices = 0;
  uint64_t triangles = 0;
};

struct TessellationEntry {
  uint32_t file_structure = 0;
  uint32_t index = 0;
  uint32_t type = 0;
  bool convertible = false;
  uint64_t vertices = 0;
  uint64_t triangles = 0;
  uint64_t normals = 0;  // normals of a compressed tessellation: stored ones that came out, or recalculated
  bool normals_recalculated = false;  // the file asks for them to be worked out from the triangles
  bool normals_left_out = false;  // the file stores normals, but they do not come out even on the triangles decoded
  double origin_miss = 0;  // decoded points against the stored origin, a share of their size (a3dlib::OriginMiss)
  double flat_face_miss = 0;  // points of planar faces off their face's plane, likewise (a3dlib::CheckFlatFaces)
  double against_normals = 0;  // share of its triangles facing against their stored normals (a3dlib::AgainstStoredNormals)
  std::string problem;  // why it is not convertible, for 172/173
};

struct Inspection {
  bool loaded = false;  // the library loaded the model file
  int load_status = 0;
  std::vector<std::string> tree;  // indented lines, the walk's order
  WalkOutcome walk;
  bool listed = false;  // the tessellation list could be read
  std::string list_error;
  std::vector<TessellationEntry> tessellations;
};

// Loads the file through the library (which must be ready) and walks it twice: once
// to describe every entity the walk visits, once with the plug-in's own walk for the
// outcome. Returns whether the library loaded the file.
bool InspectThroughLibrary(const std::string& path, Inspection& out);

// Lists the tessellations of every file structure, in file order, through the reader.
bool ListTessellations(const std::string& path, Inspection& out);

std::string ToText(const Inspection& in);
std::string ToJson(const Inspection& in);

}  // namespace prcinfo
