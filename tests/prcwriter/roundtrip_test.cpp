// Files from the writer read back through the 3D library's PRC reader: what was
// written comes back, whatever way the writer encodes it.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <random>

#include "prc_reader.h"
#include "prc_writer.h"

namespace {

using namespace prcwriter;

struct Options {
  const char* name;
  bool schemas;
  uint32_t user_data_bits;
  DoubleEncoding doubles;
  uint32_t authoring;
};

// Doubles that stress the codes: specials, fills, copies, tiny and huge values.
std::vector<double> AwkwardCoords(size_t points, uint32_t seed) {
  std::vector<double> v = {0.0, 1.0, -1.0, 0.5, 0.1, 1165.0, -360.0, 2 * M_PI, 1e-300, -1.7e308, 3.0, 0.001};
  std::mt19937_64 rng(seed);
  while (v.size() < 3 * points) {
    uint64_t bits = rng();
    if (v.size() % 3 == 0) bits &= 0xFFFFFFFFFF000000ull;
    if (((bits >> 52) & 0x7FF) == 0x7FF) continue;
    double d;
    std::memcpy(&d, &bits, sizeof d);
    v.push_back(d);
  }
  v.resize(3 * points);
  return v;
}

Tess3D FacesOfEveryKind() {
  Tess3D t;
  t.coords = AwkwardCoords(10, 3);
  t.normals = {0, 0, 1, 0, 1, 0};
  // Face 0: two plain triangles (normal, point) per corner.
  TessFace plain;
  plain.used_entities_flags = kFaceTriangle;
  plain.sizes_triangulated = {2};
  plain.line_attributes = {1};
  plain.behaviour = 0x2;
  for (uint32_t p : {0u, 3u, 6u, 3u, 6u, 9u}) t.triangulated.insert(t.triangulated.end(), {0u, p});
  // Face 1: a fan of 5 and a strip of 4, then a one-normal strip with a single normal.
  TessFace mixed;
  mixed.used_entities_flags = kFaceTriangleFan | kFaceTriangleStripe | kFaceTriangleStripeOneNormal;
  mixed.start_triangulated = static_cast<uint32_t>(t.triangulated.size());
  mixed.sizes_triangulated = {1, 5, 1, 4, 1, 3 | kNormalSingle};
  mixed.start_wire = 2;
  mixed.sizes_wire = {3, 0x8000 | 2};
  for (uint32_t p : {0u, 3u, 6u, 9u, 12u}) t.triangulated.insert(t.triangulated.end(), {3u, p});
  for (uint32_t p : {15u, 18u, 21u, 24u}) t.triangulated.insert(t.triangulated.end(), {3u, p});
  t.triangulated.insert(t.triangulated.end(), {0u, 24u, 27u, 0u});
  // Face 2: textured triangles with two texture indices per vertex.
  TessFace textured;
  textured.used_entities_flags = kFaceTriangleTextured;
  textured.start_triangulated = static_cast<uint32_t>(t.triangulated.size());
  textured.sizes_triangulated = {1};
  textured.texture_coord_indexes = 2;
  for (uint32_t p : {0u, 3u, 6u}) t.triangulated.insert(t.triangulated.end(), {0u, 0u, 2u, p});
  t.faces = {plain, mixed, textured};
  t.texture_coords = {0, 0, 1, 0, 0.25, 0.75};
  t.wire_indices = {0, 3, 6};
  t.has_loops = true;
  return t;
}

// A model touching every kind of data the writer writes, in three file structures.
PrcBuilder RichModel(const Options& o) {
  PrcBuilder b;
  if (o.authoring) b.SetVersions(7094, o.authoring);
  b.SetA3DSchemas(o.schemas);
  b.SetUserDataBits(o.user_data_bits);
  b.SetDoubleEncoding(o.doubles);
  b.SetUnit(25.4);
  b.SetModelName("rich");
  const uint32_t fs1 = b.AddFileStructure();
  const uint32_t fs2 = b.AddFileStructure();

  // Structure 1: a shared part, used by occurrences elsewhere.
  PartId shared = b.AddPart({{-1, -2, -3}, {4, 5, 6.5}}, fs1);
  b.AddMesh(shared, FacesOfEveryKind());
  OccId shared_occ = b.AddOccurrence(shared);
  b.SetName(shared_occ, "shared");

  // Structure 2: external data, a wire and a markup, a point set, no tessellation.
  PartId extra = b.AddPart({}, fs2);
  WireTess wire;
  wire.coords = {0, 0, 0, 1, 1, 1, 2, 0, 0};
  wire.wire_indexes = {0x10000000u | 3, 0, 3, 6};
  b.AddItem(extra, ItemType::kPolyWire, b.AddWire(wire, fs2));
  MarkupTess markup;
  markup.coords = {0.5, 0.5, 0};
  markup.codes = {0x08000000u, 7};
  markup.texts = {"Note", "Ø 12"};
  markup.label = "label";
  markup.behaviour = 0x11;
  b.AddItem(extra, ItemType::kCurve, b.AddMarkup(markup, fs2));
  ItemId points = b.AddItem(extra, ItemType::kPointSet);
  b.SetPointSetPoints(points, {1, 2, 3, 4, 5, 6});
  b.AddItem(extra, ItemType::kBrepModel);
  OccId external = b.AddOccurrence(extra);

  // Structure 0: the root with sons, sets nested two deep, locations.
  PartId own = b.AddPart({{0, 0, 0}, {1, 1, 1}});
  b.AddMesh(own, MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}));
  ItemId set = b.AddSet(own);
  b.AddItem(set, ItemType::kPolyBrepModel,
            b.AddTess3D(MakeTriangleMesh(AwkwardCoords(4, 9), {0, 1, 2, 2, 3, 0}, false)));
  ItemId inner = b.AddItem(set, ItemType::kSet);
  b.AddItem(inner, ItemType::kPolyBrepModel, b.AddTess3D(MakeTriangleMesh({0, 0, 0, 0, 0, 1, 0, 1, 0}, {0, 2, 1})));
  OccId root = b.AddOccurrence(own);
  b.SetName(root, "root");
  OccId son_a = b.AddOccurrence();
  OccId son_b = b.AddOccurrence();
  b.SetName(son_a, "root");  // the same name as the current one
  b.SetName(son_b, "second");
  b.SetPrototype(son_a, shared_occ);
  b.SetExternalData(son_b, external);
  b.SetTranslation(son_a, 10, -20, 0.1);
  b.SetLocation(son_b, {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, 6, 7, 1});
  b.SetBehaviour(son_b, 0x2000);
  b.SetProductFlags(son_b, 0x4);
  b.AddSon(root, son_a);
  b.AddSon(root, son_b);
  OccId local_proto = b.AddOccurrence(own);
  b.SetPrototype(son_b, local_proto);
  b.SetRoots({root, shared_occ});
  return b;
}

