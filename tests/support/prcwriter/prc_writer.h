// A small PRC writer for tests: files with assembly trees, 3D tessellations (172),
// wire (175) and markup (176) tessellations, in one or several file structures.
//
// It writes what real producers write in the same places (file header, file structure
// headers, five zlib sections per file structure, the model file), so a reader that
// understands these files has understood the format rather than this writer.
//
//   prcwriter::PrcBuilder b;
//   auto part = b.AddPart({{0, 0, 0}, {1, 1, 0}});
//   b.AddPolyBrep(part, b.AddTess3D(prcwriter::MakeTriangleMesh(coords, triangles)));
//   auto occ = b.AddOccurrence(part);
//   b.SetRoots({occ});
//   std::vector<uint8_t> bytes = b.Build();
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace prcwriter {

// How doubles are coded after their prefix code.
enum class DoubleEncoding {
  kCompact,  // mantissa bytes copied or repeated where possible, as producers do
  kLiteral,  // every mantissa byte written out
};

// The producer we pretend to be writes version 8137 files; the schemas of 15083 files come with them.
constexpr uint32_t kSchemaVersion = 15083;

// A bit stream, most significant bit of each byte first, with the PRC primitives.
class BitWriter {
 public:
  void WriteBit(bool bit);
  void WriteBits(uint64_t value, unsigned count);  // the low `count` bits, most significant first
  void WriteBoolean(bool value) { WriteBit(value); }
  void WriteCharacter(uint8_t value) { WriteBits(value, 8); }
  void WriteUnsignedShort(uint16_t value);  // low byte first
  void WriteUnsignedInteger(uint32_t value);
  void WriteInteger(int32_t value);
  // A null string (absent) and the empty string are both written as null, as producers do.
  void WriteString(const std::string& value);
  void WriteNullString();
  void WriteDouble(double value, DoubleEncoding encoding = DoubleEncoding::kCompact);
  void Append(const BitWriter& other);

  size_t BitCount() const { return bit_count_; }
  // The bytes, the last one padded with zero bits.
  const std::vector<uint8_t>& Bytes() const { return bytes_; }
  // "0101…": the bits written, for checks against known encodings.
  std::string BitString() const;

 private:
  std::vector<uint8_t> bytes_;
  size_t bit_count_ = 0;
};

// The prefix-code table of doubles: every code with its length, for checks of the table.
struct DoubleCode {
  unsigned length;
  uint32_t code;
  bool is_exponent;
  uint64_t pattern;  // the exponent's base pattern, or the special value's bits
};
const std::vector<DoubleCode>& DoubleCodeTable();

struct Uuid {
  uint32_t w[4] = {0, 0, 0, 0};
  bool operator==(const Uuid& o) const {
    return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2] && w[3] == o.w[3];
  }
};

struct BoundingBox {
  std::array<double, 3> min = {0, 0, 0};
  std::array<double, 3> max = {0, 0, 0};
};

// Face-descriptor flag bits (the kinds of triangle entities a face holds).
enum : uint32_t {
  kFaceTriangle = 0x0002,
  kFaceTriangleFan = 0x0004,
  kFaceTriangleStripe = 0x0008,
  kFaceTriangleOneNormal = 0x0020,
  kFaceTriangleFanOneNormal = 0x0040,
  kFaceTriangleStripeOneNormal = 0x0080,
  kFaceTriangleTextured = 0x0200,
  kFaceTriangleFanTextured = 0x0400,
  kFaceTriangleStripeTextured = 0x0800,
  kFaceTriangleOneNormalTextured = 0x2000,
  kFaceTriangleFanOneNormalTextured = 0x4000,
  kFaceTriangleStripeOneNormalTextured = 0x8000,
};
constexpr uint32_t kNormalSingle = 0x40000000u;

// One face descriptor (174) of a 3D tessellation, written exactly as given.
struct TessFace {
  std::vector<uint32_t> line_attributes;  // biased style indices
  uint32_t start_wire = 0;
  std::vector<uint32_t> sizes_wire;
  uint32_t used_entities_flags = kFaceTriangle;
  uint32_t start_triangulated = 0;  // offset into the triangulated index array
  std::vector<uint32_t> sizes_triangulated;
  uint32_t texture_coord_indexes = 0;  // per vertex, in textured kinds
  uint32_t behaviour = 0;              // written only when there are line attributes
};

