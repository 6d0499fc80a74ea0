// The mesh writer. Each mesh becomes one or more named objects of a 3DS file;
// lib3ds writes the objects and the chunk headers around them, one object at
// a time, so the memory used stays that of one object however large the list.
#include "Vem3DS.h"
#include "Smoothing.h"
#include "file_replacement.h"

#include <unistd.h>

#include <lib3ds/chunk.h>
#include <lib3ds/io.h>
#include <lib3ds/matrix.h>
#include <lib3ds/mesh.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

// One 3DS object counts its points and faces, and numbers its points, in 16 bits.
constexpr uint32_t kMaxObjectItems = 65535;
// Object names are at most ten characters: "Obj" and seven digits.
constexpr uint32_t kMaxObjects = 9999999;
// Chunk lengths are 32-bit.
constexpr long long kMaxFileSize = 0xFFFFFFFFLL;

std::string g_error;

// The file being written, seen by lib3ds through its I/O callbacks. lib3ds
// writes a word or a float at a time and, at the end of every chunk, seeks
// back to fill in the chunk's length: the bytes are gathered in a window of
// the file held in memory, where such a seek back mostly lands, and the
// window is written out at its own offset when the writing moves outside it.
// The first error is kept: lib3ds checks few results, so it is looked at after
// every object.
class Output {
 public:
  explicit Output(int fd) : fd_(fd) { window_.reserve(kBlock); }

  int error() const { return error_; }
  void SetError(int err) {
    if (error_ == 0) error_ = err != 0 ? err : EIO;
  }
  long long Tell() const { return pos_; }

  bool Seek(long long offset, int whence) {
    const long long from = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? pos_ : End();
    if (from + offset < 0) {
      SetError(EINVAL);
      return false;
    }
    pos_ = from + offset;
    return true;
  }

  size_t Write(const void* data, size_t n) {
    if (error_ != 0) return 0;
    const long long size = static_cast<long long>(window_.size());
    if (pos_ < base_ || pos_ > base_ + size || pos_ - base_ + static_cast<long long>(n) > kBlock) {
      if (!Flush()) return 0;
      base_ = pos_;
    }
    if (n >= kBlock) {
      if (!WriteAt(data, n, pos_)) return 0;
      pos_ += static_cast<long long>(n);
      base_ = pos_;
      return n;
    }
    const size_t at = static_cast<size_t>(pos_ - base_);
    if (at + n > window_.size()) window_.resize(at + n);
    std::memcpy(window_.data() + at, data, n);
    pos_ += static_cast<long long>(n);
    return n;
  }

  // Hands the window to the file.
  bool Flush() {
    if (!window_.empty()) {
      WriteAt(window_.data(), window_.size(), base_);
      base_ += static_cast<long long>(window_.size());
      window_.clear();
    }
    return error_ == 0;
  }

 private:
  static constexpr long long kBlock = 1 << 16;

  long long End() const { return std::max(end_, base_ + static_cast<long long>(window_.size())); }

  bool WriteAt(const void* data, size_t n, long long at) {
    const char* p = static_cast<const char*>(data);
    for (size_t done = 0; done < n;) {
      const ssize_t w = ::pwrite(fd_, p + done, n - done, static_cast<off_t>(at + static_cast<long long>(done)));
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) {
        SetError(w < 0 ? errno : EIO);
        return false;
      }
      done += static_cast<size_t>(w);
    }
    end_ = std::max(end_, at + static_cast<long long>(n));
    return true;
  }

  int fd_;
  int error_ = 0;
  std::vector<unsigned char> window_;  // the file's bytes from base_ on, not yet written
  long long base_ = 0;
  long long pos_ = 0;  // where lib3ds writes next
  long long end_ = 0;  // the end of what was written to the file
};

Lib3dsBool IoError(void* self) {
  return static_cast<Output*>(self)->error() != 0 ? LIB3DS_TRUE : LIB3DS_FALSE;
}

long IoSeek(void* self, long offset, Lib3dsIoSeek origin) {
  const int whence = origin == LIB3DS_SEEK_SET ? SEEK_SET : origin == LIB3DS_SEEK_CUR ? SEEK_CUR : SEEK_END;
  return static_cast<Output*>(self)->Seek(offset, whence) ? 0 : -1;
}

long IoTell(void* self) {
  return static_cast<long>(static_cast<Output*>(self)->Tell());
}

size_t IoRead(void*, void*, size_t) {
  return 0;
}