a3dlib::PrcModel Read(const std::vector<uint8_t>& bytes) {
  a3dlib::PrcModel model;
  std::string error;
  EXPECT_TRUE(a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error)) << error;
  return model;
}

void ExpectSameBits(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    EXPECT_TRUE(std::memcmp(&got[i], &want[i], sizeof(double)) == 0 || (got[i] == 0 && want[i] == 0))
        << what << "[" << i << "]: " << std::hexfloat << got[i] << " != " << want[i];
  }
}

void ExpectTess3D(const a3dlib::PrcTessellation& got, const Tess3D& want, bool has_recalc_fields) {
  EXPECT_EQ(got.type, 172u);
  ExpectSameBits(got.coords, want.coords, "coords");
  ExpectSameBits(got.normals, want.normals, "normals");
  ExpectSameBits(got.texture_coords, want.texture_coords, "texture coords");
  EXPECT_EQ(got.wire_indices, want.wire_indices);
  EXPECT_EQ(got.triangulated_indices, want.triangulated);
  EXPECT_EQ(got.has_faces, want.has_faces);
  if (has_recalc_fields) {
    EXPECT_EQ(got.has_loops, want.has_loops);
    EXPECT_EQ(got.must_recalculate_normals, want.must_recalculate_normals);
    if (want.must_recalculate_normals) {
      EXPECT_EQ(got.crease_angle, want.crease_angle);
    }
  }
  ASSERT_EQ(got.faces.size(), want.faces.size());
  for (size_t f = 0; f < want.faces.size(); ++f) {
    const auto& g = got.faces[f];
    const auto& w = want.faces[f];
    EXPECT_EQ(g.used_entities_flag, w.used_entities_flags) << f;
    EXPECT_EQ(g.start_triangulated, w.start_triangulated) << f;
    EXPECT_EQ(g.sizes_triangulated, w.sizes_triangulated) << f;
    EXPECT_EQ(g.texture_coords_per_vertex, w.texture_coord_indexes) << f;
    EXPECT_EQ(g.line_attributes, w.line_attributes) << f;
    EXPECT_EQ(g.start_wire, w.start_wire) << f;
    EXPECT_EQ(g.sizes_wire, w.sizes_wire) << f;
    if (!w.line_attributes.empty()) {
      EXPECT_EQ(g.behaviour, w.behaviour) << f;
    }
    EXPECT_FALSE(g.has_vertex_colors);
  }
}

