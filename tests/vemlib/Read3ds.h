// Reads a 3DS file back with lib3ds's own reader, for checking what was written.
#pragma once

#include <lib3ds/file.h>
#include <lib3ds/mesh.h>

#include <array>
#include <string>
#include <vector>

struct Read3dsObject {
  std::string name;
  std::vector<std::array<float, 3>> points;
  std::vector<std::array<unsigned, 3>> faces;
  std::vector<unsigned> smoothing;  // each face's smoothing groups
};

struct Read3dsResult {
  bool loaded = false;
  std::vector<Read3dsObject> objects;
  std::size_t TotalPoints() const {
    std::size_t n = 0;
    for (const auto& o : objects) n += o.points.size();
    return n;
  }
  std::size_t TotalFaces() const {
    std::size_t n = 0;
    for (const auto& o : objects) n += o.faces.size();
    return n;
  }
};

// Objects come in the reader's order, which is that of their names.
inline Read3dsResult Read3ds(const std::string& path) {
  Read3dsResult r;
  Lib3dsFile* f = lib3ds_file_load(path.c_str());
  if (!f) return r;
  r.loaded = true;
  for (Lib3dsMesh* m = f->meshes; m; m = m->next) {
    Read3dsObject o;
    o.name = m->name;
    for (Lib3dsDword i = 0; i < m->points; ++i)
      o.points.push_back({m->pointL[i].pos[0], m->pointL[i].pos[1], m->pointL[i].pos[2]});
    for (Lib3dsDword i = 0; i < m->faces; ++i) {
      o.faces.push_back({m->faceL[i].points[0], m->faceL[i].points[1], m->faceL[i].points[2]});
      o.smoothing.push_back(m->faceL[i].smoothing);
    }
    r.objects.push_back(std::move(o));
  }
  lib3ds_file_free(f);
  return r;
}
