// Writes small PRC files into a folder, as starting points for the fuzzer.
#include <string>

#include "prc_writer.h"

using namespace prcwriter;

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const std::string dir = argv[1];
  int written = 0;
  // Bit 0 of the variant goes to SetA3DSchemas and bit 1 adds user data bits, so 0 to 3 give each
  // combination once: variant 2 has user data bits and no schemas.
  for (int variant = 0; variant < 4; ++variant) {
    PrcBuilder b;
    b.SetA3DSchemas(variant & 1);
    if (variant & 2) b.SetUserDataBits(9);
    const uint32_t other = b.AddFileStructure();
    PartId shared = b.AddPart({{0, 0, 0}, {1, 1, 1}}, other);
    b.AddMesh(shared, MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, {0, 1, 2, 1, 3, 2}));
    OccId proto = b.AddOccurrence(shared);
    PartId part = b.AddPart();
    Tess3D strips;
    strips.coords = {0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0, 2, 0, 0};
    strips.must_recalculate_normals = true;
    TessFace face;
    face.used_entities_flags = kFaceTriangleFan | kFaceTriangleStripe;
    face.sizes_triangulated = {1, 3, 1, 4};
    // Offsets into the coordinate doubles, not point numbers: 12 is the fifth point, which starts
    // at coords[12].
    strips.triangulated = {0, 3, 6, 0, 3, 6, 9, 12};
    strips.faces = {face};
    b.AddMesh(part, strips);
    ItemId set = b.AddSet(part);
    b.AddItem(set, ItemType::kPolyBrepModel, b.AddTess3D(MakeTriangleMesh({0, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 1, 2})));
    WireTess wire;
    wire.coords = {0, 0, 0, 1, 1, 1};
    wire.wire_indexes = {2, 0, 3};
    b.AddItem(part, ItemType::kPolyWire, b.AddWire(wire));
    OccId root = b.AddOccurrence(part);
    OccId son = b.AddOccurrence();
    // The son is given no part; its geometry comes through the prototype, whose part went into the
    // added file structure.
    b.SetPrototype(son, proto);
    b.SetTranslation(son, 1, 2, 3);
    b.AddSon(root, son);
    b.SetRoots({root});
    written += b.WritePrcFile(dir + "/writer-" + std::to_string(variant) + ".prc");
  }
  // Each write adds its result to the sum, so the exit status is 0 only when all four succeeded.
  return written == 4 ? 0 : 1;
}