size_t IoWrite(void* self, const void* buffer, size_t size) {
  return static_cast<Output*>(self)->Write(buffer, size);
}

struct MeshDeleter {
  void operator()(Lib3dsMesh* m) const { lib3ds_mesh_free(m); }
};
using MeshPtr = std::unique_ptr<Lib3dsMesh, MeshDeleter>;

struct IoDeleter {
  void operator()(Lib3dsIo* io) const { lib3ds_io_free(io); }
};

// The objects of one file, written in order between the file's header and
// trailer. They are filled into one lib3ds mesh in turn: its lists grow to
// the largest object's and are filled anew for each, rather than allocated
// (and their memory mapped) again for every object.
class ObjectWriter {
 public:
  ObjectWriter(Lib3dsIo* io, Output* out) : io_(io), out_(out) {}

  // The next object, with room for the given numbers of points and faces,
  // to be filled by the caller and handed to Write; null on failure.
  Lib3dsMesh* NewObject(uint32_t points, uint32_t faces) {
    if (next_ > kMaxObjects) {
      CString text;
      text.Format("the meshes need more than %u objects", kMaxObjects);
      reason_ = text.str();
      return nullptr;
    }
    char name[16];
    std::snprintf(name, sizeof name, "Obj%07u", next_);
    if (!mesh_) mesh_.reset(lib3ds_mesh_new(name));
    if (!mesh_ || (points > point_room_ && !lib3ds_mesh_new_point_list(mesh_.get(), points)) ||
        (faces > face_room_ && !lib3ds_mesh_new_face_list(mesh_.get(), faces))) {
      mesh_.reset();
      reason_ = "out of memory";
      return nullptr;
    }
    point_room_ = std::max(point_room_, points);
    face_room_ = std::max(face_room_, faces);
    std::snprintf(mesh_->name, sizeof mesh_->name, "%s", name);
    lib3ds_matrix_identity(mesh_->matrix);
    return mesh_.get();
  }

  // Writes the object as a named object of the file; `points` and `faces` are
  // the numbers actually filled in.
  bool Write(Lib3dsMesh* mesh, uint32_t points, uint32_t faces) {
    mesh->points = points;
    mesh->faces = faces;
    Lib3dsChunk c;
    std::memset(&c, 0, sizeof c);
    c.chunk = LIB3DS_NAMED_OBJECT;
    if (!lib3ds_chunk_write_start(&c, io_) || !lib3ds_io_write_string(io_, mesh->name) ||
        !lib3ds_mesh_write(mesh, io_) || !lib3ds_chunk_write_end(&c, io_) || out_->error() != 0) {
      out_->SetError(EIO);
      return false;
    }
    if (out_->Tell() > kMaxFileSize - 64) {
      reason_ = "the meshes do not fit in one 3DS file (4 GB at most)";
      return false;
    }
    ++next_;
    return true;
  }

  uint32_t objects() const { return next_ - 1; }
  const std::string& reason() const { return reason_; }

 private:
  Lib3dsIo* io_;
  Output* out_;
  uint32_t next_ = 1;
  std::string reason_;
  MeshPtr mesh_;
  uint32_t point_room_ = 0, face_room_ = 0;  // the lengths its lists were made with
};

void SetFace(Lib3dsFace* face, uint32_t a, uint32_t b, uint32_t c, uint32_t smoothing) {
  face->points[0] = static_cast<Lib3dsWord>(a);
  face->points[1] = static_cast<Lib3dsWord>(b);
  face->points[2] = static_cast<Lib3dsWord>(c);
  // All three edges visible, as modelling programs write plain triangles.
  face->flags = LIB3DS_FACE_FLAG_VIS_AB | LIB3DS_FACE_FLAG_VIS_BC | LIB3DS_FACE_FLAG_VIS_AC;
  face->smoothing = smoothing;
}

void SetPoint(Lib3dsPoint* p, const ON_3fPoint& v) {
  p->pos[0] = v.x;
  p->pos[1] = v.y;
  p->pos[2] = v.z;
}

uint64_t TriangleCount(const ON_Mesh& mesh) {
  uint64_t n = 0;
  for (const ON_MeshFace& f : mesh.m_F) n += f.IsTriangle() ? 1 : 2;
  return n;
}

