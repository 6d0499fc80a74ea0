// libFuzzer target: the 3D library's load path, from the bytes of a PRC file to
// every array its operations hand out, and the normals recalculated for its
// compressed tessellations.
//
// Sections are zlib streams, so random changes to a file's bytes rarely get past
// inflation. The custom mutator therefore also inflates one section, mutates the
// inflated bit stream, deflates it again and mends the offsets of the file header,
// which reaches the parsers behind inflation.
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "A3DInterface.h"
#include "compressed_tess.h"
#include "prc_reader.h"

extern "C" {
A3DStatus A3DDllGetVersion(A3DInt32*, A3DInt32*);
A3DStatus A3DDllInitialize(A3DInt32, A3DInt32);
A3DStatus A3DAsmModelFileLoadFromFile(const char*, const A3DRWParamsLoadData*, A3DAsmModelFile**);
A3DStatus A3DAsmModelFileDelete(A3DAsmModelFile*);
A3DStatus A3DAsmModelFileGet(const A3DAsmModelFile*, A3DAsmModelFileData*);
A3DStatus A3DAsmProductOccurrenceGet(const A3DAsmProductOccurrence*, A3DAsmProductOccurrenceData*);
A3DStatus A3DAsmPartDefinitionGet(const A3DAsmPartDefinition*, A3DAsmPartDefinitionData*);
A3DStatus A3DRiRepresentationItemGet(const A3DRiRepresentationItem*, A3DRiRepresentationItemData*);
A3DStatus A3DEntityGetType(const A3DEntity*, A3DUns32*);
A3DStatus A3DTessBaseGet(const A3DTessBase*, A3DTessBaseData*);
A3DStatus A3DTess3DGet(const A3DTessBase*, A3DTess3DData*);
size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);
}

namespace {

std::string g_path;

template <typename Record>
void Prepare(Record& r) {
  std::memset(&r, 0, sizeof r);
  r.m_usStructSize = sizeof r;
}

// Reads every element of every array handed out, so that a count larger than its
// array shows up under AddressSanitizer. The sum keeps the reads from being dropped.
volatile double g_sink;

class Walker {
 public:
  void Occurrence(const A3DAsmProductOccurrence* occ, int depth) {
    if (++visits_ > 2000 || depth > 64) return;
    A3DAsmProductOccurrenceData d;
    Prepare(d);
    if (A3DAsmProductOccurrenceGet(occ, &d) != A3D_SUCCESS) return;
    if (d.m_pPrototype) Occurrence(d.m_pPrototype, depth + 1);
    if (d.m_pExternalData) Occurrence(d.m_pExternalData, depth + 1);
    for (A3DUns32 i = 0; i < d.m_uiPOccurrencesSize; ++i) Occurrence(d.m_ppPOccurrences[i], depth + 1);
    if (d.m_pPart) Part(d.m_pPart);
    A3DAsmProductOccurrenceGet(nullptr, &d);
  }

 private:
  void Part(const A3DAsmPartDefinition* part) {
    A3DAsmPartDefinitionData d;
    Prepare(d);
    if (A3DAsmPartDefinitionGet(part, &d) != A3D_SUCCESS) return;
    for (A3DUns32 i = 0; i < d.m_uiRepItemsSize; ++i) {
      A3DRiRepresentationItemData item;
      Prepare(item);
      if (A3DRiRepresentationItemGet(d.m_ppRepItems[i], &item) != A3D_SUCCESS) continue;
      Tessellation(item.m_pTessBase);
      A3DRiRepresentationItemGet(nullptr, &item);
    }
    A3DAsmPartDefinitionGet(nullptr, &d);
  }

  void Tessellation(const A3DTessBase* tess) {
    A3DUns32 type = 0;
    if (A3DEntityGetType(tess, &type) != A3D_SUCCESS) return;
    A3DTessBaseData base;
    Prepare(base);
    if (A3DTessBaseGet(tess, &base) != A3D_SUCCESS) return;
    double sum = 0;
    for (A3DUns32 i = 0; i < base.m_uiCoordSize; ++i) sum += base.m_pdCoords[i];
    A3DTess3DData t;
    Prepare(t);
    if (A3DTess3DGet(tess, &t) == A3D_SUCCESS) {
      for (A3DUns32 i = 0; i < t.m_uiTriangulatedIndexSize; ++i) sum += t.m_puiTriangulatedIndexes[i];
      for (A3DUns32 i = 0; i < t.m_uiNormalSize; ++i) sum += t.m_pdNormals[i];
      for (A3DUns32 i = 0; i < t.m_uiWireIndexSize; ++i) sum += t.m_puiWireIndexes[i];
      for (A3DUns32 i = 0; i < t.m_uiTextureCoordSize; ++i) sum += t.m_pdTextureCoords[i];
      for (A3DUns32 f = 0; f < t.m_uiFaceTessSize; ++f) {
        const A3DTessFaceData& face = t.m_psFaceTessData[f];
        for (A3DUns32 i = 0; i < face.m_uiSizesTriangulatedSize; ++i) sum += face.m_puiSizesTriangulated[i];
        for (A3DUns32 i = 0; i < face.m_uiStyleIndexesSize; ++i) sum += face.m_puiStyleIndexes[i];
      }
      A3DTess3DGet(nullptr, &t);
    }
    A3DTessBaseGet(nullptr, &base);
    g_sink = sum;
  }

