// The file layout of PRC: header, file structures with their five zlib sections, model file.
#include <zlib.h>

#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "prc_writer.h"

namespace prcwriter {

namespace {

enum : uint32_t {
  kTypeTess3D = 172,
  kTypeTessFace = 174,
  kTypeTessWire = 175,
  kTypeTessMarkup = 176,
  kTypeAttribute = 201,
  kTypeCartesianTransformation = 202,
  kTypeGeneralTransformation = 207,
  kTypeModelFile = 301,
  kTypeFileStructure = 302,
  kTypeGlobals = 303,
  kTypeTree = 304,
  kTypeTessellation = 305,
  kTypeGeometry = 306,
  kTypeExtraGeometry = 307,
  kTypeProductOccurrence = 310,
  kTypePartDefinition = 311,
};

void PutWord(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

void SetWord(std::vector<uint8_t>& out, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

}  // namespace

// One section's bit stream with the state PRC keeps per stream: the current name and graphics.
class PrcBuilder::Stream {
 public:
  explicit Stream(const PrcBuilder& b) : b_(b) {}

  BitWriter bits;

  void Type(uint32_t t) { bits.WriteUnsignedInteger(t); }
  void Uns(uint32_t v) { bits.WriteUnsignedInteger(v); }
  void Bool(bool v) { bits.WriteBoolean(v); }
  void Dbl(double v) { bits.WriteDouble(v, b_.double_encoding_); }
  void Str(const std::string& s) { bits.WriteString(s); }

  void Name(const std::string& name) {
    if (name == current_name_) {
      Bool(true);
      return;
    }
    Bool(false);
    Str(name);
    current_name_ = name;
  }

  void Attributes() { Uns(0); }

  void ContentBase(const std::string& name = std::string()) {
    Attributes();
    Name(name);
  }

  void RefBase(const std::string& name = std::string()) {
    ContentBase(name);
    Uns(0);              // CAD identifier
    Uns(0);              // CAD persistent identifier
    Uns(++unique_id_);  // PRC unique identifier
  }

  void Graphics(uint16_t behaviour) {
    if (behaviour == current_behaviour_) {
      Bool(true);
    } else {
      Bool(false);
      Uns(0);  // layer: none
      Uns(0);  // line style: none
      bits.WriteUnsignedShort(behaviour);
      current_behaviour_ = behaviour;
    }
    // Schema of type 2: the data of a test's own schema, or the A3D family's (an
    // Integer, and when it is 1 the two unsigned integers of type 802).
    if (b_.graphics_extra_) {
      b_.graphics_extra_(bits, graphics_count_++);
    } else if (b_.a3d_schemas_) {
      const bool extended = (graphics_count_++ % 2) == 1;
      bits.WriteInteger(extended ? 1 : 0);
      if (extended) {
        Uns(3);
        Uns(300);
      }
    }
  }

  void BaseWithGraphics(const std::string& name = std::string(), uint16_t behaviour = 0x0001) {
    RefBase(name);
    Graphics(behaviour);
  }

  void UserData() {
    Uns(b_.user_data_bits_);
    for (uint32_t i = 0; i < b_.user_data_bits_; ++i) Bool(i % 3 == 0);
  }

  void Vec(const std::array<double, 3>& v) {
    for (double d : v) Dbl(d);
  }

  void Uuid(const prcwriter::Uuid& id) {
    for (uint32_t w : id.w) Uns(w);
  }

  void EmptyMarkupData() {
    Uns(0);  // linked items
    Uns(0);  // leaders
    Uns(0);  // markups
    Uns(0);  // annotation entities
  }

 private:
  const PrcBuilder& b_;
  std::string current_name_;
  uint16_t current_behaviour_ = 0x0001;
  uint32_t unique_id_ = 0;
  uint32_t graphics_count_ = 0;
};

Tess3D MakeTriangleMesh(const std::vector<double>& coords, const std::vector<uint32_t>& triangles,
                        bool with_normals) {
  Tess3D t;
  t.coords = coords;
  t.must_recalculate_normals = !with_normals;
  TessFace face;
  face.used_entities_flags = kFaceTriangle;
  face.sizes_triangulated.push_back(static_cast<uint32_t>(triangles.size() / 3));
  for (size_t k = 0; k + 2 < triangles.size(); k += 3) {
    uint32_t normal = 0;
    if (with_normals) {
      double p[3][3] = {};
      for (int c = 0; c < 3; ++c) {
        for (int a = 0; a < 3; ++a) {
          size_t at = 3 * static_cast<size_t>(triangles[k + c]) + a;
          p[c][a] = at < coords.size() ? coords[at] : 0.0;
        }
      }
      double u[3], v[3];
      for (int a = 0; a < 3; ++a) {
        u[a] = p[1][a] - p[0][a];
        v[a] = p[2][a] - p[0][a];
      }
      double n[3] = {u[1] * v[2] - u[2] * v[1], u[2] * v[0] - u[0] * v[2], u[0] * v[1] - u[1] * v[0]};
      double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      if (len == 0) {
        n[2] = 1;
        len = 1;
      }
      normal = static_cast<uint32_t>(t.normals.size());
      for (double x : n) t.normals.push_back(x / len);
    }
    for (int c = 0; c < 3; ++c) {
      if (with_normals) t.triangulated.push_back(normal);
      t.triangulated.push_back(3 * triangles[k + c]);
    }
  }
  t.faces.push_back(face);
  return t;
}

PrcBuilder::PrcBuilder() { AddFileStructure(); }

uint32_t PrcBuilder::AddFileStructure() {
  FileStructure f;
  const uint32_t n = static_cast<uint32_t>(fs_.size());
  // 'TRXL', then the structure's number: distinct within the file, stable across builds.
  f.uuid.w[0] = 0x4C585254;
  f.uuid.w[1] = n + 1;
  f.uuid.w[2] = 0x00C0FFEE;
  f.uuid.w[3] = 0x20240101u + n;
  fs_.push_back(std::move(f));
  return n;
}

PrcBuilder::FileStructure& PrcBuilder::Fs(uint32_t fs) {
  if (fs >= fs_.size()) throw std::out_of_range("prcwriter: no such file structure");
  return fs_[fs];
}

const PrcBuilder::FileStructure& PrcBuilder::Fs(uint32_t fs) const {
  if (fs >= fs_.size()) throw std::out_of_range("prcwriter: no such file structure");
  return fs_[fs];
}

PrcBuilder::Occurrence& PrcBuilder::Occ(OccId id) {
  FileStructure& f = Fs(id.fs);
  if (id.index >= f.occs.size()) throw std::out_of_range("prcwriter: no such occurrence");
  return f.occs[id.index];
}

void PrcBuilder::SetFileStructureUuid(uint32_t fs, const Uuid& id) { Fs(fs).uuid = id; }
Uuid PrcBuilder::FileStructureUuid(uint32_t fs) const { return Fs(fs).uuid; }

TessId PrcBuilder::AddTess(Tess t, uint32_t fs) {
  Fs(fs).tess.push_back(std::move(t));
  return {fs, static_cast<uint32_t>(Fs(fs).tess.size() - 1)};
}

TessId PrcBuilder::AddTess3D(const Tess3D& tess, uint32_t fs) {
  Tess t;
  t.type = kTypeTess3D;
  t.t3d = tess;
  return AddTess(std::move(t), fs);
}

TessId PrcBuilder::AddWire(const WireTess& tess, uint32_t fs) {
  Tess t;
  t.type = kTypeTessWire;
  t.wire = tess;
  return AddTess(std::move(t), fs);
}

TessId PrcBuilder::AddMarkup(const MarkupTess& tess, uint32_t fs) {
  Tess t;
  t.type = kTypeTessMarkup;
  t.markup = tess;
  return AddTess(std::move(t), fs);
}

TessId PrcBuilder::AddRawTessellation(const BitWriter& bits, uint32_t fs) {
  Tess t;
  t.raw = bits;
  return AddTess(std::move(t), fs);
}

PartId PrcBuilder::AddPart(const BoundingBox& box, uint32_t fs) {
  Part p;
  p.box = box;
  Fs(fs).parts.push_back(p);
  return {fs, static_cast<uint32_t>(Fs(fs).parts.size() - 1)};
}

ItemId PrcBuilder::AddItem(PartId part, ItemType type, std::optional<TessId> tess) {
  FileStructure& f = Fs(part.fs);
  if (part.index >= f.parts.size()) throw std::out_of_range("prcwriter: no such part");
  if (tess && tess->fs != part.fs) throw std::invalid_argument("prcwriter: tessellation of another file structure");
  Item item{type, tess ? std::optional<uint32_t>(tess->index) : std::nullopt, {}, {}};
  f.items.push_back(item);
  const uint32_t node = static_cast<uint32_t>(f.items.size() - 1);
  f.parts[part.index].items.push_back(node);
  return {part.fs, node};
}

ItemId PrcBuilder::AddItem(ItemId set, ItemType type, std::optional<TessId> tess) {
  FileStructure& f = Fs(set.fs);
  if (set.node >= f.items.size() || f.items[set.node].type != ItemType::kSet) {
    throw std::invalid_argument("prcwriter: items nest only in sets");
  }
  if (tess && tess->fs != set.fs) throw std::invalid_argument("prcwriter: tessellation of another file structure");
  Item item{type, tess ? std::optional<uint32_t>(tess->index) : std::nullopt, {}, {}};
  f.items.push_back(item);
  const uint32_t node = static_cast<uint32_t>(f.items.size() - 1);
  f.items[set.node].children.push_back(node);
  return {set.fs, node};
}

void PrcBuilder::SetPointSetPoints(ItemId item, const std::vector<double>& xyz) {
  Fs(item.fs).items.at(item.node).points = xyz;
}

ItemId PrcBuilder::AddMesh(PartId part, const Tess3D& tess) {
  return AddPolyBrep(part, AddTess3D(tess, part.fs));
}

OccId PrcBuilder::AddOccurrence(std::optional<PartId> part, uint32_t fs) {
  if (part) fs = part->fs;
  Occurrence o;
  if (part) o.part = part->index;
  Fs(fs).occs.push_back(o);
  return {fs, static_cast<uint32_t>(Fs(fs).occs.size() - 1)};
}

void PrcBuilder::SetPart(OccId occ, PartId part) {
  if (occ.fs != part.fs) throw std::invalid_argument("prcwriter: part of another file structure");
  Occ(occ).part = part.index;
}

void PrcBuilder::AddSon(OccId parent, OccId son) {
  if (parent.fs != son.fs) throw std::invalid_argument("prcwriter: son of another file structure");
  Occ(parent).sons.push_back(son.index);
}

void PrcBuilder::SetPrototype(OccId occ, OccId prototype) { Occ(occ).prototype = prototype; }
void PrcBuilder::SetExternalData(OccId occ, OccId external) { Occ(occ).external = external; }
void PrcBuilder::SetName(OccId occ, const std::string& name) { Occ(occ).name = name; }
void PrcBuilder::SetBehaviour(OccId occ, uint16_t behaviour) { Occ(occ).behaviour = behaviour; }
void PrcBuilder::SetProductFlags(OccId occ, uint8_t flags) { Occ(occ).product_flags = flags; }

void PrcBuilder::SetTranslation(OccId occ, double x, double y, double z) {
  Occurrence& o = Occ(occ);
  o.location_kind = kTypeCartesianTransformation;
  o.location = {};
  o.location[0] = x;
  o.location[1] = y;
  o.location[2] = z;
}

void PrcBuilder::SetAxes(OccId occ, const std::array<double, 3>& origin, const std::array<double, 3>& x,
                         const std::array<double, 3>& y, bool mirror) {
  Occurrence& o = Occ(occ);
  o.location_kind = kTypeCartesianTransformation;
  o.location = {};
  for (int i = 0; i < 3; ++i) {
    o.location[i] = origin[i];
    o.location[3 + i] = x[i];
    o.location[6 + i] = y[i];
  }
  o.axes = true;
  o.mirror = mirror;
}

void PrcBuilder::SetLocation(OccId occ, const std::array<double, 16>& m) {
  Occurrence& o = Occ(occ);
  o.location_kind = kTypeGeneralTransformation;
  o.location = m;
}

void PrcBuilder::SetFileStructureRoot(uint32_t fs, OccId occ) {
  if (occ.fs != fs) throw std::invalid_argument("prcwriter: root of another file structure");
  Fs(fs).root = occ.index;
}

void PrcBuilder::SetRoots(const std::vector<OccId>& roots) { roots_ = roots; }
void PrcBuilder::AddRoot(OccId root) { roots_.push_back(root); }
void PrcBuilder::SetUnit(double mm_per_unit) { unit_ = mm_per_unit; }

void PrcBuilder::SetVersions(uint32_t min_read, uint32_t authoring) {
  min_read_ = min_read;
  authoring_ = authoring;
}

void PrcBuilder::SetA3DSchemas(bool on) {
  a3d_schemas_ = on;
  if (on && authoring_ < kSchemaVersion) authoring_ = kSchemaVersion;
}

void PrcBuilder::SetGraphicsSchema(std::vector<uint32_t> tokens, std::function<void(BitWriter&, uint32_t)> extra) {
  SetA3DSchemas(true);
  graphics_schema_ = std::move(tokens);
  graphics_extra_ = std::move(extra);
}

std::vector<uint8_t> PrcBuilder::GlobalsSection(uint32_t fs) const {
  const FileStructure& f = Fs(fs);
  Stream s(*this);
  if (a3d_schemas_) {
    // The schemas the A3D family writes: type 2 (an Integer, then 802 when it is 1), 802 and 303.
    const std::vector<std::pair<uint32_t, std::vector<uint32_t>>> schemas = {
        {2, graphics_extra_ ? graphics_schema_
                            : std::vector<uint32_t>{19, 39, 1, 20, kSchemaVersion, 17, 37, 26, 1, 4, 6, 802, 21, 21}},
        {802, {19, 39, 1, 20, kSchemaVersion, 3, 3, 21, 21}},
        {303, {19, 39, 1, 20, kSchemaVersion, 3, 21, 21}},
    };
    s.Uns(static_cast<uint32_t>(schemas.size()));
    for (const auto& [type, tokens] : schemas) {
      s.Uns(type);
      s.Uns(static_cast<uint32_t>(tokens.size()));
      for (uint32_t t : tokens) s.Uns(t);
    }
  } else {
    s.Uns(0);
  }
  s.Type(kTypeGlobals);
  s.ContentBase();
  // The other file structures this one refers to.
  std::vector<uint32_t> referenced;
  for (const Occurrence& o : f.occs) {
    for (const auto& ref : {o.prototype, o.external}) {
      if (ref && ref->fs != fs) {
        bool seen = false;
        for (uint32_t r : referenced) seen = seen || r == ref->fs;
        if (!seen) referenced.push_back(ref->fs);
      }
    }
  }
  s.Uns(static_cast<uint32_t>(referenced.size()));
  for (uint32_t r : referenced) s.Uuid(Fs(r).uuid);
  s.Dbl(2000.0);  // tessellation chord-height ratio
  s.Dbl(40.0);    // tessellation angle, degrees
  s.bits.WriteNullString();  // default font family
  s.Uns(0);  // fonts
  s.Uns(0);  // colours
  s.Uns(0);  // pictures
  s.Uns(0);  // texture definitions
  s.Uns(0);  // materials
  s.Uns(0);  // line patterns
  s.Uns(0);  // styles
  s.Uns(0);  // fill patterns
  s.Uns(0);  // reference coordinate systems
  if (a3d_schemas_) s.Uns(7);
  s.UserData();
  return s.bits.Bytes();
}

void PrcBuilder::WriteItem(Stream& s, const FileStructure& f, uint32_t node, int depth) const {
  if (depth > 64) throw std::invalid_argument("prcwriter: sets nested too deep");
  const Item& item = f.items.at(node);
  s.Type(static_cast<uint32_t>(item.type));
  s.BaseWithGraphics();
  s.Uns(0);  // local coordinate system: none
  s.Uns(item.tess ? *item.tess + 1 : 0);
  switch (item.type) {
    case ItemType::kBrepModel:
      s.Bool(false);  // no exact geometry
      s.Bool(false);  // not closed
      break;
    case ItemType::kCurve:
      s.Bool(false);  // no wire body
      break;
    case ItemType::kPointSet:
      s.Uns(static_cast<uint32_t>(item.points.size() / 3));
      for (size_t i = 0; i + 2 < item.points.size(); i += 3) {
        s.Vec({item.points[i], item.points[i + 1], item.points[i + 2]});
      }
      break;
    case ItemType::kPolyBrepModel:
      s.Bool(true);  // closed
      break;
    case ItemType::kPolyWire:
      break;
    case ItemType::kSet:
      s.Uns(static_cast<uint32_t>(item.children.size()));
      for (uint32_t child : item.children) WriteItem(s, f, child, depth + 1);
      break;
  }
  s.UserData();
}

std::vector<uint8_t> PrcBuilder::TreeSection(uint32_t fs) const {
  const FileStructure& f = Fs(fs);
  Stream s(*this);
  s.Type(kTypeTree);
  s.ContentBase();
  s.Uns(static_cast<uint32_t>(f.parts.size()));
  for (const Part& p : f.parts) {
    s.Type(kTypePartDefinition);
    s.BaseWithGraphics();
    s.Vec(p.box.min);
    s.Vec(p.box.max);
    s.Uns(static_cast<uint32_t>(p.items.size()));
    for (uint32_t node : p.items) WriteItem(s, f, node, 0);
    s.EmptyMarkupData();
    s.Uns(0);  // views
    s.UserData();
  }
  s.Uns(static_cast<uint32_t>(f.occs.size()));
  for (const Occurrence& o : f.occs) {
    s.Type(kTypeProductOccurrence);
    s.BaseWithGraphics(o.name, o.behaviour);
    s.Uns(o.part ? *o.part + 1 : 0);
    for (const auto& ref : {o.prototype, o.external}) {
      if (!ref) {
        s.Uns(0);
        continue;
      }
      s.Uns(ref->index + 1);
      const bool same = ref->fs == fs;
      s.Bool(same);
      if (!same) s.Uuid(Fs(ref->fs).uuid);
    }
    s.Uns(static_cast<uint32_t>(o.sons.size()));
    for (uint32_t son : o.sons) s.Uns(son);
    s.bits.WriteCharacter(0);  // product behaviour
    s.Bool(false);             // unit not from CAD
    s.Dbl(unit_);
    s.bits.WriteCharacter(o.product_flags);
    s.bits.WriteInteger(4);  // loaded
    s.Bool(o.location_kind != 0);
    if (o.location_kind == kTypeCartesianTransformation) {
      s.Type(kTypeCartesianTransformation);
      // Translation; with axes, rotation, and the mirror bit when asked.
      s.bits.WriteCharacter(uint8_t(0x01 | (o.axes ? 0x02 : 0) | (o.mirror ? 0x04 : 0)));
      s.Vec({o.location[0], o.location[1], o.location[2]});
      if (o.axes) {
        s.Vec({o.location[3], o.location[4], o.location[5]});
        s.Vec({o.location[6], o.location[7], o.location[8]});
      }
    } else if (o.location_kind == kTypeGeneralTransformation) {
      s.Type(kTypeGeneralTransformation);
      for (double d : o.location) s.Dbl(d);
    }
    s.Uns(0);  // entity references
    s.EmptyMarkupData();
    s.Uns(0);      // views
    s.Bool(false); // no entity filter
    s.Uns(0);      // display filters
    s.Uns(0);      // scene display parameters
    s.UserData();
  }
  // The file structure's internal data: its own root occurrence.
  s.Type(kTypeFileStructure);
  s.ContentBase();
  s.Uns(static_cast<uint32_t>(f.occs.size() + f.parts.size() + f.items.size() + 1));
  std::optional<uint32_t> root = f.root;
  for (const OccId& r : roots_) {
    if (!root && r.fs == fs) root = r.index;
  }
  if (!root && !f.occs.empty()) root = 0;
  s.Uns(root ? *root + 1 : 0);
  s.UserData();
  return s.bits.Bytes();
}

std::vector<uint8_t> PrcBuilder::TessellationSection(uint32_t fs) const {
  const FileStructure& f = Fs(fs);
  Stream s(*this);
  s.Type(kTypeTessellation);
  s.ContentBase();
  s.Uns(static_cast<uint32_t>(f.tess.size()));
  auto base = [&s](bool calculated, const std::vector<double>& coords) {
    s.Bool(calculated);
    s.Uns(static_cast<uint32_t>(coords.size()));
    for (double d : coords) s.Dbl(d);
  };
  auto uns_array = [&s](const std::vector<uint32_t>& v) {
    s.Uns(static_cast<uint32_t>(v.size()));
    for (uint32_t x : v) s.Uns(x);
  };
  auto dbl_array = [&s](const std::vector<double>& v) {
    s.Uns(static_cast<uint32_t>(v.size()));
    for (double x : v) s.Dbl(x);
  };
  for (const Tess& t : f.tess) {
    if (t.type == 0) {
      s.bits.Append(t.raw);
      continue;
    }
    s.Type(t.type);
    if (t.type == kTypeTess3D) {
      const Tess3D& d = t.t3d;
      base(d.is_calculated, d.coords);
      s.Bool(d.has_faces);
      if (authoring_ >= 7039) s.Bool(d.has_loops);
      if (authoring_ >= 7047) {
        s.Bool(d.must_recalculate_normals);
        if (d.must_recalculate_normals) {
          s.bits.WriteCharacter(d.normal_recalculation_flags);
          s.Dbl(d.crease_angle);
        }
      }
      dbl_array(d.normals);
      uns_array(d.wire_indices);
      uns_array(d.triangulated);
      s.Uns(static_cast<uint32_t>(d.faces.size()));
      for (const TessFace& face : d.faces) {
        s.Type(kTypeTessFace);
        uns_array(face.line_attributes);
        s.Uns(face.start_wire);
        uns_array(face.sizes_wire);
        s.Uns(face.used_entities_flags);
        s.Uns(face.start_triangulated);
        uns_array(face.sizes_triangulated);
        s.Uns(face.texture_coord_indexes);
        s.Bool(false);  // no vertex colours
        if (!face.line_attributes.empty()) s.Uns(face.behaviour);
      }
      dbl_array(d.texture_coords);
    } else if (t.type == kTypeTessWire) {
      base(t.wire.is_calculated, t.wire.coords);
      uns_array(t.wire.wire_indexes);
      s.Bool(false);  // no colours
    } else if (t.type == kTypeTessMarkup) {
      const MarkupTess& m = t.markup;
      base(m.is_calculated, m.coords);
      uns_array(m.codes);
      s.Uns(static_cast<uint32_t>(m.texts.size()));
      for (const std::string& text : m.texts) s.Str(text);
      s.Str(m.label);
      s.bits.WriteCharacter(m.behaviour);
    }
  }
  s.UserData();
  return s.bits.Bytes();
}

std::vector<uint8_t> PrcBuilder::GeometrySection(uint32_t) const {
  Stream s(*this);
  s.Type(kTypeGeometry);
  s.ContentBase();
  s.Uns(0);  // topological contexts
  s.UserData();
  return s.bits.Bytes();
}

std::vector<uint8_t> PrcBuilder::ExtraGeometrySection(uint32_t) const {
  Stream s(*this);
  s.Type(kTypeExtraGeometry);
  s.ContentBase();
  s.Uns(0);  // body summaries
  s.Uns(0);  // face graphics of contexts
  s.UserData();
  return s.bits.Bytes();
}

std::vector<uint8_t> PrcBuilder::ModelFileSection() const {
  Stream s(*this);
  s.Uns(0);  // no schema
  s.Type(kTypeModelFile);
  s.ContentBase(model_name_);
  s.Bool(true);  // unit from CAD
  s.Dbl(unit_);
  s.Uns(static_cast<uint32_t>(roots_.size()));
  for (const OccId& r : roots_) {
    s.Uuid(Fs(r.fs).uuid);
    s.Uns(r.index + 1);
    s.Bool(true);  // active
  }
  for (uint32_t i = 0; i < fs_.size(); ++i) s.Uns(i);
  s.UserData();
  return s.bits.Bytes();
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::vector<uint8_t> out(size);
  if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), Z_DEFAULT_COMPRESSION) != Z_OK) {
    throw std::runtime_error("prcwriter: zlib failed");
  }
  out.resize(size);
  return out;
}

