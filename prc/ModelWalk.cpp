#include "ModelWalk.h"

#include <algorithm>

#include "A3DLoader.h"
#include "A3DRecord.h"
#include "LastError.h"
#include "TessellationToMesh.h"

namespace {
// One level of the walk: reads the entity's record, visits what it holds while
// the record keeps the children's handles, then releases it.
template <typename Record, typename Get, typename Visit>
int WalkLevel(Get get, const A3DEntity* entity, const char* failure, Visit visit) {
  Record data;
  PrepareA3DRecord(data);
  if (get(entity, &data) != A3D_SUCCESS) {
    SetLastErrorMessage(failure);
    return 0;
  }
  const int result = visit(data);
  get(nullptr, &data);
  return result;
}

// Visits the children in array order up to the first failure. An array the
// library announces but does not hand over cannot be walked.
template <typename Element, typename Visit>
int WalkEach(A3DUns32 count, Element* const* children, const char* failure, Visit visit) {
  if (count != 0 && children == nullptr) {
    SetLastErrorMessage(failure);
    return 0;
  }
  for (A3DUns32 i = 0; i < count; ++i) {
    if (!visit(children[i])) return 0;
  }
  return 1;
}

const char kOccurrenceFailure[] = "Unable to retrieve product occurence data";
}  // namespace

int ReadModelFileMeshes(const char* path, MeshList& meshes) {
  A3DAsmModelFile* modelFile = nullptr;
  if (A3DAsmModelFileLoadFromFileEntry()(path, nullptr, &modelFile) != A3D_SUCCESS) {
    SetLastErrorMessage("Unable to load model file");
    return 0;
  }
  const int result = WalkModelFile(modelFile, meshes);
  A3DAsmModelFileDeleteEntry()(modelFile);
  return result;
}

int WalkModelFile(const A3DAsmModelFile* modelFile, MeshList& meshes) {
  const char* failure = "Unable to retrieve model file data";
  OccurrencePath path;
  return WalkLevel<A3DAsmModelFileData>(
      A3DAsmModelFileGetEntry(), modelFile, failure, [&](A3DAsmModelFileData& data) {
        return WalkEach(
            data.m_uiPOccurrencesSize, data.m_ppPOccurrences, failure,
            [&](const A3DAsmProductOccurrence* root) { return WalkProductOccurrence(root, meshes, path); });
      });
}

int WalkProductOccurrence(const A3DAsmProductOccurrence* occurrence, MeshList& meshes) {
  OccurrencePath path;
  return WalkProductOccurrence(occurrence, meshes, path);
}

int WalkProductOccurrence(const A3DAsmProductOccurrence* occurrence, MeshList& meshes, OccurrencePath& path) {
  // A model whose occurrences lead back to one of their own ancestors would
  // otherwise be walked until the stack runs out. Occurrences shared without
  // being ancestors are still walked once for every reference.
  std::vector<const A3DAsmProductOccurrence*>& above = path.occurrences;
  if (occurrence != nullptr && std::find(above.begin(), above.end(), occurrence) != above.end()) {
    SetLastErrorMessage("Product occurrences refer to each other in a cycle");
    return 0;
  }
  if (above.size() >= static_cast<std::size_t>(kMaxOccurrenceDepth)) {
    SetLastErrorMessage("Product occurrences are nested too deeply");
    return 0;
  }
  if (++path.visits > kMaxOccurrenceVisits) {
    SetLastErrorMessage("Product occurrences are shared too often to walk");
    return 0;
  }
  auto below = [&](const A3DAsmProductOccurrence* next) { return WalkProductOccurrence(next, meshes, path); };
  return WalkLevel<A3DAsmProductOccurrenceData>(
      A3DAsmProductOccurrenceGetEntry(), occurrence, kOccurrenceFailure,
      [&](A3DAsmProductOccurrenceData& data) {
        above.push_back(occurrence);
        int result = 1;
        if (data.m_pPrototype != nullptr) result = below(data.m_pPrototype);
        if (result && data.m_pExternalData != nullptr) result = below(data.m_pExternalData);
        if (result)
          result = WalkEach(data.m_uiPOccurrencesSize, data.m_ppPOccurrences, kOccurrenceFailure, below);
        above.pop_back();
        if (result && data.m_pPart != nullptr) result = WalkPartDefinition(data.m_pPart, meshes);
        return result;
      });
}

int WalkPartDefinition(const A3DAsmPartDefinition* part, MeshList& meshes) {
  const char* failure = "Unable to retrieve part definition data";
  return WalkLevel<A3DAsmPartDefinitionData>(
      A3DAsmPartDefinitionGetEntry(), part, failure, [&](A3DAsmPartDefinitionData& data) {
        return WalkEach(
            data.m_uiRepItemsSize, data.m_ppRepItems, failure,
            [&](const A3DRiRepresentationItem* item) { return WalkRepresentationItem(item, meshes); });
      });
}

int WalkRepresentationItem(const A3DRiRepresentationItem* item, MeshList& meshes) {
  // A null tessellation goes on like any other; the library's answers for it decide.
  return WalkLevel<A3DRiRepresentationItemData>(
      A3DRiRepresentationItemGetEntry(), item, "Unable to retrieve representation item data",
      [&](A3DRiRepresentationItemData& data) { return TessellationToMesh(data.m_pTessBase, meshes); });
}