// The triangles of a mesh, three vertex indexes each: a quad whose last two
// indexes are equal is one triangle, any other quad two.
std::vector<uint32_t> TrianglesOf(const ON_Mesh& mesh) {
  std::vector<uint32_t> t;
  t.reserve(3 * TriangleCount(mesh));
  for (const ON_MeshFace& face : mesh.m_F) {
    const uint32_t a = static_cast<uint32_t>(face.vi[0]), b = static_cast<uint32_t>(face.vi[1]),
                   c = static_cast<uint32_t>(face.vi[2]), d = static_cast<uint32_t>(face.vi[3]);
    t.insert(t.end(), {a, b, c});
    if (c != d) t.insert(t.end(), {a, c, d});
  }
  return t;
}

// A mesh that fits one object keeps its vertices and their numbering as stored.
// `t` and `smoothing` are its triangles (TrianglesOf) and their smoothing groups.
bool WriteWholeMesh(ObjectWriter& w, const ON_Mesh& mesh, const std::vector<uint32_t>& t,
                    const std::vector<uint32_t>& smoothing) {
  const uint32_t nv = static_cast<uint32_t>(mesh.m_V.size());
  const uint32_t triangles = static_cast<uint32_t>(smoothing.size());
  Lib3dsMesh* obj = w.NewObject(nv, triangles);
  if (obj == nullptr) return false;
  for (uint32_t i = 0; i < nv; ++i) SetPoint(&obj->pointL[i], mesh.m_V[i]);
  for (uint32_t k = 0; k < triangles; ++k) SetFace(&obj->faceL[k], t[3 * k], t[3 * k + 1], t[3 * k + 2], smoothing[k]);
  return w.Write(obj, nv, triangles);
}

// A larger mesh is cut into objects along its face order. Each object takes
// faces while it has room for them and for the vertices they bring; vertices
// that no face uses are added at the end, so that every vertex is written.
bool WriteSplitMesh(ObjectWriter& w, const ON_Mesh& mesh, const std::vector<uint32_t>& t,
                    const std::vector<uint32_t>& smoothing) {
  const std::size_t nv = mesh.m_V.size();
  std::vector<uint32_t> owner(nv, 0);  // 1-based number of the part a vertex was last put in
  std::vector<uint16_t> local(nv, 0);  // its index there
  std::vector<bool> used(nv, false);
  uint32_t part = 1, points = 0, faces = 0;
  Lib3dsMesh* obj = w.NewObject(kMaxObjectItems, kMaxObjectItems);
  if (obj == nullptr) return false;

  auto flush = [&]() -> bool {
    if (!w.Write(obj, points, faces)) return false;
    obj = w.NewObject(kMaxObjectItems, kMaxObjectItems);
    if (obj == nullptr) return false;
    ++part;
    points = faces = 0;
    return true;
  };
  auto place = [&](uint32_t v) -> uint32_t {
    if (owner[v] != part) {
      owner[v] = part;
      local[v] = static_cast<uint16_t>(points);
      SetPoint(&obj->pointL[points], mesh.m_V[v]);
      ++points;
      used[v] = true;
    }
    return local[v];
  };

  for (std::size_t k = 0; k < smoothing.size(); ++k) {
    const uint32_t a = t[3 * k], b = t[3 * k + 1], c = t[3 * k + 2];
    uint32_t fresh = (owner[a] != part) + (owner[b] != part && b != a) + (owner[c] != part && c != a && c != b);
    if (faces == kMaxObjectItems || points + fresh > kMaxObjectItems) {
      if (!flush()) return false;
    }
    const uint32_t la = place(a), lb = place(b), lc = place(c);
    SetFace(&obj->faceL[faces++], la, lb, lc, smoothing[k]);
  }
  for (std::size_t v = 0; v < nv; ++v) {
    if (used[v]) continue;
    if (points == kMaxObjectItems && !flush()) return false;
    SetPoint(&obj->pointL[points++], mesh.m_V[v]);
  }
  if (points == 0 && faces == 0) return true;  // the last object filled up exactly
  return w.Write(obj, points, faces);
}

// Every face must name vertices of its own mesh; checked before anything is written.
bool CheckMeshes(const MeshList& meshes, std::string* reason) {
  for (int m = 0; m < meshes.Count(); ++m) {
    const ON_Mesh& mesh = meshes[m];
    const long long nv = static_cast<long long>(mesh.m_V.size());
    // A damaged model can bring such points; a file holding them would be no
    // use to any program that reads it.
    for (std::size_t v = 0; v < mesh.m_V.size(); ++v) {
      const ON_3fPoint& p = mesh.m_V[v];
      if (!std::isfinite(p.x) || !std::isfinite(p.y) || !std::isfinite(p.z)) {
        CString text;
        text.Format("mesh %d has a vertex (%zu) whose coordinates are not all finite numbers", m + 1, v + 1);
        *reason = text.str();
        return false;
      }
    }
    for (std::size_t f = 0; f < mesh.m_F.size(); ++f) {
      for (int i = 0; i < 4; ++i) {
        const int v = mesh.m_F[f].vi[i];
        if (v < 0 || v >= nv) {
          CString text;
          text.Format("mesh %d has a face (%zu) that refers to vertex %d, which the mesh does not have", m + 1, f + 1,
                      v);
          *reason = text.str();
          return false;
        }
      }
    }
  }
  return true;
}