// A 3D tessellation (172). Indices are offsets into the double arrays (3 per point).
struct Tess3D {
  bool is_calculated = false;
  std::vector<double> coords;
  bool has_faces = true;
  bool has_loops = false;
  bool must_recalculate_normals = false;
  uint8_t normal_recalculation_flags = 0;
  double crease_angle = 45.0;
  std::vector<double> normals;
  std::vector<uint32_t> wire_indices;
  std::vector<uint32_t> triangulated;
  std::vector<TessFace> faces;
  std::vector<double> texture_coords;
};

// A wire tessellation (175): blocks of a count word then that many point offsets.
struct WireTess {
  bool is_calculated = false;
  std::vector<double> coords;
  std::vector<uint32_t> wire_indexes;
};

// A markup tessellation (176).
struct MarkupTess {
  bool is_calculated = false;
  std::vector<double> coords;
  std::vector<uint32_t> codes;
  std::vector<std::string> texts;
  std::string label;
  uint8_t behaviour = 0;
};

// One face of plain triangles over `coords` (x y z per vertex), `triangles` holding three
// vertex numbers each. With normals: one flat normal per triangle and (normal, point)
// index pairs; without: must_recalculate_normals and point indices only.
Tess3D MakeTriangleMesh(const std::vector<double>& coords, const std::vector<uint32_t>& triangles,
                        bool with_normals = true);

// Representation item types.
enum class ItemType : uint32_t {
  kBrepModel = 232,
  kCurve = 233,
  kPointSet = 236,
  kPolyBrepModel = 237,
  kPolyWire = 238,
  kSet = 239,
};

struct TessId {
  uint32_t fs = 0;
  uint32_t index = 0;  // position in its file structure's tessellation array
};
struct PartId {
  uint32_t fs = 0;
  uint32_t index = 0;
};
struct OccId {
  uint32_t fs = 0;
  uint32_t index = 0;
};
struct ItemId {
  uint32_t fs = 0;
  uint32_t node = 0;
};

class PrcBuilder {
 public:
  PrcBuilder();  // one file structure, number 0

  // File structures.
  uint32_t AddFileStructure();
  uint32_t FileStructureCount() const { return static_cast<uint32_t>(fs_.size()); }
  void SetFileStructureUuid(uint32_t fs, const Uuid& id);
  Uuid FileStructureUuid(uint32_t fs) const;

  // Tessellations, in the order added (that is their order in the file).
  TessId AddTess3D(const Tess3D& tess, uint32_t fs = 0);
  TessId AddWire(const WireTess& tess, uint32_t fs = 0);
  TessId AddMarkup(const MarkupTess& tess, uint32_t fs = 0);
  // Bits written as they are, starting with the tessellation's type code.
  TessId AddRawTessellation(const BitWriter& bits, uint32_t fs = 0);

  // Part definitions and their representation items.
  PartId AddPart(const BoundingBox& box = {}, uint32_t fs = 0);
  ItemId AddItem(PartId part, ItemType type, std::optional<TessId> tess = std::nullopt);
  ItemId AddItem(ItemId set, ItemType type, std::optional<TessId> tess = std::nullopt);
  ItemId AddPolyBrep(PartId part, TessId tess) { return AddItem(part, ItemType::kPolyBrepModel, tess); }
  ItemId AddSet(PartId part) { return AddItem(part, ItemType::kSet); }
  void SetPointSetPoints(ItemId item, const std::vector<double>& xyz);
  // A tessellation in the part's file structure plus a poly-B-rep item holding it.
  ItemId AddMesh(PartId part, const Tess3D& tess);

  // Product occurrences.
  OccId AddOccurrence(std::optional<PartId> part = std::nullopt, uint32_t fs = 0);
  void SetPart(OccId occ, PartId part);  // same file structure
  void AddSon(OccId parent, OccId son);  // same file structure
  void SetPrototype(OccId occ, OccId prototype);  // any file structure
  void SetExternalData(OccId occ, OccId external);  // any file structure
  void SetName(OccId occ, const std::string& name);
  void SetBehaviour(OccId occ, uint16_t graphics_behaviour);  // 0x0001 show, 0x2000 removed
  void SetProductFlags(OccId occ, uint8_t flags);
  void SetTranslation(OccId occ, double x, double y, double z);   // a 202 location
  // A 202 location of an origin and two axes (the third worked out by the
  // reader), with the mirror bit when `mirror`.
  void SetAxes(OccId occ, const std::array<double, 3>& origin, const std::array<double, 3>& x,
               const std::array<double, 3>& y, bool mirror);
  void SetLocation(OccId occ, const std::array<double, 16>& m);   // a 207 location, column-major
  // The root a file structure names for itself; by default its first root, else its first occurrence.
  void SetFileStructureRoot(uint32_t fs, OccId occ);

