// The scripted 3D library: answers the plug-in's operations from the script
// the test has set, and notes how it was called.
#include <cstring>

#include "FakeA3D.h"

namespace {
// One script serves the whole library: the test sets statuses and entities in it, and the
// operations add their log lines, misuse notes and held records to it.
FakeA3DScript gScript;

// A null handle gives "null", so a call such as "A3DEntityGetType null" can be logged without
// reading through the handle.
std::string Name(const A3DEntity* entity) {
  return entity == nullptr ? std::string("null") : static_cast<const FakeEntity*>(entity)->name;
}

// The caller must hand over a record zeroed but for its size field; anything
// else is noted as misuse and refused, as the library refuses a wrong size.
template <typename Record>
A3DStatus CheckPrepared(const Record* record, const char* operation) {
  if (record == nullptr) {
    gScript.misuse.push_back(std::string(operation) + ": no record");
    return A3D_INVALID_DATA_STRUCT_NULL;
  }
  // The size is tested before the bytes. The reference record below carries the right size, so a
  // wrong one would otherwise be noted as "not zeroed".
  if (record->m_usStructSize != sizeof(Record)) {
    gScript.misuse.push_back(std::string(operation) + ": wrong record size");
    return A3D_INVALID_DATA_STRUCT_SIZE;
  }
  // The comparison runs over raw bytes, padding included, so a caller has to clear the record with
  // memset or the like. Setting the fields to zero one by one may leave padding that differs.
  Record zeroed;
  std::memset(&zeroed, 0, sizeof(zeroed));
  zeroed.m_usStructSize = sizeof(Record);
  if (std::memcmp(&zeroed, record, sizeof(Record)) != 0) {
    gScript.misuse.push_back(std::string(operation) + ": record not zeroed");
    return A3D_INVALID_DATA_STRUCT_SIZE;
  }
  return A3D_SUCCESS;
}

// Get with a null entity: gives back what the record held, and succeeds even
// when it held nothing, as the library does.
template <typename Record>
A3DStatus Release(Record* record, const char* operation) {
  if (record == nullptr) return A3D_INVALID_DATA_STRUCT_NULL;
  // Holds are found by the record's address. The record has to be released through the same object
  // that was filled; a copy of it counts as "release nothing".
  auto held = gScript.heldRecords.find(record);
  if (held != gScript.heldRecords.end()) {
    // The name is logged first because erasing destroys the hold, and with it the arrays that the
    // record's pointers lead to.
    gScript.Log("release " + held->second.what);
    gScript.heldRecords.erase(held);
  } else {
    gScript.Log(std::string("release nothing ") + operation);
  }
  // The size field outlives the clearing, so the released record passes CheckPrepared again and
  // can be used for another Get as it is.
  const A3DUns16 size = record->m_usStructSize;
  std::memset(record, 0, sizeof(Record));
  record->m_usStructSize = size;
  return A3D_SUCCESS;
}

// The entity behind a handle, if it is of the kind the operation reads.
const FakeEntity* Entity(const A3DEntity* handle, FakeEntity::Kind kind) {
  // Reads the kind through the handle without a null check; Begin has already sent null handles to
  // Release.
  const FakeEntity* entity = static_cast<const FakeEntity*>(handle);
  return entity->kind == kind ? entity : nullptr;
}

// Opens the hold that owns the arrays handed out with a record, until Release erases it. A caller
// that wipes a filled record by hand instead of releasing it gets past CheckPrepared, but is
// caught here because the address still has its hold.
template <typename Record>
FakeHold& Hold(Record* record, const std::string& what) {
  auto placed = gScript.heldRecords.emplace(record, FakeHold());
  FakeHold& hold = placed.first->second;
  // emplace leaves an existing entry alone and reports false. The old hold is then emptied, so
  // that arrays of the earlier fill do not mix with the new ones.
  if (!placed.second) {
    gScript.misuse.push_back("record refilled before release: " + hold.what);
    hold = FakeHold();
  }
  hold.what = what;
  return hold;
}

// Shared start of every Get: release, logging, record and entity checks.
template <typename Record>
A3DStatus Begin(const A3DEntity* handle, Record* record, FakeEntity::Kind kind, const char* operation,
                const FakeEntity*& entity) {
  // Releasing succeeds but leaves `entity` unset, so a caller must test the handle for null as
  // well as the status before it uses the entity.
  if (handle == nullptr) return Release(record, operation);
  // Logged ahead of the checks, so that refused calls show up in the log too.
  if (gScript.logging) gScript.Log(std::string(operation) + " " + Name(handle));
  const A3DStatus prepared = CheckPrepared(record, operation);
  if (prepared != A3D_SUCCESS) return prepared;
  entity = Entity(handle, kind);
  if (entity == nullptr) return A3D_INVALID_ENTITY_TYPE;
  // A scripted failure is returned before the caller opens a hold, so a failed Get leaves nothing
  // to release.
  return entity->getStatus;
}

// Gives null for an empty array and also when the entity withholds its arrays. The callers set the
// size field from the real count, so withholding shows up as a size above zero beside a null
// pointer. The pointer leads into the vector itself, which must not grow afterwards.
template <typename Element>
Element* Elements(const FakeEntity* entity, std::vector<Element>& elements) {
  return elements.empty() || entity->withholdsArrays ? nullptr : elements.data();
}

// The children are copied into the hold, which gives an array of plain handles that lasts until
// the record is released, whatever the test does to the entity meanwhile.
A3DEntity** Handles(FakeHold& hold, const FakeEntity* entity) {
  hold.handles.assign(entity->children.begin(), entity->children.end());
  return Elements(entity, hold.handles);
}
}  // namespace

