// The built 3D library module, loaded the way the plug-in loads it: by path,
// with its twelve operations fetched by name.
#pragma once

#include <A3DInterface.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "mini_json.h"

using Json = minijson::Value;

// Process-wide set of library operations. The private constructor opens the library on the first
// Get() and fills one pointer per name. The handle is not closed here, so the pointers stay valid
// for later tests.
struct A3DModule {
  void* handle = nullptr;
  PFA3DDllGetVersion GetVersion = nullptr;
  PFA3DDllInitialize Initialize = nullptr;
  PFA3DDllTerminate Terminate = nullptr;
  PFA3DAsmModelFileLoadFromFile Load = nullptr;
  PFA3DAsmModelFileDelete Delete = nullptr;
  PFA3DAsmModelFileGet ModelFileGet = nullptr;
  PFA3DAsmProductOccurrenceGet OccurrenceGet = nullptr;
  PFA3DAsmPartDefinitionGet PartGet = nullptr;
  PFA3DRiRepresentationItemGet ItemGet = nullptr;
  PFA3DEntityGetType GetType = nullptr;
  PFA3DTessBaseGet TessBaseGet = nullptr;
  PFA3DTess3DGet Tess3DGet = nullptr;

  static A3DModule& Get() {
    static A3DModule module;
    return module;
  }

  // Tess3DGet is the last slot the constructor fills, so it is still null when dlopen failed and
  // the constructor returned early.
  bool Ready() const { return Tess3DGet != nullptr; }

  // Initialises with the pair the library reports.
  A3DStatus Start() {
    // GetVersion and Initialize are called without a null check, so Start() may run only once
    // Ready() holds.
    A3DInt32 major = 0, minor = 0;
    GetVersion(&major, &minor);
    return Initialize(major, minor);
  }

 private:
  A3DModule() {
    // RTLD_NOW resolves the library's function references at load, so an unresolved one fails here
    // and not in the middle of a test. RTLD_LOCAL keeps its symbols from being used to resolve
    // libraries loaded later.
    handle = dlopen(A3DLIB_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return;
    Fetch(GetVersion, "A3DDllGetVersion");
    Fetch(Initialize, "A3DDllInitialize");
    Fetch(Terminate, "A3DDllTerminate");
    Fetch(Load, "A3DAsmModelFileLoadFromFile");
    Fetch(Delete, "A3DAsmModelFileDelete");
    Fetch(ModelFileGet, "A3DAsmModelFileGet");
    Fetch(OccurrenceGet, "A3DAsmProductOccurrenceGet");
    Fetch(PartGet, "A3DAsmPartDefinitionGet");
    Fetch(ItemGet, "A3DRiRepresentationItemGet");
    Fetch(GetType, "A3DEntityGetType");
    Fetch(TessBaseGet, "A3DTessBaseGet");
    Fetch(Tess3DGet, "A3DTess3DGet");
  }
  template <typename F>
  void Fetch(F& slot, const char* name) {
    // dlsym gives an untyped address and F comes from the slot, so nothing checks that the name
    // belongs to that signature. The pairs listed in the constructor must match by hand. A name
    // that is not found leaves null.
    slot = reinterpret_cast<F>(dlsym(handle, name));
  }
};

// A test that needs the module initialised; terminates it afterwards.
class LibraryTest : public ::testing::Test {
 protected:
  A3DModule& lib = A3DModule::Get();
  void SetUp() override {
    // A fatal failure here skips the test body, which can therefore call through lib without
    // checks of its own.
    ASSERT_TRUE(lib.Ready()) << "cannot load " << A3DLIB_PATH << ": " << dlerror();
    ASSERT_EQ(lib.Start(), A3D_SUCCESS);
  }
  void TearDown() override {
    // gtest runs TearDown even after SetUp has failed, and Terminate would then be a null pointer.
    if (lib.Ready()) lib.Terminate();
  }
};

// Makes the record that is passed to a Get operation. The size is stored after the memset, which
// would otherwise wipe it.
template <typename Record>
Record Zeroed() {
  Record r;
  std::memset(static_cast<void*>(&r), 0, sizeof r);
  r.m_usStructSize = sizeof r;
  return r;
}

inline std::string CorpusDir() { return TRAXEL_CORPUS_DIR; }

inline bool HaveCorpus() {
  std::ifstream in(CorpusDir() + "/prc/INDEX.json");
  return bool(in);
}

// A file that cannot be opened gives an empty vector and no error.
inline std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline Json CorpusIndex() {
  std::vector<uint8_t> bytes = ReadBytes(CorpusDir() + "/prc/INDEX.json");
  return minijson::Parse(std::string(bytes.begin(), bytes.end()));
}

// This has to be a macro: GTEST_SKIP returns from the function it stands in, so inside a helper it
// would end the helper and not the test.
#define SKIP_WITHOUT_CORPUS()                                                              \
  do {                                                                                     \
    if (!HaveCorpus()) GTEST_SKIP() << "no PRC corpus at " << CorpusDir() << "/prc";        \
  } while (0)

// The strict walk of the plug-in over the operations, counting what the mesh
// conversion would produce.
struct WalkResult {
  bool ok = true;
  bool not_decoded = false;  // stopped on a compressed tessellation the library could not decode
  std::string message;
  size_t meshes = 0;
  uint64_t triangles = 0;
  uint64_t vertices = 0;
  // Counts visits, not distinct occurrences: a prototype shared by two occurrences adds two.
  size_t occurrences_visited = 0;
};

// Goes depth first and stops at the first failure, keeping the counts gathered until then. result_
// is not reset between calls, so each model needs a new Walker.
class Walker {
 public:
  explicit Walker(A3DModule& lib) : lib_(lib) {}