bool WriteChunkDword(Lib3dsIo* io, Lib3dsWord id, Lib3dsDword value) {
  Lib3dsChunk c;
  std::memset(&c, 0, sizeof c);
  c.chunk = id;
  c.size = 10;
  return lib3ds_chunk_write(&c, io) && lib3ds_io_write_dword(io, value);
}

bool WriteChunkFloat(Lib3dsIo* io, Lib3dsWord id, Lib3dsFloat value) {
  Lib3dsChunk c;
  std::memset(&c, 0, sizeof c);
  c.chunk = id;
  c.size = 10;
  return lib3ds_chunk_write(&c, io) && lib3ds_io_write_float(io, value);
}

// Writes the whole file into `out`. On failure either `reason` says why or
// out->error() holds the system's error.
bool WriteFile(const MeshList& meshes, Output* out, std::string* reason) {
  std::unique_ptr<Lib3dsIo, IoDeleter> io(lib3ds_io_new(out, IoError, IoSeek, IoTell, IoRead, IoWrite));
  if (!io) {
    *reason = "out of memory";
    return false;
  }
  Lib3dsChunk file_chunk, data_chunk;
  std::memset(&file_chunk, 0, sizeof file_chunk);
  std::memset(&data_chunk, 0, sizeof data_chunk);
  file_chunk.chunk = LIB3DS_M3DMAGIC;
  data_chunk.chunk = LIB3DS_MDATA;
  if (!lib3ds_chunk_write_start(&file_chunk, io.get()) || !WriteChunkDword(io.get(), LIB3DS_M3D_VERSION, 3) ||
      !lib3ds_chunk_write_start(&data_chunk, io.get()) || !WriteChunkDword(io.get(), LIB3DS_MESH_VERSION, 3) ||
      !WriteChunkFloat(io.get(), LIB3DS_MASTER_SCALE, 1.0f)) {
    out->SetError(EIO);
    return false;
  }
  ObjectWriter w(io.get(), out);
  for (int m = 0; m < meshes.Count(); ++m) {
    const ON_Mesh& mesh = meshes[m];
    const std::vector<uint32_t> t = TrianglesOf(mesh);
    const std::vector<uint32_t> smoothing = vem::SmoothingGroups(mesh, t);
    const bool ok = (mesh.m_V.size() <= kMaxObjectItems && smoothing.size() <= kMaxObjectItems)
                        ? WriteWholeMesh(w, mesh, t, smoothing)
                        : WriteSplitMesh(w, mesh, t, smoothing);
    if (!ok) {
      *reason = w.reason();
      return false;
    }
  }
  if (!lib3ds_chunk_write_end(&data_chunk, io.get()) || !lib3ds_chunk_write_end(&file_chunk, io.get()) ||
      !out->Flush()) {
    out->SetError(EIO);
    return false;
  }
  return true;
}

}  // namespace

int Vem3DS::MeshTo3DS(const MeshList& meshes, CString path) {
  const std::string target = path.GetString();
  auto fail = [&](const std::string& reason) {
    g_error = "Unable to write the 3DS file \"" + target + "\": " + reason;
    return 0;
  };
  std::string reason;
  if (!CheckMeshes(meshes, &reason)) return fail(reason);
  platform_util::FileReplacement file;
  if (!file.Open(target, ".vem3ds-", &reason)) return fail(reason);
  Output out(file.fd());
  bool ok = WriteFile(meshes, &out, &reason);
  if (ok) {
    if (const int err = file.Commit()) {
      ok = false;
      out.SetError(err);
      reason.clear();
    }
  }
  if (!ok) {
    file.Abandon();
    if (!reason.empty()) return fail(reason);
    return fail(platform_util::DescribeFileError(out.error() ? out.error() : EIO, file.folder()));
  }
  return 1;
}

CString Vem3DS::GetError() {
  return CString(g_error);
}
