// Reading one PRC file through the 3D library and walking its assembly tree
// down to every representation item, whose tessellation becomes one mesh.
//
// The walk is depth-first and strict: the first entity that cannot be read or
// converted ends the walk of the whole file, with the Last-error message set.
// All operations return 1 on success and 0 on failure.
#pragma once

#include <vector>

#include "A3DInterface.h"
#include "MeshList.h"

// Occurrences nest no deeper than this; deeper models are refused rather than
// risking the stack of the host's thread.
constexpr int kMaxOccurrenceDepth = 512;

// Shared occurrences are walked once for every reference, so a model that
// shares them level upon level asks for exponentially many visits; a model
// file is refused beyond this many.
constexpr long kMaxOccurrenceVisits = 1L << 20;

// The state of one model file's walk: the occurrences from the root down to
// the one being walked, so that an occurrence reached again below itself is
// recognised as a cycle, and the occurrences visited so far.
struct OccurrencePath {
  std::vector<const A3DAsmProductOccurrence*> occurrences;
  long visits = 0;
};

// Loads the file at `path` (handed to the library unchanged), walks it and deletes it again.
int ReadModelFileMeshes(const char* path, MeshList& meshes);
int WalkModelFile(const A3DAsmModelFile* modelFile, MeshList& meshes);
// Walks an occurrence as the root of a tree of its own.
int WalkProductOccurrence(const A3DAsmProductOccurrence* occurrence, MeshList& meshes);
// Walks an occurrence below those on `path`, counting its visits there.
int WalkProductOccurrence(const A3DAsmProductOccurrence* occurrence, MeshList& meshes, OccurrencePath& path);
int WalkPartDefinition(const A3DAsmPartDefinition* part, MeshList& meshes);
int WalkRepresentationItem(const A3DRiRepresentationItem* item, MeshList& meshes);