  int visits_ = 0;
};

uint32_t Word(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
void PutWord(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

bool Inflate(const uint8_t* data, size_t size, std::vector<uint8_t>& out) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return false;
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  uint8_t chunk[16384];
  int rc = Z_OK;
  while (rc == Z_OK && out.size() < (1u << 22)) {
    z.next_out = chunk;
    z.avail_out = sizeof chunk;
    rc = inflate(&z, Z_NO_FLUSH);
    out.insert(out.end(), chunk, chunk + (sizeof chunk - z.avail_out));
  }
  inflateEnd(&z);
  return rc == Z_STREAM_END;
}

// Mutates the inflated contents of one section and puts the file back together.
size_t MutateSection(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
  if (size < 59 || std::memcmp(data, "PRC", 3) != 0) return 0;
  const uint32_t n = Word(data + 43);
  if (n == 0 || n > 64 || 47 + 48ull * n + 12 > size) return 0;
  // Every stream's start: per structure its header and five sections, then the model file.
  std::vector<uint32_t> starts;
  for (uint32_t i = 0; i < n; ++i) {
    const uint8_t* d = data + 47 + 48 * i;
    if (Word(d + 20) != 6) return 0;
    for (int k = 0; k < 6; ++k) starts.push_back(Word(d + 24 + 4 * k));
  }
  const size_t model_slot = 47 + 48 * n;
  starts.push_back(Word(data + model_slot));
  const uint32_t end = Word(data + model_slot + 4);
  starts.push_back(end);
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    if (starts[i] > starts[i + 1] || starts[i + 1] > size) return 0;
  }
  // Pick a compressed stream: any but the structure headers.
  std::vector<size_t> candidates;
  for (size_t i = 0; i + 1 < starts.size(); ++i) {
    if (i % 6 != 0 || i == starts.size() - 2) candidates.push_back(i);
  }
  const size_t pick = candidates[seed % candidates.size()];
  std::vector<uint8_t> inflated;
  if (!Inflate(data + starts[pick], starts[pick + 1] - starts[pick], inflated) || inflated.empty()) return 0;
  const size_t used = inflated.size();
  inflated.resize(used * 2 + 64);
  const size_t mutated = LLVMFuzzerMutate(inflated.data(), used, inflated.size());
  inflated.resize(mutated);
  uLongf zsize = compressBound(static_cast<uLong>(inflated.size()));
  std::vector<uint8_t> z(zsize);
  if (compress2(z.data(), &zsize, inflated.data(), static_cast<uLong>(inflated.size()), 6) != Z_OK) return 0;
  z.resize(zsize);
  const long delta = static_cast<long>(z.size()) - static_cast<long>(starts[pick + 1] - starts[pick]);
  const size_t new_size = static_cast<size_t>(static_cast<long>(size) + delta);
  if (new_size > max_size) return 0;
  std::vector<uint8_t> out(data, data + starts[pick]);
  out.insert(out.end(), z.begin(), z.end());
  out.insert(out.end(), data + starts[pick + 1], data + size);
  for (size_t i = pick + 1; i < starts.size(); ++i) {
    const uint32_t moved = static_cast<uint32_t>(static_cast<long>(starts[i]) + delta);
    // Structure i/6 and its offset i%6; then the model file's start and end.
    if (i < 6 * n) {
      PutWord(out.data() + 47 + 48 * (i / 6) + 24 + 4 * (i % 6), moved);
    } else if (i == 6 * n) {
      PutWord(out.data() + model_slot, moved);
    } else {
      PutWord(out.data() + model_slot + 4, moved);
    }
  }
  std::memcpy(data, out.data(), out.size());
  return out.size();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  A3DInt32 major = 0, minor = 0;
  A3DDllGetVersion(&major, &minor);
  A3DDllInitialize(major, minor);
  const char* dir = std::getenv("TMPDIR");
  g_path = std::string(dir && *dir ? dir : "/tmp") + "/prc-fuzz-" + std::to_string(getpid()) + ".prc";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FILE* f = std::fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  const bool written = std::fwrite(data, 1, size, f) == size;
  if (std::fclose(f) != 0 || !written) return 0;
  A3DAsmModelFile* model = nullptr;
  if (A3DAsmModelFileLoadFromFile(g_path.c_str(), nullptr, &model) == A3D_SUCCESS && model) {
    A3DAsmModelFileData d;
    Prepare(d);
    if (A3DAsmModelFileGet(model, &d) == A3D_SUCCESS) {
      Walker w;
      for (A3DUns32 i = 0; i < d.m_uiPOccurrencesSize; ++i) w.Occurrence(d.m_ppPOccurrences[i], 0);
      A3DAsmModelFileGet(nullptr, &d);
    }
    A3DAsmModelFileDelete(model);
  }
  // The library hands out compressed tessellations decoded, and leaves their
  // normals to the reader where the file asks for them to be recalculated:
  // those are worked out here from the same bytes, and every decoded one is
  // measured as prcinfo measures it.
  a3dlib::PrcModel prc;
  std::string error;
  if (a3dlib::ReadPrc(data, size, prc, error)) {
    a3dlib::DecodedTess decoded;
    for (const auto& fs : prc.file_structures)
      for (const auto& t : fs.tessellations) {
        if (t.type != 173) continue;
        if (!a3dlib::DecodeCompressedTess(t.compressed, decoded, error)) continue;
        double sum = a3dlib::OriginMiss(t.compressed, decoded) + a3dlib::CheckFlatFaces(t.compressed, decoded).miss +
                     a3dlib::AgainstStoredNormals(t.compressed, decoded);
        if (t.compressed.must_recalculate_normals) {
          a3dlib::RecalculateNormals(t.compressed, decoded);
          for (uint32_t n : decoded.corner_normals) sum += decoded.normals.at(3 * size_t(n));
        }
        g_sink = sum;
      }
  }
  return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned int seed) {
  if (seed % 3 != 0) {
    const size_t mutated = MutateSection(data, size, max_size, seed / 3);
    if (mutated != 0) return mutated;
  }
  return LLVMFuzzerMutate(data, size, max_size);
}
