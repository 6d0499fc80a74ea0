// The scripted 3D library the tests load as "A3DLIB.dll". A test reaches the
// library's script through the exported FakeA3DScript() and sets what each
// operation answers; the library records every call in the script's log.
//
// Handles handed to the plug-in are addresses of FakeEntity objects the script
// owns. Records are filled with copies of the entities' arrays, held until the
// plug-in releases the record (a Get with a null entity); the script counts
// records filled and not yet released.
#pragma once

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "A3DInterface.h"

struct FakeFace {
  A3DUns32 flags = 0;
  A3DUns32 start = 0;
  std::vector<A3DUns32> sizes;
  A3DUns32 textureIndexesPerVertex = 0;
};

struct FakeEntity {
  enum Kind { kModelFile, kOccurrence, kPart, kItem, kTessellation };
  Kind kind = kOccurrence;
  std::string name;                   // in the log
  A3DStatus getStatus = A3D_SUCCESS;  // what this entity's Get answers
  bool withholdsArrays = false;       // Get gives the arrays' counts but no elements
  // Model file: roots; occurrence: sons; part: representation items.
  std::vector<FakeEntity*> children;
  FakeEntity* part = nullptr;
  FakeEntity* prototype = nullptr;
  FakeEntity* externalData = nullptr;
  A3DUns8 behaviour = 0;               // occurrence: hidden/removed bits
  FakeEntity* tessellation = nullptr;  // representation item
  // Tessellation.
  A3DUns32 type = kA3DTypeTess3D;
  A3DStatus typeStatus = A3D_SUCCESS;
  A3DStatus tess3DStatus = A3D_SUCCESS;
  std::vector<double> coordinates;
  std::vector<A3DUns32> indexes;
  std::vector<FakeFace> faces;
  bool mustRecalculateNormals = false;
};

// What the library put into one record: copies the record's arrays point into.
struct FakeHold {
  std::string what;  // operation and entity, for the log
  std::vector<A3DEntity*> handles;
  std::vector<double> doubles;
  std::vector<A3DUns32> indexes;
  std::vector<A3DTessFaceData> faces;
  std::vector<std::vector<A3DUns32>> faceSizes;  // reserved up front: never moves
};

struct FakeA3DScript {
  // Version and initialisation.
  bool writesVersion = true;
  A3DInt32 major = 2;
  A3DInt32 minor = 0;
  A3DStatus getVersionStatus = A3D_SUCCESS;
  A3DStatus initializeStatus = A3D_SUCCESS;
  // Model file loading.
  A3DStatus loadStatus = A3D_SUCCESS;
  FakeEntity* model = nullptr;

  std::vector<std::string> log;
  bool logging = true;
  int modelsDeleted = 0;
  // Faults of the caller that the library noticed (records not prepared,
  // handles not preset); each is a line of text.
  std::vector<std::string> misuse;
  // Records filled and not yet released, by the record's address.
  std::map<const void*, FakeHold> heldRecords;

  std::deque<FakeEntity> entities;

  FakeEntity* Add(FakeEntity::Kind kind, const std::string& name) {
    entities.emplace_back();
    entities.back().kind = kind;
    entities.back().name = name;
    return &entities.back();
  }
  void Reset() { *this = FakeA3DScript(); }
  void Log(const std::string& line) {
    if (logging) log.push_back(line);
  }
};

// The library's export that hands over its script.
#define FAKE_A3D_SCRIPT_EXPORT "FakeA3DGetScript"
typedef FakeA3DScript* (*FakeA3DGetScriptFunction)();
