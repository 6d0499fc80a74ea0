// The A3D operations over the PRC reader.
//
// A loaded model is kept as the reader parsed it, plus one small object per
// entity the operations hand out. Handles are pointers to those objects; every
// handle the caller passes in is looked up in the registry of live entities
// first, so a stale or foreign pointer yields a status, never a wild read.
// Records point into storage owned by the model: a release only clears the
// record, and everything is freed by A3DAsmModelFileDelete.
#include <A3DInterface.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <unordered_set>
#include <vector>

#include "compressed_tess.h"
#include "prc_reader.h"

namespace {

// A3DDllInitialize accepts exactly this pair of numbers; a caller can ask for them first with
// A3DDllGetVersion, which works before initialisation.
constexpr A3DInt32 kMajorVersion = 2;
constexpr A3DInt32 kMinorVersion = 1;

struct Model;

// Base of whatever a handle can point to. The virtual destructor lets a model free its objects
// through this type, and makes the dynamic_cast in Find possible. Handles travel as void* made
// from derived pointers and are read back as Entity*, so Entity has to stay at the start of each
// derived object.
struct Entity {
  A3DUns32 type = 0;
  Model* model = nullptr;
  virtual ~Entity() = default;
};

// The links are kept as void* so that the arrays can be handed to the caller as they are, without
// building a copy for each Get.
struct Occurrence : Entity {
  std::vector<void*> sons;
  void* part = nullptr;
  void* prototype = nullptr;
  void* external_data = nullptr;
  const a3dlib::PrcProductOccurrence* source = nullptr;
};

struct Part : Entity {
  std::vector<void*> items;  // nested sets flattened depth-first
  const a3dlib::PrcPartDefinition* source = nullptr;
};

// The tessellation stays null for an item that has none; the caller receives that null in
// m_pTessBase.
struct Item : Entity {
  void* tessellation = nullptr;
};

// For a plain tessellation the arrays are served straight from `source`, and only `faces` is
// filled here. For a compressed one, DecodeOnce fills the members below, and they are served
// instead.
struct Tessellation : Entity {
  a3dlib::PrcTessellation* source = nullptr;
  std::vector<A3DTessFaceData> faces;
  // A compressed tessellation, decoded on first use and then presented as a 3D one.
  enum class Decode { kNotTried, kDone, kFailed } decode = Decode::kNotTried;
  std::vector<double> coords;
  std::vector<double> normals;
  std::vector<A3DUns32> indices;
  // Triangle count of each face. The face descriptors point at its elements, so it must not be
  // resized once they are built.
  std::vector<A3DUns32> face_sizes;
  bool must_recalculate_normals = false;
};

// The model is an entity too, so its own handle goes through the same lookup as the others. It
// owns the parsed data and the objects pointing into it, and both go together when it is deleted.
struct Model : Entity {
  a3dlib::PrcModel prc;
  std::vector<void*> roots;
  std::vector<std::unique_ptr<Entity>> entities;
};

// Guards the three variables below and the lazy decoding inside entities. It is not recursive:
// code running inside Guarded must not call another operation that takes the lock.
std::mutex g_mutex;
bool g_initialized = false;
std::unordered_set<const void*> g_live;  // every handle currently valid
// Lets A3DDllTerminate find the models the caller has not deleted.
std::unordered_set<Model*> g_models;

// Creates an entity owned by the model. The returned pointer stays good while model->entities
// grows, because each entity has its own allocation. The handle is not accepted by Find until
// Register has run.
template <typename T>
T* New(Model* model, A3DUns32 type) {
  auto entity = std::make_unique<T>();
  entity->type = type;
  entity->model = model;
  T* raw = entity.get();
  model->entities.push_back(std::move(entity));
  return raw;
}

// Appends the items in document order, descending into sets where they stand: A, set(B, C), D
// comes out as A, B, C, D.
void FlattenItems(const std::vector<a3dlib::PrcRepresentationItem>& items,
                  const std::vector<Tessellation*>& tessellations, Model* model, std::vector<void*>& out) {
  for (const auto& ri : items) {
    if (ri.type == 239) {  // a set contributes its items, not itself
      FlattenItems(ri.children, tessellations, model, out);
      continue;
    }
    Item* item = New<Item>(model, ri.type);
    // The stored index is one too high so that 0 can mean no tessellation: 3 picks
    // tessellations[2].
    if (ri.biased_tessellation != 0) item->tessellation = tessellations[ri.biased_tessellation - 1];
    out.push_back(item);
  }
}

// Describes the faces of a plain tessellation for the caller. The descriptors borrow the size and
// attribute arrays of the parsed faces, so those vectors must stay unchanged for as long as the
// model lives.
void BuildFaces(Tessellation* t) {
  a3dlib::PrcTessellation& s = *t->source;
  t->faces.resize(s.faces.size());
  for (size_t i = 0; i < s.faces.size(); ++i) {
    a3dlib::PrcTessFace& f = s.faces[i];
    A3DTessFaceData& d = t->faces[i];
    std::memset(&d, 0, sizeof d);
    d.m_usStructSize = sizeof(A3DTessFaceData);
    d.m_usUsedEntitiesFlags = f.used_entities_flag;
    d.m_uiStartTriangulated = f.start_triangulated;
    d.m_uiSizesTriangulatedSize = A3DUns32(f.sizes_triangulated.size());
    d.m_puiSizesTriangulated = f.sizes_triangulated.empty() ? nullptr : f.sizes_triangulated.data();
    d.m_uiTextureCoordIndexesSize = f.texture_coords_per_vertex;
    d.m_uiStyleIndexesSize = A3DUns32(f.line_attributes.size());
    d.m_puiStyleIndexes = f.line_attributes.empty() ? nullptr : f.line_attributes.data();
  }
}

// Builds the entity graph over a parsed model. The reader has checked every index.
void BuildEntities(Model* model) {
  a3dlib::PrcModel& prc = model->prc;
  size_t nfs = prc.file_structures.size();
  // One table per file structure, in the order of the parsed lists, to turn the file's indexes
  // into object pointers.
  std::vector<std::vector<Occurrence*>> occurrences(nfs);
  std::vector<std::vector<Part*>> parts(nfs);
  std::vector<std::vector<Tessellation*>> tessellations(nfs);
  // First pass: create the objects. Tessellations come before parts because FlattenItems links
  // items to them at once.
  for (size_t i = 0; i < nfs; ++i) {
    a3dlib::PrcFileStructure& fs = prc.file_structures[i];
    for (auto& t : fs.tessellations) {
      Tessellation* tess = New<Tessellation>(model, t.type);
      tess->source = &t;
      // A compressed tessellation gets its faces later, in DecodeOnce.
      if (t.type == kA3DTypeTess3D) BuildFaces(tess);
      tessellations[i].push_back(tess);
    }
    for (auto& p : fs.parts) {
      Part* part = New<Part>(model, kA3DTypeAsmPartDefinition);
      part->source = &p;
      FlattenItems(p.items, tessellations[i], model, part->items);
      parts[i].push_back(part);
    }
    for (auto& po : fs.occurrences) {
      Occurrence* occurrence = New<Occurrence>(model, kA3DTypeAsmProductOccurrence);
      occurrence->source = &po;
      occurrences[i].push_back(occurrence);
    }
  }
  // Second pass: link the occurrences. It has to wait until all of them exist, since a prototype
  // or external data may lie in a file structure that comes later.
  for (size_t i = 0; i < nfs; ++i) {
    a3dlib::PrcFileStructure& fs = prc.file_structures[i];
    for (size_t k = 0; k < fs.occurrences.size(); ++k) {
      const a3dlib::PrcProductOccurrence& po = fs.occurrences[k];
      Occurrence* o = occurrences[i][k];
      if (po.biased_part != 0) o->part = parts[i][po.biased_part - 1];
      // Sons are plain zero-based indexes within the same file structure, unlike the part index
      // above, where 0 means none and 1 is the first.
      for (uint32_t son : po.sons) o->sons.push_back(occurrences[i][son]);
      if (po.prototype.biased_index != 0)
        o->prototype = occurrences[size_t(po.prototype.resolved_fs)][size_t(po.prototype.resolved_index)];
      if (po.external_data.biased_index != 0)
        o->external_data =
            occurrences[size_t(po.external_data.resolved_fs)][size_t(po.external_data.resolved_index)];
    }
  }
  for (const auto& root : prc.roots)
    model->roots.push_back(occurrences[size_t(root.resolved_fs)][size_t(root.resolved_index)]);
}

// Decodes a compressed tessellation once and lays it out as plain triangles,
// one face descriptor per PRC face, with normal slots when normals came out.
bool DecodeOnce(Tessellation* t) {
  // The outcome of the first attempt is final, good or bad, so arrays already handed out are never
  // rebuilt under the caller.
  if (t->decode != Tessellation::Decode::kNotTried) return t->decode == Tessellation::Decode::kDone;
  // Marked as failed before the work starts, so that each early return, and an exception too,
  // leaves a state that is not tried again.
  t->decode = Tessellation::Decode::kFailed;
  a3dlib::DecodedTess decoded;
  std::string error;
  if (!a3dlib::DecodeCompressedTess(t->source->compressed, decoded, error)) return false;
  size_t ntri = decoded.triangles.size() / 3;
  size_t nvert = decoded.coords.size() / 3;
  // Besides whole triples, this keeps the 32-bit numbers below from overflowing: an index is
  // stored times 3, and the index array can hold two entries per corner.
  if (decoded.triangles.size() % 3 != 0 || decoded.coords.size() % 3 != 0 || decoded.triangle_face.size() != ntri ||
      decoded.coords.size() > UINT32_MAX / 4 || decoded.triangles.size() > UINT32_MAX / 4)
    return false;
  bool with_normals = !decoded.corner_normals.empty();
  if (with_normals && (decoded.corner_normals.size() != 3 * ntri || decoded.normals.size() % 3 != 0 ||
                       decoded.normals.size() > UINT32_MAX / 4))
    return false;
  const size_t nnormal = decoded.normals.size() / 3;
  uint32_t faces = decoded.face_count;
  // Checks each index before it is used. The face numbers address the counting array below, and
  // the caller will follow the point and normal indexes without a check of its own.
  for (size_t i = 0; i < ntri; ++i) {
    if (decoded.triangle_face[i] >= faces) return false;
    for (int k = 0; k < 3; ++k) {
      if (decoded.triangles[3 * i + k] >= nvert) return false;
      if (with_normals && decoded.corner_normals[3 * i + k] >= nnormal) return false;
    }
  }
  // Group the triangles by face, keeping their order within a face.
  std::vector<A3DUns32> first(size_t(faces) + 1, 0);
  // A counting sort. With triangle faces 1, 0, 1 the counts make `first` 0, 1, 2 and the running
  // sum turns it into 0, 1, 3: face 0 starts at triangle 0, face 1 at triangle 1, and 3 is the
  // end. The sizes are then 1 and 2, and `order` becomes 1, 0, 2.
  for (size_t i = 0; i < ntri; ++i) ++first[decoded.triangle_face[i] + 1];
  for (size_t f = 0; f < faces; ++f) first[f + 1] += first[f];
  t->face_sizes.assign(faces, 0);
  for (size_t f = 0; f < faces; ++f) t->face_sizes[f] = first[f + 1] - first[f];
  std::vector<A3DUns32> order(ntri);
  // A copy that advances as triangles are placed; `first` itself is still needed for the start
  // offsets of the faces.
  std::vector<A3DUns32> fill(first.begin(), first.end() - 1);
  for (size_t i = 0; i < ntri; ++i) order[fill[decoded.triangle_face[i]]++] = A3DUns32(i);
  const unsigned per_corner = with_normals ? 2 : 1;
  t->indices.resize(ntri * 3 * per_corner);
  size_t pos = 0;
  for (A3DUns32 tri : order) {
    for (unsigned k = 0; k < 3; ++k) {
      // The normal goes before the point, and both are offsets into arrays of doubles: normal 2
      // with point 5 is stored as 6, 15.
      if (with_normals) t->indices[pos++] = 3 * decoded.corner_normals[3 * size_t(tri) + k];
      t->indices[pos++] = 3 * decoded.triangles[3 * size_t(tri) + k];
    }
  }
  t->faces.resize(faces);
  for (size_t f = 0; f < faces; ++f) {
    A3DTessFaceData& d = t->faces[f];
    std::memset(&d, 0, sizeof d);
    d.m_usStructSize = sizeof(A3DTessFaceData);
    d.m_usUsedEntitiesFlags = kA3DTessFaceDataTriangle;
    // Counted in index entries, not triangles: a face that follows one triangle starts at 3
    // without normals and at 6 with them.
    d.m_uiStartTriangulated = first[f] * 3 * per_corner;
    // The face is a single run of separate triangles, so its one size is the number of triangles.
    d.m_uiSizesTriangulatedSize = 1;
    d.m_puiSizesTriangulated = &t->face_sizes[f];
  }
  t->coords = std::move(decoded.coords);
  t->normals = std::move(decoded.normals);
  // Without decoded normals the index array holds points only, and this flag tells the caller to
  // work the normals out.
  t->must_recalculate_normals = !with_normals;
  t->decode = Tessellation::Decode::kDone;
  return true;
}

// Looks a handle up; null when it is not a live entity of one of the wanted types.
template <typename T>
T* Find(const void* handle) {
  // The set is asked first because dynamic_cast reads the object, which a stale handle no longer
  // has. The cast then gives null for a live entity of another kind.
  if (g_live.count(handle) == 0) return nullptr;
  return dynamic_cast<T*>(static_cast<Entity*>(const_cast<void*>(handle)));
}

// Makes the model and its entities reachable by handle. The keys are Entity pointers, the same
// addresses that the caller gets as handles.
void Register(Model* model) {
  g_live.insert(static_cast<Entity*>(model));
  for (auto& e : model->entities) g_live.insert(e.get());
  g_models.insert(model);
}

// Has to run before the model is deleted: it walks the model's entities, and a key left behind
// would let Find read freed memory.
void Unregister(Model* model) {
  for (auto& e : model->entities) g_live.erase(e.get());
  g_live.erase(static_cast<Entity*>(model));
  g_models.erase(model);
}

// The checks every Get makes, in order. Returns 1 when the record is to be
// released, 0 to go on, or a failure status.
template <typename Record>
A3DStatus CheckGet(const void* entity, Record* data, bool* release) {
  *release = false;
  // Comes first for releases as well, so releasing a record after A3DDllTerminate gives
  // A3D_NOT_INITIALIZED and leaves the record untouched.
  if (!g_initialized) return A3D_NOT_INITIALIZED;
  if (data == nullptr) return A3D_INVALID_DATA_STRUCT_NULL;
  // Must precede any write to the record, since clearing covers sizeof(Record) bytes of the
  // caller's memory.
  if (data->m_usStructSize != sizeof(Record)) return A3D_INVALID_DATA_STRUCT_SIZE;
  // A null entity is the release call. It also returns A3D_SUCCESS, so the caller has to look at
  // `release` as well as the status.
  if (entity == nullptr) {
    std::memset(static_cast<void*>(data), 0, sizeof(Record));
    data->m_usStructSize = sizeof(Record);
    *release = true;
  }
  return A3D_SUCCESS;
}

// Zeroes the record so that fields an operation does not set read as 0 or null, and puts back the
// size, which the next Get on the same record checks.
template <typename Record>
void Clear(Record* data) {
  std::memset(static_cast<void*>(data), 0, sizeof(Record));
  data->m_usStructSize = sizeof(Record);
}

template <typename T>
A3DUns32 Count(const std::vector<T>& v) {
  return A3DUns32(v.size());
}
// An empty array is handed out as null, to go with its count of 0.
template <typename T>
T* Data(std::vector<T>& v) {
  return v.empty() ? nullptr : v.data();
}

// Runs an operation under the library lock, turning any escaping exception into a status.
template <typename F>
A3DStatus Guarded(F&& f) {
  // The lock is taken inside the try block, so it is already released when a handler runs.
  try {
    std::lock_guard<std::mutex> lock(g_mutex);
    return f();
  } catch (const std::bad_alloc&) {
    return A3D_ALLOC_FATAL_ERROR;
  } catch (...) {
    return A3D_ERROR;
  }
}

// The common road of every Get: the size and release conventions, then the
// entity looked up among the live ones of its kind and handed to `fill`,
// which fills the record.
template <typename EntityKind, typename Record, typename Fill>
A3DStatus GetRecord(const void* handle, Record* data, Fill&& fill) {
  // `fill` runs with the lock held and clears the record itself; when the lookup fails, the record
  // keeps what the caller had in it.
  return Guarded([&]() -> A3DStatus {
    bool release;
    A3DStatus status = CheckGet(handle, data, &release);
    if (status != A3D_SUCCESS || release) return status;
    EntityKind* entity = Find<EntityKind>(handle);
    if (entity == nullptr) return A3D_INVALID_ENTITY_TYPE;
    return fill(entity);
  });
}

}  // namespace