class PrcWriterRoundTrip : public ::testing::TestWithParam<Options> {};

TEST_P(PrcWriterRoundTrip, EverythingWrittenComesBack) {
  const Options& o = GetParam();
  const std::vector<uint8_t> bytes = RichModel(o).Build();
  const a3dlib::PrcModel m = Read(bytes);
  ASSERT_EQ(m.file_structures.size(), 3u);
  EXPECT_EQ(m.unit, 25.4);
  EXPECT_EQ(m.name, "rich");
  EXPECT_EQ(m.file_bytes, bytes.size());
  const bool recalc_fields = o.authoring == 0 || o.authoring >= 7047;

  // Every section stream the reader parses is consumed up to its pad bits.
  auto consumed = [](const a3dlib::PrcStreamStats& s, const char* what) {
    EXPECT_TRUE(s.present) << what;
    EXPECT_LE(s.consumed_bits, 8 * s.inflated_bytes) << what;
    EXPECT_GT(s.consumed_bits + 8, 8 * s.inflated_bytes) << what;
  };
  consumed(m.model_stats, "model file");
  for (const auto& fs : m.file_structures) {
    consumed(fs.stats[a3dlib::kPrcGlobals], "globals");
    consumed(fs.stats[a3dlib::kPrcTree], "tree");
    consumed(fs.stats[a3dlib::kPrcTessellation], "tessellation");
    if (o.schemas) {
      EXPECT_EQ(fs.schemas.count(2), 1u);
      EXPECT_EQ(fs.schemas.count(802), 1u);
      EXPECT_EQ(fs.schemas.count(303), 1u);
    } else {
      EXPECT_TRUE(fs.schemas.empty());
    }
  }

  // Structure 1: the shared part with faces of every kind.
  const auto& fs1 = m.file_structures[1];
  ASSERT_EQ(fs1.parts.size(), 1u);
  const double box[6] = {-1, -2, -3, 4, 5, 6.5};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fs1.parts[0].bbox[i], box[i]);
  ASSERT_EQ(fs1.parts[0].items.size(), 1u);
  EXPECT_EQ(fs1.parts[0].items[0].type, 237u);
  EXPECT_EQ(fs1.parts[0].items[0].biased_tessellation, 1u);
  ASSERT_EQ(fs1.tessellations.size(), 1u);
  ExpectTess3D(fs1.tessellations[0], FacesOfEveryKind(), recalc_fields);
  ASSERT_EQ(fs1.occurrences.size(), 1u);
  EXPECT_EQ(fs1.occurrences[0].name, "shared");
  EXPECT_EQ(fs1.occurrences[0].biased_part, 1u);
  EXPECT_EQ(fs1.biased_root_occurrence, 1u);

  // Structure 2: wire, markup, point set, an item without tessellation.
  const auto& fs2 = m.file_structures[2];
  ASSERT_EQ(fs2.tessellations.size(), 2u);
  EXPECT_EQ(fs2.tessellations[0].type, 175u);
  ExpectSameBits(fs2.tessellations[0].coords, {0, 0, 0, 1, 1, 1, 2, 0, 0}, "wire coords");
  EXPECT_EQ(fs2.tessellations[0].wire_indices, (std::vector<uint32_t>{0x10000003u, 0, 3, 6}));
  EXPECT_EQ(fs2.tessellations[1].type, 176u);
  EXPECT_EQ(fs2.tessellations[1].markup_codes, (std::vector<uint32_t>{0x08000000u, 7}));
  EXPECT_EQ(fs2.tessellations[1].markup_texts, (std::vector<std::string>{"Note", "Ø 12"}));
  ASSERT_EQ(fs2.parts.size(), 1u);
  const auto& items2 = fs2.parts[0].items;
  ASSERT_EQ(items2.size(), 4u);
  const uint32_t types2[] = {238, 233, 236, 232};
  const uint32_t tess2[] = {1, 2, 0, 0};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(items2[i].type, types2[i]);
    EXPECT_EQ(items2[i].biased_tessellation, tess2[i]);
  }

  // Structure 0: the tree.
  const auto& fs0 = m.file_structures[0];
  ASSERT_EQ(fs0.tessellations.size(), 3u);
  ExpectTess3D(fs0.tessellations[0], MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2}), recalc_fields);
  if (recalc_fields) {
    ExpectTess3D(fs0.tessellations[1], MakeTriangleMesh(AwkwardCoords(4, 9), {0, 1, 2, 2, 3, 0}, false), true);
  }
  ASSERT_EQ(fs0.parts.size(), 1u);
  const auto& items0 = fs0.parts[0].items;
  ASSERT_EQ(items0.size(), 2u);
  EXPECT_EQ(items0[0].biased_tessellation, 1u);
  EXPECT_EQ(items0[1].type, 239u);
  ASSERT_EQ(items0[1].children.size(), 2u);
  EXPECT_EQ(items0[1].children[0].biased_tessellation, 2u);
  EXPECT_EQ(items0[1].children[1].type, 239u);
  ASSERT_EQ(items0[1].children[1].children.size(), 1u);
  EXPECT_EQ(items0[1].children[1].children[0].biased_tessellation, 3u);

  ASSERT_EQ(fs0.occurrences.size(), 4u);
  const auto& root = fs0.occurrences[0];
  EXPECT_EQ(root.name, "root");
  EXPECT_EQ(root.biased_part, 1u);
  EXPECT_EQ(root.sons, (std::vector<uint32_t>{1, 2}));
  EXPECT_FALSE(root.has_location);
  const auto& son_a = fs0.occurrences[1];
  EXPECT_EQ(son_a.name, "root");
  EXPECT_EQ(son_a.biased_part, 0u);
  EXPECT_EQ(son_a.prototype.resolved_fs, 1);
  EXPECT_EQ(son_a.prototype.resolved_index, 0);
  EXPECT_FALSE(son_a.prototype.same_file_structure);
  EXPECT_EQ(son_a.external_data.biased_index, 0u);
  EXPECT_TRUE(son_a.has_location);
  EXPECT_EQ(son_a.location_type, 202u);
  EXPECT_EQ(son_a.location[12], 10.0);
  EXPECT_EQ(son_a.location[13], -20.0);
  EXPECT_EQ(son_a.location[14], 0.1);
  const auto& son_b = fs0.occurrences[2];
  EXPECT_EQ(son_b.name, "second");
  EXPECT_EQ(son_b.graphics_behaviour, 0x2000);
  EXPECT_EQ(son_b.product_flags, 0x4);
  EXPECT_EQ(son_b.unit, 25.4);
  EXPECT_EQ(son_b.external_data.resolved_fs, 2);
  EXPECT_EQ(son_b.external_data.resolved_index, 0);
  EXPECT_TRUE(son_b.prototype.same_file_structure);
  EXPECT_EQ(son_b.prototype.resolved_fs, 0);
  EXPECT_EQ(son_b.prototype.resolved_index, 3);
  EXPECT_EQ(son_b.location_type, 207u);
  const double m207[16] = {1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 5, 6, 7, 1};
  for (int i = 0; i < 16; ++i) EXPECT_EQ(son_b.location[i], m207[i]) << i;
  EXPECT_EQ(fs0.biased_root_occurrence, 1u);

  ASSERT_EQ(m.roots.size(), 2u);
  EXPECT_EQ(m.roots[0].resolved_fs, 0);
  EXPECT_EQ(m.roots[0].resolved_index, 0);
  EXPECT_EQ(m.roots[1].resolved_fs, 1);
  EXPECT_EQ(m.roots[1].resolved_index, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Encodings, PrcWriterRoundTrip,
    ::testing::Values(Options{"plain", false, 0, DoubleEncoding::kCompact, 0},
                      Options{"schemas", true, 0, DoubleEncoding::kCompact, 0},
                      Options{"user_data", false, 13, DoubleEncoding::kCompact, 0},
                      Options{"literal_doubles", false, 0, DoubleEncoding::kLiteral, 0},
                      Options{"all_at_once", true, 5, DoubleEncoding::kLiteral, 0},
                      Options{"before_normal_recalculation", false, 0, DoubleEncoding::kCompact, 7040},
                      Options{"before_loops", false, 0, DoubleEncoding::kCompact, 7000}),
    [](const ::testing::TestParamInfo<Options>& info) { return std::string(info.param.name); });