std::vector<uint8_t> PrcBuilder::Build() const {
  const uint32_t n = static_cast<uint32_t>(fs_.size());
  std::vector<uint8_t> out = {'P', 'R', 'C'};
  PutWord(out, min_read_);
  PutWord(out, authoring_);
  for (uint32_t w : {0x4C585254u, 0x46494C45u, n, 0x0000002Au}) PutWord(out, w);  // file UUID
  for (int i = 0; i < 4; ++i) PutWord(out, 0);                                     // application UUID
  PutWord(out, n);
  std::vector<size_t> offset_slots(n);
  for (uint32_t i = 0; i < n; ++i) {
    for (uint32_t w : fs_[i].uuid.w) PutWord(out, w);
    PutWord(out, 0);  // reserved
    PutWord(out, 6);  // offsets that follow
    offset_slots[i] = out.size();
    for (int k = 0; k < 6; ++k) PutWord(out, 0);
  }
  const size_t model_slot = out.size();
  PutWord(out, 0);  // model file start
  PutWord(out, 0);  // model file end
  PutWord(out, 0);  // uncompressed files

  for (uint32_t i = 0; i < n; ++i) {
    SetWord(out, offset_slots[i], static_cast<uint32_t>(out.size()));
    out.insert(out.end(), {'P', 'R', 'C'});
    PutWord(out, min_read_);
    PutWord(out, authoring_);
    for (uint32_t w : fs_[i].uuid.w) PutWord(out, w);
    for (int k = 0; k < 4; ++k) PutWord(out, 0);  // application UUID
    PutWord(out, 0);                              // uncompressed files
    const std::vector<uint8_t> sections[5] = {GlobalsSection(i), TreeSection(i), TessellationSection(i),
                                              GeometrySection(i), ExtraGeometrySection(i)};
    for (int k = 0; k < 5; ++k) {
      SetWord(out, offset_slots[i] + 4 * (k + 1), static_cast<uint32_t>(out.size()));
      const std::vector<uint8_t> z = Deflate(sections[k]);
      out.insert(out.end(), z.begin(), z.end());
    }
  }
  SetWord(out, model_slot, static_cast<uint32_t>(out.size()));
  const std::vector<uint8_t> z = Deflate(ModelFileSection());
  out.insert(out.end(), z.begin(), z.end());
  SetWord(out, model_slot + 4, static_cast<uint32_t>(out.size()));
  return out;
}

bool WritePrcFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return (std::fclose(f) == 0) && written;
}

bool PrcBuilder::WritePrcFile(const std::string& path) const { return prcwriter::WritePrcFile(path, Build()); }

}  // namespace prcwriter