  WalkResult Walk(A3DAsmModelFile* model) {
    auto data = Zeroed<A3DAsmModelFileData>();
    if (lib_.ModelFileGet(model, &data) != A3D_SUCCESS) return Fail("Unable to retrieve model file data");
    for (A3DUns32 i = 0; i < data.m_uiPOccurrencesSize && result_.ok; ++i) Occurrence(data.m_ppPOccurrences[i], 0);
    // The call with a null entity hands the filled record back, so it comes after the last use of
    // the record's arrays. The methods below end the same way.
    lib_.ModelFileGet(nullptr, &data);
    return result_;
  }

 private:
  WalkResult Fail(const std::string& message) {
    // Only the first failure is recorded; a later one cannot replace its message.
    if (result_.ok) {
      result_.ok = false;
      result_.message = message;
    }
    return result_;
  }

  void Occurrence(A3DAsmProductOccurrence* po, int depth) {
    // The roots start at depth 0, so depths up to 200 are visited and the next one ends the walk.
    // Without the limit, a prototype that refers back to its user would recurse until the stack
    // ran out.
    if (depth > 200) {
      Fail("occurrence cycle");
      return;
    }
    ++result_.occurrences_visited;
    auto data = Zeroed<A3DAsmProductOccurrenceData>();
    if (lib_.OccurrenceGet(po, &data) != A3D_SUCCESS) {
      Fail("Unable to retrieve product occurence data");
      return;
    }
    // Prototype, external data, children and then the part: this order decides which failure comes
    // first and how many meshes are counted before it. Each later step checks ok because an
    // earlier one may have failed deeper down.
    if (data.m_pPrototype) Occurrence(data.m_pPrototype, depth + 1);
    if (result_.ok && data.m_pExternalData) Occurrence(data.m_pExternalData, depth + 1);
    for (A3DUns32 i = 0; i < data.m_uiPOccurrencesSize && result_.ok; ++i)
      Occurrence(data.m_ppPOccurrences[i], depth + 1);
    if (result_.ok && data.m_pPart) Part(data.m_pPart);
    lib_.OccurrenceGet(nullptr, &data);
  }