TEST(PrcWriterRoundTripErrors, ReferencesToMissingEntitiesAreRefused) {
  // A prototype index past the end of its structure, and a root in an unknown structure.
  struct Case {
    const char* name;
    void (*make)(PrcBuilder&);
  };
  const Case cases[] = {
      {"prototype out of range",
       [](PrcBuilder& b) {
         OccId a = b.AddOccurrence();
         b.SetPrototype(a, OccId{0, 5});
         b.SetRoots({a});
       }},
      {"root out of range", [](PrcBuilder& b) { b.SetRoots({OccId{0, 3}}); }},
      {"tessellation out of range",
       [](PrcBuilder& b) {
         PartId p = b.AddPart();
         b.AddPolyBrep(p, TessId{0, 2});
         b.SetRoots({b.AddOccurrence(p)});
       }},
  };
  for (const Case& c : cases) {
    PrcBuilder b;
    c.make(b);
    const std::vector<uint8_t> bytes = b.Build();
    a3dlib::PrcModel model;
    std::string error;
    EXPECT_FALSE(a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error)) << c.name;
  }
}

// A placement of an origin and two axes: the third axis is X x Y, turned
// round when the placement mirrors (as the parts that real files draw
// through such placements show: they are stored facing inwards).
TEST(PrcWriterRoundTripLocations, ThirdAxisOfAPlacementFollowsItsMirrorBit) {
  const struct {
    bool mirror;
    double z;  // the third axis's z component; X x Y = (0, 0, 1)
  } cases[] = {{false, 1.0}, {true, -1.0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mirror ? "mirroring" : "turning only");
    PrcBuilder b;
    const PartId part = b.AddPart({{0, 0, 0}, {1, 1, 0}});
    b.AddPolyBrep(part, b.AddTess3D(MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})));
    const OccId occ = b.AddOccurrence(part);
    b.SetAxes(occ, {1, 2, 3}, {0, 1, 0}, {-1, 0, 0}, c.mirror);
    b.SetRoots({occ});
    const a3dlib::PrcModel m = Read(b.Build());
    ASSERT_EQ(m.file_structures.size(), 1u);
    ASSERT_EQ(m.file_structures[0].occurrences.size(), 1u);
    const auto& o = m.file_structures[0].occurrences[0];
    ASSERT_TRUE(o.has_location);
    EXPECT_EQ(o.location_type, 202u);
    const double want[16] = {0, 1, 0, 0, -1, 0, 0, 0, 0, 0, c.z, 0, 1, 2, 3, 1};
    for (int i = 0; i < 16; ++i) EXPECT_EQ(o.location[i], want[i]) << i;
  }
}