  // The model file.
  void SetRoots(const std::vector<OccId>& roots);
  void AddRoot(OccId root);
  void SetUnit(double mm_per_unit);
  void SetModelName(const std::string& name) { model_name_ = name; }

  // How the file is written.
  void SetVersions(uint32_t min_read, uint32_t authoring);
  // The schemas the A3D family writes from 15083 on: extra data after every graphics block
  // and at the end of the globals. Also raises the authoring version to 15083 when lower.
  void SetA3DSchemas(bool on);
  // Those schemas with the graphics block's (type 2) replaced by `tokens`;
  // `extra` then writes the data each graphics block carries for it, given
  // the block's number in its section.
  void SetGraphicsSchema(std::vector<uint32_t> tokens, std::function<void(BitWriter&, uint32_t)> extra);
  // Every UserData block carries this many bits instead of none.
  void SetUserDataBits(uint32_t bits) { user_data_bits_ = bits; }
  void SetDoubleEncoding(DoubleEncoding e) { double_encoding_ = e; }

  std::vector<uint8_t> Build() const;
  bool WritePrcFile(const std::string& path) const;

 private:
  struct Item {
    ItemType type;
    std::optional<uint32_t> tess;
    std::vector<uint32_t> children;  // nodes, for sets
    std::vector<double> points;      // for point sets
  };
  struct Part {
    BoundingBox box;
    std::vector<uint32_t> items;  // top-level nodes
  };
  struct Occurrence {
    std::string name;
    std::optional<uint32_t> part;
    std::optional<OccId> prototype;
    std::optional<OccId> external;
    std::vector<uint32_t> sons;
    uint16_t behaviour = 0x0001;
    uint8_t product_flags = 0;
    int location_kind = 0;  // 0 none, 202, 207
    std::array<double, 16> location{};  // 202: origin, then X and Y when `axes`
    bool axes = false, mirror = false;
  };
  struct Tess {
    BitWriter raw;  // type code and body, when added raw
    uint32_t type = 0;
    Tess3D t3d;
    WireTess wire;
    MarkupTess markup;
  };
  struct FileStructure {
    Uuid uuid;
    std::vector<Tess> tess;
    std::vector<Part> parts;
    std::vector<Item> items;
    std::vector<Occurrence> occs;
    std::optional<uint32_t> root;
  };
  class Stream;

  FileStructure& Fs(uint32_t fs);
  const FileStructure& Fs(uint32_t fs) const;
  TessId AddTess(Tess t, uint32_t fs);
  Occurrence& Occ(OccId id);
  std::vector<uint8_t> GlobalsSection(uint32_t fs) const;
  std::vector<uint8_t> TreeSection(uint32_t fs) const;
  std::vector<uint8_t> TessellationSection(uint32_t fs) const;
  std::vector<uint8_t> GeometrySection(uint32_t fs) const;
  std::vector<uint8_t> ExtraGeometrySection(uint32_t fs) const;
  std::vector<uint8_t> ModelFileSection() const;
  void WriteItem(Stream& s, const FileStructure& f, uint32_t node, int depth) const;

  std::vector<FileStructure> fs_;
  std::vector<OccId> roots_;
  double unit_ = 1.0;
  std::string model_name_;
  uint32_t min_read_ = 8137;
  uint32_t authoring_ = 8137;
  bool a3d_schemas_ = false;
  std::vector<uint32_t> graphics_schema_;
  std::function<void(BitWriter&, uint32_t)> graphics_extra_;
  uint32_t user_data_bits_ = 0;
  DoubleEncoding double_encoding_ = DoubleEncoding::kCompact;
};

// zlib (RFC 1950) compression, as PRC sections are stored.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data);

bool WritePrcFile(const std::string& path, const std::vector<uint8_t>& bytes);

}  // namespace prcwriter