  void Part(A3DAsmPartDefinition* part) {
    auto data = Zeroed<A3DAsmPartDefinitionData>();
    if (lib_.PartGet(part, &data) != A3D_SUCCESS) {
      Fail("Unable to retrieve part definition data");
      return;
    }
    for (A3DUns32 i = 0; i < data.m_uiRepItemsSize && result_.ok; ++i) Item(data.m_ppRepItems[i]);
    lib_.PartGet(nullptr, &data);
  }

  void Item(A3DRiRepresentationItem* item) {
    auto data = Zeroed<A3DRiRepresentationItemData>();
    if (lib_.ItemGet(item, &data) != A3D_SUCCESS) {
      Fail("Unable to retrieve representation item data");
      return;
    }
    // A null tessellation is passed on as it is; the status TessBaseGet returns for it decides
    // whether the walk goes on.
    Tessellation(data.m_pTessBase);
    lib_.ItemGet(nullptr, &data);
  }

  void Tessellation(A3DTessBase* tess) {
    auto base = Zeroed<A3DTessBaseData>();
    A3DStatus status = lib_.TessBaseGet(tess, &base);
    if (status != A3D_SUCCESS) {
      // The message is the same for every failing status, so this flag alone tells callers that
      // decoding was the cause.
      result_.not_decoded = status == A3D_NOT_DECODED;
      Fail("Unable to retrieve tesselation data");
      return;
    }
    A3DUns32 type = 0;
    if (lib_.GetType(tess, &type) != A3D_SUCCESS) {
      Fail("Unable to get tesselation type");
    } else if (type != kA3DTypeTess3D) {
      Fail("Unsupported tesselation type");
    } else {
      auto data = Zeroed<A3DTess3DData>();
      if (lib_.Tess3DGet(tess, &data) != A3D_SUCCESS) {
        Fail("Unable to retrieve tesselation 3d data");
      } else {
        ++result_.meshes;
        // The size counts single coordinates: 30 of them are 10 vertices.
        result_.vertices += base.m_uiCoordSize / 3;
        result_.triangles += Triangles(data);
        lib_.Tess3DGet(nullptr, &data);
      }
    }
    lib_.TessBaseGet(nullptr, &base);
  }

  // Triangles the face descriptors declare (six index entries each when there are none).
  static uint64_t Triangles(const A3DTess3DData& data) {
    if (data.m_uiFaceTessSize == 0) return data.m_uiTriangulatedIndexSize / 6;
    uint64_t total = 0;
    for (A3DUns32 f = 0; f < data.m_uiFaceTessSize; ++f) {
      const A3DTessFaceData& face = data.m_psFaceTessData[f];
      A3DUns32 k = 0;
      // Takes the sizes one after another. Past the end it yields 0, so a short array adds no
      // triangles and is not read out of bounds.
      auto next = [&]() { return k < face.m_uiSizesTriangulatedSize ? face.m_puiSizesTriangulated[k++] : 0u; };
      for (unsigned bit = 0; bit < 16; ++bit) {
        A3DUns32 flag = 1u << bit;
        if (!(face.m_usUsedEntitiesFlags & flag)) continue;
        // Sizes are consumed in ascending bit order. Bits 0, 1, 4, 5, 8, 9, 12 and 13 take one
        // entry, a triangle count. The others take a number of runs and then one point count per
        // run.
        if (flag & 0x3333) {
          total += next();
        } else {
          A3DUns32 n = next();
          for (A3DUns32 i = 0; i < n; ++i) {
            A3DUns32 count = next() & kA3DTessFaceDataNormalMask;
            // A run of n points makes n - 2 triangles, so the entries 2, 5, 4 give 3 + 2 = 5. The
            // test keeps the unsigned subtraction from wrapping for counts below 2.
            if (count >= 3) total += count - 2;
          }
        }
      }
    }
    return total;
  }

  A3DModule& lib_;
  WalkResult result_;
};