// One triangle, its graphics blocks under a schema of `statements` that only
// readers older than the writer follow, each block carrying what `extra`
// writes for them.
std::vector<uint8_t> TriangleUnderGraphicsSchema(const std::vector<uint32_t>& statements,
                                                 std::function<void(BitWriter&, uint32_t)> extra) {
  std::vector<uint32_t> tokens = {19, 39, 1, 20, kSchemaVersion};
  tokens.insert(tokens.end(), statements.begin(), statements.end());
  tokens.insert(tokens.end(), {21, 21});
  PrcBuilder b;
  b.SetGraphicsSchema(tokens, std::move(extra));
  const PartId part = b.AddPart({{0, 0, 0}, {1, 1, 0}});
  b.AddPolyBrep(part, b.AddTess3D(MakeTriangleMesh({0, 0, 0, 1, 0, 0, 0, 1, 0}, {0, 1, 2})));
  b.SetRoots({b.AddOccurrence(part)});
  return b.Build();
}

// Writers newer than the reader describe what they add with schemas: token
// programs the reader runs to step over the data. A graphics block's schema
// here, run once per block, with the data each block carries for it.
TEST(PrcWriterRoundTripSchemas, NewerWritersDataIsSteppedOverAsTheirSchemasSay) {
  const struct {
    const char* name;
    std::vector<uint32_t> statements;  // inside "for readers older than the writer"
    void (*extra)(BitWriter&, uint32_t);
  } cases[] = {
      // Three times: an unsigned integer.
      {"loop_of_a_constant_count", {15, 26, 3, 3},
       [](BitWriter& w, uint32_t n) {
         for (uint32_t i = 0; i < 3; ++i) w.WriteUnsignedInteger(n + i);
       }},
      // A count from the file, then that many doubles.
      {"loop_of_a_count_from_the_file", {16, 1},
       [](BitWriter& w, uint32_t n) {
         w.WriteUnsignedInteger(n % 3);
         for (uint32_t i = 0; i < n % 3; ++i) w.WriteDouble(0.5 * i);
       }},
      // Four times, and only in the second: an integer.
      {"loop_index_in_a_condition", {15, 26, 4, 17, 37, 27, 26, 1, 4},
       [](BitWriter& w, uint32_t n) { w.WriteInteger(-int32_t(n)); }},
      // A variable read from the file decides whether a string follows.
      {"variable_in_a_condition", {23, 7, 0, 17, 37, 25, 7, 28, 5},
       [](BitWriter& w, uint32_t n) {
         w.WriteBit(n % 2 == 1);
         if (n % 2 == 1) w.WriteString("extra");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> bytes = TriangleUnderGraphicsSchema(c.statements, c.extra);
    a3dlib::PrcModel model;
    std::string error;
    ASSERT_TRUE(a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error)) << error;
    ASSERT_EQ(model.file_structures.size(), 1u);
    const auto& fs = model.file_structures[0];
    for (int k : {a3dlib::kPrcGlobals, a3dlib::kPrcTree, a3dlib::kPrcTessellation}) {
      EXPECT_LE(fs.stats[k].consumed_bits, 8 * fs.stats[k].inflated_bytes) << "section " << k;
      EXPECT_GT(fs.stats[k].consumed_bits + 8, 8 * fs.stats[k].inflated_bytes) << "section " << k;
    }
    ASSERT_EQ(fs.tessellations.size(), 1u);
    EXPECT_EQ(fs.tessellations[0].coords.size(), 9u);
  }
}

// A schema nested ever deeper, in its statements or in its expressions, is
// refused with a reason rather than followed down without end.
TEST(PrcWriterRoundTripSchemas, SchemasNestedTooDeeplyAreRefused) {
  const size_t depth = 200000;
  std::vector<uint32_t> ifs, sums;
  for (size_t i = 0; i < depth; ++i) ifs.insert(ifs.end(), {17, 28});
  ifs.push_back(3);
  sums.insert(sums.end(), {17});
  for (size_t i = 0; i < depth; ++i) sums.push_back(31);
  for (size_t i = 0; i <= depth; ++i) sums.insert(sums.end(), {26, 1});
  sums.push_back(3);
  for (const auto* statements : {&ifs, &sums}) {
    const std::vector<uint8_t> bytes =
        TriangleUnderGraphicsSchema(*statements, [](BitWriter& w, uint32_t) { w.WriteUnsignedInteger(1); });
    a3dlib::PrcModel model;
    std::string error;
    EXPECT_FALSE(a3dlib::ReadPrc(bytes.data(), bytes.size(), model, error));
    EXPECT_NE(error.find("nested too deeply"), std::string::npos) << error;
  }
}

}  // namespace