A3D_EXPORT A3DStatus A3D_CALL A3DDllGetVersion(A3DInt32* piMajorVersion, A3DInt32* piMinorVersion) {
  // Reads constants only, so it needs neither the lock nor an initialised library.
  if (piMajorVersion == nullptr || piMinorVersion == nullptr) return A3D_INVALID_DATA_STRUCT_NULL;
  *piMajorVersion = kMajorVersion;
  *piMinorVersion = kMinorVersion;
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3D_CALL A3DDllInitialize(A3DInt32 iMajorVersion, A3DInt32 iMinorVersion) {
  return Guarded([&]() -> A3DStatus {
    // The version is compared before the state: a wrong pair gives A3D_INVALID_VERSION even when
    // the library is already initialised.
    if (iMajorVersion != kMajorVersion || iMinorVersion != kMinorVersion) return A3D_INVALID_VERSION;
    if (g_initialized) return A3D_ALREADY_INITIALIZED;
    g_initialized = true;
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DDllTerminate(void) {
  return Guarded([&]() -> A3DStatus {
    if (!g_initialized) return A3D_NOT_INITIALIZED;
    // Models still loaded die with the session: their handles are no longer valid.
    for (Model* model : std::vector<Model*>(g_models.begin(), g_models.end())) {
      // The loop goes over a copy of g_models because this call erases from the set.
      Unregister(model);
      delete model;
    }
    g_initialized = false;
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DAsmModelFileLoadFromFile(const char* pcFileName, const A3DRWParamsLoadData*,
                                                          A3DAsmModelFile** ppModelFile) {
  return Guarded([&]() -> A3DStatus {
    if (!g_initialized) return A3D_NOT_INITIALIZED;
    if (ppModelFile == nullptr) return A3D_INVALID_DATA_STRUCT_NULL;
    *ppModelFile = nullptr;
    // The caller's pointer is already null here, so it stays null on each failure from this point
    // on.
    if (pcFileName == nullptr) return A3D_LOAD_CANNOT_ACCESS_FILE;
    std::FILE* f = std::fopen(pcFileName, "rb");
    if (f == nullptr) return A3D_LOAD_CANNOT_ACCESS_FILE;
    std::vector<uint8_t> bytes;
    // Sized once from the file's length when it can be known; the chunked read
    // below stays the authority (the length is only a hint for the allocation).
    if (std::fseek(f, 0, SEEK_END) == 0) {
      long length = std::ftell(f);
      if (length > 0 && uint64_t(length) <= (uint64_t(1) << 31)) bytes.reserve(size_t(length));
      // Goes back to the start and clears the stream's error flag, so that the test after the read
      // sees only read errors.
      std::rewind(f);
    }
    uint8_t chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
      if (bytes.size() + n > (size_t(1) << 31)) break;  // no PRC model is this large
      bytes.insert(bytes.end(), chunk, chunk + n);
    }
    // A read that returns 0 bytes does not say whether it met an error or the end of the file, so
    // both flags are consulted.
    bool read_error = std::ferror(f) != 0 || !std::feof(f);
    std::fclose(f);
    if (read_error) return A3D_LOAD_CANNOT_ACCESS_FILE;
    // Separates a file that is not PRC from one the reader rejects. The size test keeps the
    // comparison inside the buffer.
    if (bytes.size() < 3 || std::memcmp(bytes.data(), "PRC", 3) != 0) return A3D_LOAD_INVALID_FILE_FORMAT;
    // Held by a unique_ptr until the end, so a reader failure or an exception frees the half-built
    // model.
    auto model = std::make_unique<Model>();
    model->type = kA3DTypeAsmModelFile;
    model->model = model.get();
    std::string error;
    if (!a3dlib::ReadPrc(bytes.data(), bytes.size(), model->prc, error)) return A3D_LOAD_READER_FAILED;
    // Needs the finished parse, because the entities keep pointers into model->prc.
    BuildEntities(model.get());
    // The handles become valid only once the graph is complete. Ownership is given up after this
    // step, when nothing is left that can fail.
    Register(model.get());
    *ppModelFile = static_cast<Entity*>(model.release());
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DAsmModelFileDelete(A3DAsmModelFile* pModelFile) {
  return Guarded([&]() -> A3DStatus {
    if (!g_initialized) return A3D_NOT_INITIALIZED;
    if (pModelFile == nullptr) return A3D_INVALID_ENTITY_NULL;
    // Only a model's own handle will do: that of an occurrence or a part gives
    // A3D_INVALID_ENTITY_TYPE and frees nothing.
    Model* model = Find<Model>(pModelFile);
    if (model == nullptr) return A3D_INVALID_ENTITY_TYPE;
    Unregister(model);
    delete model;
    return A3D_SUCCESS;
  });
}

// The roots array belongs to the model and must not be used after the model is deleted or the
// library terminated.
A3D_EXPORT A3DStatus A3D_CALL A3DAsmModelFileGet(const A3DAsmModelFile* pModelFile, A3DAsmModelFileData* pData) {
  return GetRecord<Model>(pModelFile, pData, [&](Model* model) -> A3DStatus {
    Clear(pData);
    pData->m_dUnit = model->prc.unit;
    pData->m_uiPOccurrencesSize = Count(model->roots);
    pData->m_ppPOccurrences = Data(model->roots);
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DAsmProductOccurrenceGet(const A3DAsmProductOccurrence* pOccurrence,
                                                         A3DAsmProductOccurrenceData* pData) {
  // The prototype is handed out as a link and not merged in: an occurrence without a part or sons
  // of its own may have them there, and the caller has to follow it.
  return GetRecord<Occurrence>(pOccurrence, pData, [&](Occurrence* o) -> A3DStatus {
    Clear(pData);
    pData->m_uiPOccurrencesSize = Count(o->sons);
    pData->m_ppPOccurrences = Data(o->sons);
    pData->m_pPart = o->part;
    pData->m_pPrototype = o->prototype;
    pData->m_pExternalData = o->external_data;
    pData->m_uiProductFlags = o->source->product_flags;
    pData->m_uiProductLoadStatus = A3DUns32(o->source->load_status);
    pData->m_ucBehaviour = o->source->product_behaviour;
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DAsmPartDefinitionGet(const A3DAsmPartDefinition* pPart,
                                                      A3DAsmPartDefinitionData* pData) {
  // The items come without their sets, so a caller needs no recursion to reach the geometry of a
  // part.
  return GetRecord<Part>(pPart, pData, [&](Part* part) -> A3DStatus {
    Clear(pData);
    const double* b = part->source->bbox;
    pData->m_sBoundingBox = A3DBoundingBoxData{b[0], b[1], b[2], b[3], b[4], b[5]};
    pData->m_uiRepItemsSize = Count(part->items);
    pData->m_ppRepItems = Data(part->items);
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DRiRepresentationItemGet(const A3DRiRepresentationItem* pItem,
                                                         A3DRiRepresentationItemData* pData) {
  return GetRecord<Item>(pItem, pData, [&](Item* item) -> A3DStatus {
    Clear(pData);
    pData->m_pTessBase = item->tessellation;
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DEntityGetType(const A3DEntity* pEntity, A3DUns32* peType) {
  return Guarded([&]() -> A3DStatus {
    if (!g_initialized) return A3D_NOT_INITIALIZED;
    if (peType == nullptr) return A3D_INVALID_DATA_STRUCT_NULL;
    if (pEntity == nullptr) return A3D_INVALID_ENTITY_NULL;
    // Asks the registry directly instead of using Find, since an entity of whatever kind will do.
    if (g_live.count(pEntity) == 0) return A3D_INVALID_ENTITY_TYPE;
    Entity* e = static_cast<Entity*>(const_cast<A3DEntity*>(pEntity));
    A3DUns32 type = e->type;
    // Asking for the type can therefore trigger the decoding. A compressed tessellation that
    // decodes is reported as a plain one, so callers need one path for both; one that does not
    // keeps its own type, and the call still succeeds.
    if (type == kA3DTypeTess3DCompressed && DecodeOnce(static_cast<Tessellation*>(e))) type = kA3DTypeTess3D;
    *peType = type;
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DTessBaseGet(const A3DTessBase* pTess, A3DTessBaseData* pData) {
  return GetRecord<Tessellation>(pTess, pData, [&](Tessellation* t) -> A3DStatus {
    // Serves tessellations of other kinds too, wires included, and not just those A3DTess3DGet
    // accepts.
    std::vector<double>* coords = &t->source->coords;
    if (t->type == kA3DTypeTess3DCompressed) {
      // Returns before the record is cleared, so a failed decode leaves its contents alone.
      if (!DecodeOnce(t)) return A3D_NOT_DECODED;
      coords = &t->coords;
    }
    Clear(pData);
    pData->m_uiCoordSize = Count(*coords);
    pData->m_pdCoords = Data(*coords);
    return A3D_SUCCESS;
  });
}

A3D_EXPORT A3DStatus A3D_CALL A3DTess3DGet(const A3DTessBase* pTess, A3DTess3DData* pData) {
  return GetRecord<Tessellation>(pTess, pData, [&](Tessellation* t) -> A3DStatus {
    if (t->type == kA3DTypeTess3DCompressed) {
      if (!DecodeOnce(t)) return A3D_NOT_DECODED;
      // Wire indexes and texture coordinates are not set in this branch, so their counts stay 0.
      Clear(pData);
      pData->m_uiNormalSize = Count(t->normals);
      pData->m_pdNormals = Data(t->normals);
      pData->m_uiTriangulatedIndexSize = Count(t->indices);
      pData->m_puiTriangulatedIndexes = Data(t->indices);
      pData->m_uiFaceTessSize = Count(t->faces);
      pData->m_psFaceTessData = Data(t->faces);
      pData->m_bMustRecalculateNormals = t->must_recalculate_normals;
      pData->m_bHasFaces = 1;
      // Taken from the parsed data, as the decoder's results kept here do not include it.
      pData->m_dCreaseAngle = t->source->compressed.crease_angle;
      return A3D_SUCCESS;
    }
    // Reached by wire tessellations, for instance, whose points can be had through A3DTessBaseGet.
    if (t->type != kA3DTypeTess3D) return A3D_INVALID_ENTITY_TYPE;
    a3dlib::PrcTessellation& s = *t->source;
    Clear(pData);
    pData->m_uiNormalSize = Count(s.normals);
    pData->m_pdNormals = Data(s.normals);
    pData->m_uiWireIndexSize = Count(s.wire_indices);
    pData->m_puiWireIndexes = Data(s.wire_indices);
    pData->m_uiTextureCoordSize = Count(s.texture_coords);
    pData->m_pdTextureCoords = Data(s.texture_coords);
    pData->m_uiTriangulatedIndexSize = Count(s.triangulated_indices);
    pData->m_puiTriangulatedIndexes = Data(s.triangulated_indices);
    pData->m_uiFaceTessSize = Count(t->faces);
    pData->m_psFaceTessData = Data(t->faces);
    // Passed on as the file has it, whereas for a compressed tessellation the flag follows from
    // whether decoding produced normals.
    pData->m_bMustRecalculateNormals = s.must_recalculate_normals;
    pData->m_bHasFaces = s.has_faces;
    pData->m_dCreaseAngle = s.crease_angle;
    return A3D_SUCCESS;
  });
}