// The pointer is good only while the library stays loaded, since the script is a static object
// inside it.
A3D_EXPORT FakeA3DScript* FakeA3DGetScript() { return &gScript; }

A3D_EXPORT A3DStatus A3DDllGetVersion(A3DInt32* major, A3DInt32* minor) {
  gScript.Log("A3DDllGetVersion");
  // Writing the pair and the returned status are scripted separately: a call can fail and still
  // write a version, or leave the caller's own values in place.
  if (gScript.writesVersion) {
    *major = gScript.major;
    *minor = gScript.minor;
  }
  return gScript.getVersionStatus;
}

A3D_EXPORT A3DStatus A3DDllInitialize(A3DInt32 major, A3DInt32 minor) {
  gScript.Log("A3DDllInitialize " + std::to_string(major) + " " + std::to_string(minor));
  return gScript.initializeStatus;
}

A3D_EXPORT A3DStatus A3DDllTerminate() {
  gScript.Log("A3DDllTerminate");
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DAsmModelFileLoadFromFile(const char* path, const A3DRWParamsLoadData* params,
                                                 A3DAsmModelFile** modelFile) {
  // A null path is replaced by text, as appending a null pointer to a string is undefined.
  gScript.Log(std::string("A3DAsmModelFileLoadFromFile ") + (path != nullptr ? path : "null"));
  if (params != nullptr) gScript.misuse.push_back("load parameters given");
  if (modelFile == nullptr) return A3D_INVALID_DATA_STRUCT_NULL;
  // Only noted: the load goes on, and the note fails the test in the fixture's TearDown.
  if (*modelFile != nullptr) gScript.misuse.push_back("model-file handle not preset to null");
  // On a scripted failure the caller's handle stays as it was.
  if (gScript.loadStatus != A3D_SUCCESS) return gScript.loadStatus;
  *modelFile = gScript.model;
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DAsmModelFileDelete(A3DAsmModelFile* modelFile) {
  gScript.Log("A3DAsmModelFileDelete " + Name(modelFile));
  // A wrong handle is noted but still counted in modelsDeleted. No entity is freed here.
  if (modelFile != gScript.model) gScript.misuse.push_back("deleted a model that was not loaded");
  ++gScript.modelsDeleted;
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DAsmModelFileGet(const A3DAsmModelFile* handle, A3DAsmModelFileData* data) {
  const FakeEntity* model = nullptr;
  const A3DStatus status = Begin(handle, data, FakeEntity::kModelFile, "A3DAsmModelFileGet", model);
  // The null test is needed beside the status: after a release the status is success while `model`
  // is still null.
  if (handle == nullptr || status != A3D_SUCCESS) return status;
  FakeHold& hold = Hold(data, "A3DAsmModelFileGet " + model->name);
  data->m_uiPOccurrencesSize = static_cast<A3DUns32>(model->children.size());
  data->m_ppPOccurrences = Handles(hold, model);
  data->m_dUnit = 1.0;
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DAsmProductOccurrenceGet(const A3DAsmProductOccurrence* handle,
                                                A3DAsmProductOccurrenceData* data) {
  const FakeEntity* occurrence = nullptr;
  const A3DStatus status =
      Begin(handle, data, FakeEntity::kOccurrence, "A3DAsmProductOccurrenceGet", occurrence);
  if (handle == nullptr || status != A3D_SUCCESS) return status;
  FakeHold& hold = Hold(data, "A3DAsmProductOccurrenceGet " + occurrence->name);
  data->m_uiPOccurrencesSize = static_cast<A3DUns32>(occurrence->children.size());
  data->m_ppPOccurrences = Handles(hold, occurrence);
  // Part, prototype and external data are handed out as the script's own entities. Only the array
  // of sons lives in the hold and ends with the release.
  data->m_pPart = occurrence->part;
  data->m_pPrototype = occurrence->prototype;
  data->m_pExternalData = occurrence->externalData;
  data->m_ucBehaviour = occurrence->behaviour;
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DAsmPartDefinitionGet(const A3DAsmPartDefinition* handle,
                                             A3DAsmPartDefinitionData* data) {
  const FakeEntity* part = nullptr;
  const A3DStatus status = Begin(handle, data, FakeEntity::kPart, "A3DAsmPartDefinitionGet", part);
  if (handle == nullptr || status != A3D_SUCCESS) return status;
  FakeHold& hold = Hold(data, "A3DAsmPartDefinitionGet " + part->name);
  data->m_uiRepItemsSize = static_cast<A3DUns32>(part->children.size());
  data->m_ppRepItems = Handles(hold, part);
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DRiRepresentationItemGet(const A3DRiRepresentationItem* handle,
                                                A3DRiRepresentationItemData* data) {
  const FakeEntity* item = nullptr;
  const A3DStatus status = Begin(handle, data, FakeEntity::kItem, "A3DRiRepresentationItemGet", item);
  if (handle == nullptr || status != A3D_SUCCESS) return status;
  // No array goes with this record, yet a hold is opened so that a forgotten release is noticed.
  Hold(data, "A3DRiRepresentationItemGet " + item->name);
  data->m_pTessBase = item->tessellation;
  return A3D_SUCCESS;
}

// Fills no record, so it does without Begin: a null handle is an error here and not a release.
A3D_EXPORT A3DStatus A3DEntityGetType(const A3DEntity* handle, A3DUns32* type) {
  gScript.Log("A3DEntityGetType " + Name(handle));
  if (handle == nullptr) return A3D_INVALID_ENTITY_NULL;
  const FakeEntity* entity = static_cast<const FakeEntity*>(handle);
  switch (entity->kind) {
    case FakeEntity::kModelFile:
      *type = kA3DTypeAsmModelFile;
      break;
    case FakeEntity::kOccurrence:
      *type = kA3DTypeAsmProductOccurrence;
      break;
    case FakeEntity::kPart:
      *type = kA3DTypeAsmPartDefinition;
      break;
    case FakeEntity::kItem:
      *type = kA3DTypeRiSet;
      break;
    case FakeEntity::kTessellation:
      // Tessellations alone can be scripted to fail or to report another type. On failure the
      // output is not written.
      if (entity->typeStatus != A3D_SUCCESS) return entity->typeStatus;
      *type = entity->type;
      break;
  }
  return A3D_SUCCESS;
}

A3D_EXPORT A3DStatus A3DTessBaseGet(const A3DTessBase* handle, A3DTessBaseData* data) {
  const FakeEntity* tessellation = nullptr;
  const A3DStatus status = Begin(handle, data, FakeEntity::kTessellation, "A3DTessBaseGet", tessellation);
  if (handle == nullptr || status != A3D_SUCCESS) return status;
  FakeHold& hold = Hold(data, "A3DTessBaseGet " + tessellation->name);
  // The pointer below must lead into the hold's copy. The size counts single numbers, so one
  // triangle's three points give 9.
  hold.doubles = tessellation->coordinates;
  data->m_uiCoordSize = static_cast<A3DUns32>(hold.doubles.size());
  data->m_pdCoords = Elements(tessellation, hold.doubles);
  return A3D_SUCCESS;
}

#if !defined(FAKE_A3D_LACKS_TESS3D)
A3D_EXPORT A3DStatus A3DTess3DGet(const A3DTessBase* handle, A3DTess3DData* data) {
  const FakeEntity* tessellation = nullptr;
  const A3DStatus status = Begin(handle, data, FakeEntity::kTessellation, "A3DTess3DGet", tessellation);
  if (handle == nullptr || status != A3D_SUCCESS) return status;
  // Wire and compressed tessellations share the entity kind that Begin checks, so the type has to
  // be tested as well. Both refusals come before Hold and leave nothing to release.
  if (tessellation->type != kA3DTypeTess3D) return A3D_INVALID_ENTITY_TYPE;
  if (tessellation->tess3DStatus != A3D_SUCCESS) return tessellation->tess3DStatus;
  FakeHold& hold = Hold(data, "A3DTess3DGet " + tessellation->name);
  hold.indexes = tessellation->indexes;
  // With the room set aside, adding sizes in the loop moves none of the lists whose addresses the
  // face records take.
  hold.faceSizes.reserve(tessellation->faces.size());
  data->m_uiTriangulatedIndexSize = static_cast<A3DUns32>(hold.indexes.size());
  data->m_puiTriangulatedIndexes = Elements(tessellation, hold.indexes);
  for (const FakeFace& face : tessellation->faces) {
    A3DTessFaceData record;
    std::memset(&record, 0, sizeof(record));
    record.m_usStructSize = sizeof(record);
    record.m_usUsedEntitiesFlags = face.flags;
    record.m_uiStartTriangulated = face.start;
    // Copied first, so that the record points to the hold's list and not to the test's face.
    hold.faceSizes.push_back(face.sizes);
    record.m_uiSizesTriangulatedSize = static_cast<A3DUns32>(face.sizes.size());
    record.m_puiSizesTriangulated = face.sizes.empty() ? nullptr : hold.faceSizes.back().data();
    record.m_uiTextureCoordIndexesSize = face.textureIndexesPerVertex;
    hold.faces.push_back(record);
  }
  data->m_uiFaceTessSize = static_cast<A3DUns32>(hold.faces.size());
  // Taken after the loop, because adding a face record may move the array.
  data->m_psFaceTessData = Elements(tessellation, hold.faces);
  data->m_bMustRecalculateNormals = tessellation->mustRecalculateNormals ? 1 : 0;
  data->m_bHasFaces = tessellation->faces.empty() ? 0 : 1;
  return A3D_SUCCESS;
}
#endif

// Two of the names the plug-in fetches and never calls, at both ends of its table.
A3D_EXPORT A3DStatus A3DXXXGet() { return A3D_ERROR; }
// Exporting the first and last names lets the loader test check both ends of the table for a
// filled slot.
A3D_EXPORT A3DStatus A3DTopoMultipleVertexCreate() { return A3D_ERROR; }
