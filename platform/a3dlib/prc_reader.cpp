/*
 * Reads a PRC file held in memory into a PrcModel. ParseModel walks the uncompressed header with
 * ByteReader, inflates the globals, tree and tessellation sections of each file structure in turn
 * and then the model file section, and hands each inflated buffer to a StreamParser. The streams
 * are bit-packed with no index, so what is not kept must still be read field by field to reach
 * what follows. Globals come first because their schemas serve the two sections after them. One
 * element budget runs through all the streams, and cross references are resolved last. Failures
 * travel as ParseError up to the public functions, which return false with a message.
 */
#include "prc_reader.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <new>
#include <unordered_map>

#include "bit_reader.h"
#include "inflate.h"

namespace a3dlib {

namespace {

// The format version our schema evaluator speaks: schema blocks marked for
// readers older than a given version are read only when we are older.
constexpr uint32_t kReaderVersion = 8137;

// These structures are read by recursive calls, so deeper nesting in the input ends in a
// ParseError instead of exhausting the call stack. The tests are depth > kMaxDepth, so level 64
// itself is still accepted.
constexpr int kMaxDepth = 64;            // nested sets, annotation sets, schema recursion
// Schemas can loop, so their length does not bound their running time. The counter lives in
// StreamParser and is not reset between entities, so the limit of 16,777,216 steps covers all
// schema evaluation of one stream. It also caps the count of a single loop.
constexpr uint64_t kMaxSchemaSteps = uint64_t(1) << 24;  // per stream
// Array elements and entities one model may hold: the bits of a stream bound
// each count, but a stream of a few kilobytes can inflate to megabytes of
// two-bit zeros, so the total is bounded as well.
constexpr uint64_t kMaxModelElements = uint64_t(1) << 26;
// With a limit of 2^26 elements, a model made of entities alone stops at 2^26 / 16 = 4,194,304 of
// them.
constexpr uint64_t kEntityWeight = 16;  // an entity costs about as much as 16 array elements

// These codes serve twice: the stream gives them ahead of an entity, where they are compared or
// switched on, and they are the keys under which Eval looks up the schema of that entity's extra
// fields.
enum : uint32_t {
  kTypeAttribute = 201,
  kTypeCartesianTransformation = 202,
  kTypeEntityReference = 203,
  kTypeMarkupLinkedItem = 204,
  kTypeReferenceOnPRCBase = 205,
  kTypeReferenceOnTopology = 206,
  kTypeGeneralTransformation = 207,
  kTypeRiBrepModel = 232,
  kTypeRiCurve = 233,
  kTypeRiDirection = 234,
  kTypeRiPlane = 235,
  kTypeRiPointSet = 236,
  kTypeRiPolyBrepModel = 237,
  kTypeRiPolyWire = 238,
  kTypeRiSet = 239,
  kTypeRiCoordinateSystem = 240,
  kTypeModelFile = 301,
  kTypeFileStructure = 302,
  kTypeGlobals = 303,
  kTypeTree = 304,
  kTypeTessellationSection = 305,
  kTypeProductOccurrence = 310,
  kTypePartDefinition = 311,
  kTypeFilter = 320,
  kTypeTess3D = 172,
  kTypeTess3DCompressed = 173,
  kTypeTessFace = 174,
  kTypeTess3DWire = 175,
  kTypeTessMarkup = 176,
  kTypeView = 501,
  kTypeMarkup = 502,
  kTypeLeader = 503,
  kTypeAnnotationItem = 504,
  kTypeAnnotationSet = 505,
  kTypeAnnotationReference = 506,
  kTypeStyle = 701,
  kTypeMaterial = 702,
  kTypePicture = 703,
  kTypeTextureApplication = 711,
  kTypeTextureDefinition = 712,
  kTypeTextureTransformation = 713,
  kTypeLinePattern = 721,
  kTypeAmbientLight = 731,
  kTypePointLight = 732,
  kTypeDirectionalLight = 733,
  kTypeSpotLight = 734,
  kTypeSceneDisplayParameters = 741,
  kTypeCamera = 742,
  kTypeSurfPlane = 86,
};

using Schemas = std::map<uint32_t, std::vector<uint32_t>>;

// Builds the text of an error, so Str("unknown light type", 9) gives "unknown light type 9".
std::string Str(const char* what, uint32_t value) { return std::string(what) + " " + std::to_string(value); }

// One section stream: the bit reader plus the state the format carries from
// entity to entity (current name and graphics) and the schema evaluator.
class StreamParser {
 public:
  // The parser keeps references to the data, the schemas and the budget and owns none of them, so
  // they must outlive it. The budget is a pointer because its total carries on from one stream to
  // the next.
  StreamParser(const uint8_t* data, size_t size, const Schemas& schemas, uint32_t authoring, uint64_t* budget)
      : r(data, size), schemas_(schemas), authoring_(authoring), budget_(budget) {}

  // Public because the free functions below read plain fields straight from it. They share this
  // one position with the parser's own methods, so calls to either must follow the order of the
  // fields in the stream.
  BitReader r;

  // Adds to the total of the whole model, not of this stream. Array readers call it before they
  // reserve memory, so an oversized count fails before its elements are stored.
  void Charge(uint64_t elements) {
    *budget_ += elements;
    if (*budget_ > kMaxModelElements) throw ParseError("model holds more data than allowed");
  }

  // Reads `n` entities into `v` one by one, so memory follows the data actually read.
  template <typename T, typename F>
  void ReadEntities(std::vector<T>& v, uint32_t n, F&& read_one) {
    v.clear();
    // The reserve is capped because n comes from the file: a false count costs at most 1024 slots
    // up front, and further growth is paid for by entities that were really read.
    v.reserve(std::min<uint32_t>(n, 1024));
    for (uint32_t i = 0; i < n; ++i) {
      Charge(kEntityWeight);
      // The element is built in place and filled through a reference to it. That reference holds
      // only while v does not grow, so read_one must not append to the same vector; nested sets
      // append to the children of the new element instead.
      v.emplace_back();
      read_one(v.back());
    }
  }

  uint32_t Authoring() const { return authoring_; }

  // Consumes the type code whether or not it matches. A mismatch means that the position has
  // drifted from the fields or that the file is of another kind, and nothing after it could be
  // read sensibly, so it ends the parse.
  void ExpectType(uint32_t expected) {
    uint32_t t = r.ReadUnsignedInteger();
    if (t != expected) throw ParseError(Str("expected entity type", expected) + Str(", found", t));
  }

  // --- state-carrying fields

  void ReadName(std::string* out) {
    // A set bit means the name is the same as the last one read, and no string follows. The last
    // name must therefore be kept up to date even when the caller passes null: skipping an
    // entity's name would give a wrong name to later entities that repeat it.
    if (!r.ReadBit()) r.ReadString(&current_name_);
    if (out) *out = current_name_;
  }

  // Layer, style and behaviour are carried over together in the same way as the name: a set bit
  // repeats all three. Only the behaviour is returned, but the other two must be read to keep the
  // position.
  uint16_t ReadGraphics() {
    if (!r.ReadBit()) {
      current_layer_ = r.ReadUnsignedInteger();
      current_style_ = r.ReadUnsignedInteger();
      current_behaviour_ = r.ReadUnsignedShort();
    }
    return current_behaviour_;
  }

  // --- common building blocks

  void ReadAttributeEntry() {
    // An attribute title is either a number, when the bit is set, or a string. Neither is kept.
    if (r.ReadBit()) {
      r.ReadUnsignedInteger();
    } else {
      r.SkipString();
    }
  }

  void ReadAttributeData() {
    uint32_t n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) {
      ExpectType(kTypeAttribute);
      ReadAttributeEntry();
      uint32_t keys = r.ReadCount(3);
      for (uint32_t k = 0; k < keys; ++k) {
        ReadAttributeEntry();
        // The value type decides how many fields follow: none for 0, one for 1 to 4 and two for 5.
        // An unknown type has an unknown size, so it cannot be stepped over and ends the parse.
        uint32_t value_type = r.ReadUnsignedInteger();
        switch (value_type) {
          case 0: break;
          case 1: r.ReadInteger(); break;
          case 2: r.ReadDouble(); break;
          case 3: r.ReadInteger(); break;
          case 4: r.SkipString(); break;
          case 5:
            r.ReadInteger();
            r.ReadUnsignedInteger();
            break;
          default: throw ParseError(Str("unknown attribute value type", value_type));
        }
      }
      // Schema fields come at the end of the entity they extend, after the fields known here, so
      // Eval must run after those and before the next entity is read. The other readers keep to
      // the same order.
      Eval(kTypeAttribute);
    }
  }

  void ReadContentPRCBase(std::string* name = nullptr) {
    ReadAttributeData();
    ReadName(name);
  }

  void ReadContentPRCRefBase(std::string* name = nullptr) {
    ReadContentPRCBase(name);
    r.ReadUnsignedInteger();  // CAD id
    r.ReadUnsignedInteger();  // CAD persistent id
    r.ReadUnsignedInteger();  // PRC unique id
  }

  uint16_t ReadBaseWithGraphics(std::string* name = nullptr) {
    ReadContentPRCRefBase(name);
    uint16_t behaviour = ReadGraphics();
    // The schema of type 2 extends the shared base, not the entity built on it, so its fields come
    // right after the graphics and before the entity's own. The entity's own type is evaluated
    // separately by the caller.
    Eval(2);
    return behaviour;
  }

  void ReadUniqueId(PrcUuid* out) {
    PrcUuid id;
    for (auto& w : id) w = r.ReadUnsignedInteger();
    if (out) *out = id;
  }

  // Returns true for "same file structure".
  bool ReadFileIdentifier(PrcUuid* uuid) {
    // When the bit is set no id follows and *uuid is left as it was, so callers must look at the
    // returned flag before they use the id.
    if (r.ReadBit()) return true;
    ReadUniqueId(uuid);
    return false;
  }

  void ReadDoubles(unsigned n) {
    for (unsigned i = 0; i < n; ++i) r.ReadDouble();
  }

  void ReadDoubleArray(std::vector<double>* out) {
    // The argument is the fewest bits one element can take, two for a double, which lets the
    // reader hold the count against the bits left in the stream.
    uint32_t n = r.ReadCount(2);
    // With no output the values are read only to move the position on. Nothing is stored, so
    // nothing is charged to the budget.
    if (!out) {
      for (uint32_t i = 0; i < n; ++i) r.ReadDouble();
      return;
    }
    Charge(n);
    out->clear();
    // At most 65,536 elements are reserved ahead; a longer array grows as its values are read.
    out->reserve(std::min<uint32_t>(n, 1u << 16));
    for (uint32_t i = 0; i < n; ++i) out->push_back(r.ReadDouble());
  }

  void ReadUnsignedArray(std::vector<uint32_t>* out) {
    uint32_t n = r.ReadCount(1);
    if (!out) {
      for (uint32_t i = 0; i < n; ++i) r.ReadUnsignedInteger();
      return;
    }
    Charge(n);
    out->clear();
    out->reserve(std::min<uint32_t>(n, 1u << 16));
    for (uint32_t i = 0; i < n; ++i) out->push_back(r.ReadUnsignedInteger());
  }

  // --- transformations

  void ReadCartesianBody(double* matrix) {
    // The bits say which parts are stored, and parts left out keep the identity values set below.
    // The order of reading is fixed: origin, axes, scale for each axis, uniform scale, then four
    // more numbers. A null matrix reads the same fields and drops the result.
    uint8_t bits = r.ReadCharacter();
    double origin[3] = {0, 0, 0}, x[3] = {1, 0, 0}, y[3] = {0, 1, 0}, z[3] = {0, 0, 1};
    auto vec = [this](double* v) {
      for (int i = 0; i < 3; ++i) v[i] = r.ReadDouble();
    };
    if (bits & 0x01) vec(origin);
    if (bits & 0x20) {
      vec(x);
      vec(y);
      vec(z);
    } else if (bits & 0x02) {
      // The third axis is X x Y, or its opposite for a mirroring placement:
      // the parts such placements draw are stored facing inwards, so that
      // they face outwards drawn.
      vec(x);
      // For X = (1,0,0) and Y = (0,1,0) the product gives Z = (0,0,1), and with bit 0x04 it gives
      // (0,0,-1). That bit is looked at only here; when all three axes are stored, they already
      // carry the handedness.
      vec(y);
      const double side = (bits & 0x04) ? -1.0 : 1.0;
      z[0] = side * (x[1] * y[2] - x[2] * y[1]);
      z[1] = side * (x[2] * y[0] - x[0] * y[2]);
      z[2] = side * (x[0] * y[1] - x[1] * y[0]);
    }
    double scale[3] = {1, 1, 1};
    if (bits & 0x10) vec(scale);
    // Read after the scale for each axis, so if both bits are set the uniform value replaces all
    // three.
    if (bits & 0x08) scale[0] = scale[1] = scale[2] = r.ReadDouble();
    if (bits & 0x40) ReadDoubles(4);
    if (matrix) {
      for (int i = 0; i < 3; ++i) {
        // Each axis takes four consecutive numbers and the origin goes to 12, 13 and 14, the
        // column-major layout. A uniform scale of 2 on an identity placement sets elements 0, 5
        // and 10 to 2; the origin itself is not scaled.
        matrix[0 + i] = x[i] * scale[0];
        matrix[4 + i] = y[i] * scale[1];
        matrix[8 + i] = z[i] * scale[2];
        matrix[12 + i] = origin[i];
      }
      matrix[3] = matrix[7] = matrix[11] = 0;
      matrix[15] = 1;
    }
  }

  // A transformation in a polymorphic slot: 202 or 207 with its type code.
  uint32_t ReadTransformation(double* matrix) {
    uint32_t type = r.ReadUnsignedInteger();
    if (type == kTypeCartesianTransformation) {
      ReadCartesianBody(matrix);
    } else if (type == kTypeGeneralTransformation) {
      // A general transformation is 16 plain numbers, stored in the order of the stream with no
      // reordering or check. The returned type lets the caller tell the two forms apart.
      for (int i = 0; i < 16; ++i) {
        double d = r.ReadDouble();
        if (matrix) matrix[i] = d;
      }
    } else {
      throw ParseError(Str("unknown transformation type", type));
    }
    Eval(type);
    return type;
  }

  // --- references, markups, views, filters (parsed to be passed over)

  void ReadRefOnPRCBase() {
    ExpectType(kTypeReferenceOnPRCBase);
    r.ReadUnsignedInteger();
    ReadFileIdentifier(nullptr);
    r.ReadUnsignedInteger();
    Eval(kTypeReferenceOnPRCBase);
  }

  void ReadReferenceData() {
    uint32_t type = r.ReadUnsignedInteger();
    if (type == kTypeReferenceOnPRCBase) {
      r.ReadUnsignedInteger();
      ReadFileIdentifier(nullptr);
      r.ReadUnsignedInteger();
    } else if (type == kTypeReferenceOnTopology) {
      r.ReadUnsignedInteger();
      // The rest of a topology reference is there only when this bit is set. Reading it regardless
      // would take the bits of the next field.
      if (r.ReadBit()) {
        ReadFileIdentifier(nullptr);
        r.ReadUnsignedInteger();
        r.ReadUnsignedInteger();
        ReadUnsignedArray(nullptr);
      }
    } else {
      throw ParseError(Str("unknown reference type", type));
    }
    Eval(type);
  }

  void ReadContentEntityReference() {
    ReadBaseWithGraphics();
    r.ReadUnsignedInteger();  // local coordinate system
    if (r.ReadBit()) ReadReferenceData();
  }

  void ReadEntityReference() {
    ExpectType(kTypeEntityReference);
    ReadContentEntityReference();
    Eval(kTypeEntityReference);
    r.SkipUserData();
  }

  void ReadAnnotationEntity(int depth) {
    if (depth > kMaxDepth) throw ParseError("annotation sets nested too deeply");
    uint32_t type = r.ReadUnsignedInteger();
    // All three kinds share this base, so it is read before the type is looked at. An unknown type
    // is reported only after the base has been consumed, which does no harm as the parse ends
    // there.
    ReadBaseWithGraphics();
    if (type == kTypeAnnotationItem) {
      ReadRefOnPRCBase();
    } else if (type == kTypeAnnotationSet) {
      uint32_t n = r.ReadCount();
      // Sets may contain sets, and each level passes depth + 1 so that the test at the top stops
      // runaway nesting.
      for (uint32_t i = 0; i < n; ++i) ReadAnnotationEntity(depth + 1);
    } else if (type == kTypeAnnotationReference) {
      uint32_t n = r.ReadCount();
      for (uint32_t i = 0; i < n; ++i) ReadRefOnPRCBase();
    } else {
      throw ParseError(Str("unknown annotation entity type", type));
    }
    Eval(type);
    r.SkipUserData();
  }

  // Four lists follow one another: linked items, leaders, markups and annotation entities. None is
  // kept, yet they must be read in full, because the views and filters come after them and because
  // their names and graphics change the state that later entities may repeat.
  void ReadMarkupData() {
    uint32_t n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) {
      ExpectType(kTypeMarkupLinkedItem);
      ReadContentEntityReference();
      if (r.ReadBit()) ReadReferenceData();
      for (int b = 0; b < 4; ++b) r.ReadBit();
      Eval(kTypeMarkupLinkedItem);
      r.SkipUserData();
    }
    n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) {
      ExpectType(kTypeLeader);
      ReadBaseWithGraphics();
      if (r.ReadBit()) ReadRefOnPRCBase();
      if (r.ReadBit()) ReadRefOnPRCBase();
      r.ReadUnsignedInteger();  // tessellation
      Eval(kTypeLeader);
      r.SkipUserData();
    }
    n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) {
      ExpectType(kTypeMarkup);
      ReadBaseWithGraphics();
      r.ReadUnsignedInteger();  // type
      r.ReadUnsignedInteger();  // subtype
      uint32_t refs = r.ReadCount();
      for (uint32_t k = 0; k < refs; ++k) ReadRefOnPRCBase();
      refs = r.ReadCount();
      for (uint32_t k = 0; k < refs; ++k) ReadRefOnPRCBase();
      r.ReadUnsignedInteger();  // tessellation
      Eval(kTypeMarkup);
      r.SkipUserData();
    }
    n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) ReadAnnotationEntity(0);
  }

  void ReadSurfPlane() {
    ExpectType(kTypeSurfPlane);
    // A set bit means the surface carries its own base data: attributes, a name and an id. The
    // name passes through ReadName like any other and so becomes the current name.
    if (r.ReadBit()) {
      ReadAttributeData();
      ReadName(nullptr);
      r.ReadUnsignedInteger();
    }
    r.ReadUnsignedInteger();  // extend info
    ReadCartesianBody(nullptr);
    ReadDoubles(4);  // extent
    ReadDoubles(4);  // parameterisation
    Eval(kTypeSurfPlane);
  }

  void ReadFilter() {
    ExpectType(kTypeFilter);
    ReadContentPRCRefBase();
    r.ReadBit();  // active
    r.ReadBit();  // layer filter: inclusive
    ReadUnsignedArray(nullptr);
    r.ReadBit();  // entity filter: inclusive
    uint32_t n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) ReadEntityReference();
    Eval(kTypeFilter);
    r.SkipUserData();
  }

  void ReadSceneDisplayParameters() {
    ExpectType(kTypeSceneDisplayParameters);
    ReadContentPRCRefBase();
    r.ReadBit();  // active
    uint32_t lights = r.ReadCount();
    for (uint32_t i = 0; i < lights; ++i) {
      // The type comes first, then the base and colours common to all lights, and only then the
      // numbers that depend on the type. That is why the switch stands below these reads.
      uint32_t type = r.ReadUnsignedInteger();
      ReadContentPRCRefBase();
      for (int c = 0; c < 3; ++c) r.ReadUnsignedInteger();  // colours
      switch (type) {
        case kTypeAmbientLight: break;
        case kTypePointLight: ReadDoubles(3 + 3); break;
        case kTypeDirectionalLight:
          ReadDoubles(3);
          // Directional lights have one more number from authoring version 8030 on. In an older
          // stream this read would take the first bits of whatever follows the light.
          if (authoring_ >= 8030) r.ReadDouble();
          break;
        case kTypeSpotLight: ReadDoubles(3 + 3 + 3 + 2); break;
        default: throw ParseError(Str("unknown light type", type));
      }
      Eval(type);
    }
    if (r.ReadBit()) {
      ExpectType(kTypeCamera);
      ReadContentPRCRefBase();
      r.ReadBit();
      ReadDoubles(9 + 6);
      Eval(kTypeCamera);
    }
    if (r.ReadBit()) ReadDoubles(3);  // rotation centre
    uint32_t planes = r.ReadCount();
    for (uint32_t i = 0; i < planes; ++i) ReadSurfPlane();
    r.ReadUnsignedInteger();  // background style
    r.ReadUnsignedInteger();  // default style
    uint32_t n = r.ReadCount(2);
    // The list holds pairs, so the count of 5 stands for 10 integers.
    for (uint32_t i = 0; i < 2 * n; ++i) r.ReadUnsignedInteger();
    if (authoring_ >= 8137) r.ReadBit();  // is_absolute
    Eval(kTypeSceneDisplayParameters);
  }

  void ReadView() {
    ExpectType(kTypeView);
    ReadBaseWithGraphics();
    uint32_t n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) ReadRefOnPRCBase();
    ReadSurfPlane();
    if (r.ReadBit()) ReadSceneDisplayParameters();
    // Files written from version 8137 on add three flags, a list of references and a list of
    // filters to a view. For an older file the schema and user data follow directly.
    if (authoring_ >= 8137) {
      for (int b = 0; b < 3; ++b) r.ReadBit();
      n = r.ReadCount();
      for (uint32_t i = 0; i < n; ++i) ReadRefOnPRCBase();
      n = r.ReadCount();
      for (uint32_t i = 0; i < n; ++i) ReadFilter();
    }
    Eval(kTypeView);
    r.SkipUserData();
  }

  // Views are parsed and dropped; the caller keeps only their number.
  uint32_t ReadViews() {
    uint32_t n = r.ReadCount();
    for (uint32_t i = 0; i < n; ++i) ReadView();
    return n;
  }

  // --- representation items

  void ReadRepresentationItem(PrcRepresentationItem& item, int depth) {
    if (depth > kMaxDepth) throw ParseError("representation item sets nested too deeply");
    item.type = r.ReadUnsignedInteger();
    item.graphics_behaviour = ReadBaseWithGraphics(&item.name);
    // Biased indices are stored plus one, so 0 means none and 1 means the first. They are kept as
    // read, and CheckItems checks them once the sections they point into are known.
    item.biased_local_cs = r.ReadUnsignedInteger();
    item.biased_tessellation = r.ReadUnsignedInteger();
    switch (item.type) {
      case kTypeRiBrepModel:
        if (r.ReadBit()) {
          r.ReadUnsignedInteger();
          r.ReadUnsignedInteger();
        }
        r.ReadBit();  // closed
        break;
      case kTypeRiCurve:
      case kTypeRiPlane:
        if (r.ReadBit()) {
          r.ReadUnsignedInteger();
          r.ReadUnsignedInteger();
        }
        break;
      case kTypeRiDirection:
        if (r.ReadBit()) ReadDoubles(3);
        ReadDoubles(3);
        break;
      case kTypeRiPointSet: {
        // A point is three doubles of at least two bits each, hence six bits for each counted
        // point.
        uint32_t n = r.ReadCount(6);
        ReadDoubles(3 * n);
        break;
      }
      case kTypeRiPolyBrepModel: r.ReadBit(); break;
      case kTypeRiPolyWire: break;
      case kTypeRiSet: {
        uint32_t n = r.ReadCount();
        // The lambda raises the depth for each nested set. ReadEntities charges every child to the
        // budget, so wide sets are bounded as well as deep ones.
        ReadEntities(item.children, n, [&](PrcRepresentationItem& child) { ReadRepresentationItem(child, depth + 1); });
        break;
      }
      case kTypeRiCoordinateSystem: ReadTransformation(nullptr); break;
      default: throw ParseError(Str("unknown representation item type", item.type));
    }
    Eval(item.type);
    r.SkipUserData();
  }

  // --- schema evaluation

  void Eval(uint32_t type) {
    // A type with no schema has no extra fields, which makes this a plain return for most calls on
    // a file that declares none.
    auto it = schemas_.find(type);
    if (it == schemas_.end() || it->second.empty()) return;
    EvalSchema(it->second, 0);
  }

  // Runs the top-level statements one after another until the tokens end. It is also entered from
  // a running schema through token 6, with the depth carried on, so schemas that include each
  // other in a circle hit the limit.
  void EvalSchema(const std::vector<uint32_t>& tokens, int depth) {
    if (depth > kMaxDepth) throw ParseError("schema recursion too deep");
    size_t pos = 0;
    while (pos < tokens.size()) pos = Statement(tokens, pos, true, depth + 1);
  }

 private:
  // Operands are taken through here so that a schema cut off in the middle of a statement ends in
  // an error and not in a read past the vector.
  uint32_t Token(const std::vector<uint32_t>& t, size_t pos) const {
    if (pos >= t.size()) throw ParseError("schema ends inside a statement");
    return t[pos];
  }

  // Called on entry to each statement and expression. The count bounds long loops and the depth
  // bounds nesting; neither limit covers the other.
  void Step(int depth) {
    if (++schema_steps_ > kMaxSchemaSteps) throw ParseError("schema evaluation does not end");
    if (depth > kMaxDepth) throw ParseError("schema nested too deeply");
  }

  // Reads the value of a read-token; returns false for tokens that are not reads.
  bool ReadToken(uint32_t tok, bool exec, double* value) {
    // With exec false the token is recognised but nothing is taken from the stream, and the value
    // stays 0. Strings and groups of doubles are consumed but also give 0, as an expression has no
    // use for them.
    double v = 0;
    switch (tok) {
      case 0: if (exec) v = r.ReadBit(); break;
      case 1: if (exec) v = r.ReadDouble(); break;
      case 2: if (exec) v = r.ReadCharacter(); break;
      case 3: if (exec) v = r.ReadUnsignedInteger(); break;
      case 4: if (exec) v = r.ReadInteger(); break;
      case 5: if (exec) r.SkipString(); break;
      case 7: if (exec) ReadDoubles(2); break;
      case 8: if (exec) ReadDoubles(3); break;
      case 9: if (exec) ReadDoubles(2); break;
      case 10: if (exec) ReadDoubles(4); break;
      case 11: if (exec) ReadDoubles(6); break;
      default: return false;
    }
    if (value) *value = v;
    return true;
  }

  // Expressions are in prefix form: an operator token is followed by its two operands, each an
  // expression itself. The tokens 31, 26, 2, 28 mean 2 + 1 and give 3. The result is the position
  // after the last token used, which must be right even when exec is false.
  size_t Expression(const std::vector<uint32_t>& t, size_t pos, bool exec, double* value, int depth) {
    Step(depth);
    uint32_t tok = Token(t, pos++);
    if (ReadToken(tok, exec, value)) return pos;
    double v = 0;
    switch (tok) {
      case 25: {
        uint32_t id = Token(t, pos++);
        auto it = vars_.find(id);
        // Reading a variable that was not set gives 0 and does not create it.
        v = it == vars_.end() ? 0 : it->second;
        break;
      }
      case 26: v = Token(t, pos++); break;
      // The innermost loop's counter, starting from 0, or 0 outside any loop.
      case 27: v = loop_index_.empty() ? 0 : double(loop_index_.back()); break;
      case 28: v = 1; break;
      case 29: case 30: case 31: case 32: case 33: case 34: case 35: case 36: case 37: case 38: {
        double a = 0, b = 0;
        pos = Expression(t, pos, exec, &a, depth + 1);
        pos = Expression(t, pos, exec, &b, depth + 1);
        switch (tok) {
          case 29: v = a * b; break;
          case 30: v = b != 0 ? a / b : 0; break;
          case 31: v = a + b; break;
          case 32: v = a - b; break;
          case 33: v = a < b; break;
          // Division by zero gives 0, so no infinity or NaN arises from a zero divisor and goes on
          // into a loop count or a condition.
          case 34: v = a <= b; break;
          case 35: v = a > b; break;
          case 36: v = a >= b; break;
          case 37: v = a == b; break;
          default: v = a != b; break;
        }
        break;
      }
      default: throw ParseError(Str("unsupported schema expression token", tok));
    }
    if (value) *value = exec ? v : 0;
    return pos;
  }

  size_t Loop(const std::vector<uint32_t>& t, size_t body, bool exec, double count, int depth) {
    // The body must be walked even when it does not run, because only the walk tells where it
    // ends. The test is written as a negation so that a NaN count also lands here. A fractional
    // count is cut down below: 2.9 runs twice.
    if (!exec || !(count >= 1)) return Statement(t, body, false, depth + 1);
    if (count > double(kMaxSchemaSteps)) throw ParseError("schema loop count too large");
    size_t end = body;
    // Nested loops each push their own counter, so token 27 sees the inner one until it is popped
    // and then the outer one again.
    loop_index_.push_back(0);
    for (uint64_t i = 0; i < uint64_t(count); ++i) {
      loop_index_.back() = i;
      end = Statement(t, body, true, depth + 1);
    }
    loop_index_.pop_back();
    return end;
  }

  // Walks statements up to the closing token 21 and returns the position after it. The opening
  // token has already been consumed by the caller. A block without an end runs into the error in
  // Token.
  size_t Block(const std::vector<uint32_t>& t, size_t pos, bool exec, int depth) {
    while (Token(t, pos) != 21) pos = Statement(t, pos, exec, depth + 1);
    return pos + 1;
  }

  // Executes one statement, or only steps over it when exec is false, and returns where the next
  // one starts. For example 17, 0, 1, 18, 3 reads a bit, then a double if the bit is 1 or an
  // unsigned integer if it is 0.
  size_t Statement(const std::vector<uint32_t>& t, size_t pos, bool exec, int depth) {
    Step(depth);
    uint32_t tok = Token(t, pos++);
    if (ReadToken(tok, exec, nullptr)) return pos;
    switch (tok) {
      case 6: {
        // Includes the schema of another type at this point. A type without a schema adds nothing.
        uint32_t father = Token(t, pos++);
        if (exec) {
          auto it = schemas_.find(father);
          if (it != schemas_.end()) EvalSchema(it->second, depth + 1);
        }
        return pos;
      }
      case 15: {
        double count = 0;
        pos = Expression(t, pos, exec, &count, depth + 1);
        return Loop(t, pos, exec, count, depth);
      }
      case 16: {
        // Here the count is read from the stream itself, unlike token 15, whose count is an
        // expression. The tokens 16, 1 with a stored count of 3 read three doubles.
        double count = exec ? r.ReadUnsignedInteger() : 0;
        return Loop(t, pos, exec, count, depth);
      }
      case 17: {
        double cond = 0;
        pos = Expression(t, pos, exec, &cond, depth + 1);
        // Both branches are walked and at most one is executed. An outer exec of false stays false
        // through the conjunction, so nothing inside a skipped statement can touch the stream or
        // the variables.
        pos = Statement(t, pos, exec && cond != 0, depth + 1);
        if (pos < t.size() && t[pos] == 18) pos = Statement(t, pos + 1, exec && cond == 0, depth + 1);
        return pos;
      }
      case 19: return Block(t, pos, exec, depth);
      case 20: {
        uint32_t version = Token(t, pos++);
        // Blocks marked 8200 are read, since 8137 < 8200; blocks marked 8137 or lower are stepped
        // over, because their fields are already read by the code for that version.
        return Block(t, pos, exec && kReaderVersion < version, depth);
      }
      case 22: {
        uint32_t id = Token(t, pos++);
        if (exec) vars_[id] = 0;
        return pos;
      }
      case 23:
      case 24: {
        uint32_t id = Token(t, pos++);
        double v = 0;
        pos = Expression(t, pos, exec, &v, depth + 1);
        if (exec) vars_[id] = v;
        return pos;
      }
      case 39:
      // These two tokens take one operand, which is checked to exist and otherwise ignored.
      case 40: Token(t, pos); return pos + 1;
      default: throw ParseError(Str("unsupported schema token", tok));
    }
  }

  const Schemas& schemas_;
  // Decides which fields a stream has, since later writers added some. It is compared by the
  // readers of this class and, through Authoring, by the tessellation readers.
  uint32_t authoring_;
  uint64_t* budget_;
  // This and the three members below are the state carried from entity to entity. Each stream gets
  // a new parser, so it starts from an empty name, layer and style 0 and behaviour 1.
  std::string current_name_;
  uint32_t current_layer_ = 0;
  uint32_t current_style_ = 0;
  uint16_t current_behaviour_ = 1;
  uint64_t schema_steps_ = 0;
  // Variables are kept between evaluations; only tokens 22, 23 and 24 change them.
  std::unordered_map<uint32_t, double> vars_;
  std::vector<uint64_t> loop_index_;
};

Schemas ReadSchemas(BitReader& r) {
  Schemas schemas;
  uint32_t n = r.ReadCount(2);
  for (uint32_t i = 0; i < n; ++i) {
    uint32_t type = r.ReadUnsignedInteger();
    uint32_t count = r.ReadCount(1);
    std::vector<uint32_t> tokens(count);
    for (auto& tok : tokens) tok = r.ReadUnsignedInteger();
    // If a type appears twice, the later schema replaces the earlier one.
    schemas[type] = std::move(tokens);
  }
  return schemas;
}

// --- globals

void ReadTextureDefinition(StreamParser& p) {
  BitReader& r = p.r;
  p.ExpectType(kTypeTextureDefinition);
  p.ReadContentPRCRefBase();
  r.ReadUnsignedInteger();  // picture
  // The dimension is read here but used only near the end, where the second and third of the
  // closing integers exist only for dimensions above 1 and 2.
  uint8_t dimension = r.ReadCharacter();
  int32_t mapping = r.ReadInteger();
  if (mapping == 3) {
    r.ReadInteger();
    if (r.ReadBit()) {
      p.ExpectType(kTypeCartesianTransformation);
      p.ReadCartesianBody(nullptr);
      p.Eval(kTypeCartesianTransformation);
    }
  }
  r.ReadUnsignedInteger();  // mapping attributes
  p.ReadDoubleArray(nullptr);
  uint32_t components = r.ReadCount(8);
  // The components are single bytes and nothing is made of them, so they are skipped as a block.
  // The count is widened first so that the product in bits cannot overflow 32 bits.
  r.Skip(uint64_t(components) * 8);
  int32_t function = r.ReadInteger();
  if (function == 3) p.ReadDoubles(4);
  if (r.ReadInteger() != 0) r.ReadInteger();
  if (r.ReadInteger() != 0) r.ReadInteger();
  uint8_t applying = r.ReadCharacter();
  if (applying & 0x02) {
    r.ReadInteger();
    r.ReadDouble();
  }
  r.ReadInteger();
  if (dimension > 1) r.ReadInteger();
  if (dimension > 2) r.ReadInteger();
  if (r.ReadBit()) {
    p.ExpectType(kTypeTextureTransformation);
    r.ReadBit();
    r.ReadBit();
    if (r.ReadBit()) {
      uint8_t bits = r.ReadCharacter();
      if (bits & 0x01) p.ReadDoubles(2);
      if (bits & 0x02) p.ReadDoubles(2);
      if (bits & 0x10) p.ReadDoubles(2);
      if (bits & 0x08) p.ReadDoubles(1);
    }
    p.Eval(kTypeTextureTransformation);
  }
  p.Eval(kTypeTextureDefinition);
}

// Little of the globals is kept: the numbers of colours, pictures, materials, styles and
// coordinate systems. The rest is read to reach them and to keep the carried name in step.
void ReadGlobals(StreamParser& p, PrcFileStructure& fs) {
  BitReader& r = p.r;
  p.ExpectType(kTypeGlobals);
  p.ReadContentPRCBase();
  uint32_t n = r.ReadCount(4);
  for (uint32_t i = 0; i < n; ++i) p.ReadUniqueId(nullptr);
  r.ReadDouble();  // chord-height ratio
  r.ReadDouble();  // angle
  r.SkipString();  // default font family
  n = r.ReadCount();
  for (uint32_t i = 0; i < n; ++i) {
    r.SkipString();
    r.ReadUnsignedInteger();
    uint32_t keys = r.ReadCount(9);
    for (uint32_t k = 0; k < keys; ++k) {
      r.ReadUnsignedInteger();
      r.ReadCharacter();
    }
  }
  fs.colours = r.ReadCount(6);
  p.ReadDoubles(3 * fs.colours);
  fs.pictures = r.ReadCount();
  for (uint32_t i = 0; i < fs.pictures; ++i) {
    p.ExpectType(kTypePicture);
    p.ReadContentPRCBase();
    r.ReadInteger();  // format
    r.ReadUnsignedInteger();
    r.ReadUnsignedInteger();
    r.ReadUnsignedInteger();
    p.Eval(kTypePicture);
  }
  n = r.ReadCount();
  for (uint32_t i = 0; i < n; ++i) ReadTextureDefinition(p);
  fs.materials = r.ReadCount();
  for (uint32_t i = 0; i < fs.materials; ++i) {
    uint32_t type = r.ReadUnsignedInteger();
    p.ReadContentPRCRefBase();
    // Materials and texture applications share one list, so the type is read first and decides the
    // length: both have four integers, and a plain material has five doubles more.
    if (type == kTypeMaterial) {
      for (int k = 0; k < 4; ++k) r.ReadUnsignedInteger();
      p.ReadDoubles(5);
    } else if (type == kTypeTextureApplication) {
      for (int k = 0; k < 4; ++k) r.ReadUnsignedInteger();
    } else {
      throw ParseError(Str("unknown material type", type));
    }
    p.Eval(type);
  }
  n = r.ReadCount();
  for (uint32_t i = 0; i < n; ++i) {
    p.ExpectType(kTypeLinePattern);
    p.ReadContentPRCRefBase();
    p.ReadDoubleArray(nullptr);
    r.ReadDouble();
    r.ReadBit();
    p.Eval(kTypeLinePattern);
  }
  fs.styles = r.ReadCount();
  for (uint32_t i = 0; i < fs.styles; ++i) {
    p.ExpectType(kTypeStyle);
    p.ReadContentPRCRefBase();
    r.ReadDouble();
    r.ReadBit();
    r.ReadUnsignedInteger();
    r.ReadBit();
    r.ReadUnsignedInteger();
    for (int k = 0; k < 4; ++k) {
      if (r.ReadBit()) r.ReadCharacter();
    }
    p.Eval(kTypeStyle);
  }
  n = r.ReadCount();
  // The fields of a fill pattern are not known here, so a list with entries could not be stepped
  // over. An empty one is accepted.
  if (n != 0) throw ParseError("fill patterns are not supported");
  fs.coordinate_systems = r.ReadCount();
  for (uint32_t i = 0; i < fs.coordinate_systems; ++i) {
    // Each system is read into a temporary and dropped. Only their number is needed, as the upper
    // bound for the biased_local_cs of the items.
    PrcRepresentationItem cs;
    p.ReadRepresentationItem(cs, 0);
    if (cs.type != kTypeRiCoordinateSystem) throw ParseError("reference coordinate system of another type");
  }
  p.Eval(kTypeGlobals);
  r.SkipUserData();
}

// --- tree

void ReadPartDefinition(StreamParser& p, PrcPartDefinition& part) {
  BitReader& r = p.r;
  p.ExpectType(kTypePartDefinition);
  p.ReadBaseWithGraphics(&part.name);
  for (double& d : part.bbox) d = r.ReadDouble();
  uint32_t n = r.ReadCount();
  p.ReadEntities(part.items, n, [&](PrcRepresentationItem& item) { p.ReadRepresentationItem(item, 0); });
  p.ReadMarkupData();
  part.views = p.ReadViews();
  p.Eval(kTypePartDefinition);
  r.SkipUserData();
}

void ReadOccurrenceRef(StreamParser& p, PrcOccurrenceRef& ref) {
  ref.biased_index = p.r.ReadUnsignedInteger();
  // An index of 0 means there is no reference, and then no file identifier is stored either.
  // Otherwise the reference names its own file structure or another one by id; ParseModel resolves
  // it once all structures are read.
  if (ref.biased_index != 0) ref.same_file_structure = p.ReadFileIdentifier(&ref.file_structure_uuid);
}

void ReadProductOccurrence(StreamParser& p, PrcProductOccurrence& po) {
  BitReader& r = p.r;
  p.ExpectType(kTypeProductOccurrence);
  po.graphics_behaviour = p.ReadBaseWithGraphics(&po.name);
  po.biased_part = r.ReadUnsignedInteger();
  ReadOccurrenceRef(p, po.prototype);
  ReadOccurrenceRef(p, po.external_data);
  // Unlike the part and the prototype, the sons are zero-based indices into the occurrences of the
  // same file structure.
  p.ReadUnsignedArray(&po.sons);
  po.product_behaviour = r.ReadCharacter();
  po.unit_from_cad = r.ReadBit();
  po.unit = r.ReadDouble();
  po.product_flags = r.ReadCharacter();
  po.load_status = r.ReadInteger();
  po.has_location = r.ReadBit();
  // Without a location the matrix and its type keep the defaults they were built with.
  if (po.has_location) po.location_type = p.ReadTransformation(po.location);
  po.entity_references = r.ReadCount();
  for (uint32_t i = 0; i < po.entity_references; ++i) p.ReadEntityReference();
  p.ReadMarkupData();
  po.views = p.ReadViews();
  if (r.ReadBit()) p.ReadFilter();
  uint32_t n = r.ReadCount();
  for (uint32_t i = 0; i < n; ++i) p.ReadFilter();
  n = r.ReadCount();
  for (uint32_t i = 0; i < n; ++i) p.ReadSceneDisplayParameters();
  p.Eval(kTypeProductOccurrence);
  r.SkipUserData();
}

void ReadTree(StreamParser& p, PrcFileStructure& fs) {
  BitReader& r = p.r;
  p.ExpectType(kTypeTree);
  p.ReadContentPRCBase();
  uint32_t n = r.ReadCount();
  // Parts come before occurrences in the stream, and the description of the file structure itself
  // comes last, still inside the tree entity. That is why its schema is evaluated before that of
  // the tree.
  p.ReadEntities(fs.parts, n, [&](PrcPartDefinition& part) { ReadPartDefinition(p, part); });
  n = r.ReadCount();
  p.ReadEntities(fs.occurrences, n, [&](PrcProductOccurrence& po) { ReadProductOccurrence(p, po); });
  p.ExpectType(kTypeFileStructure);
  p.ReadContentPRCBase();
  r.ReadUnsignedInteger();  // next available index
  fs.biased_root_occurrence = r.ReadUnsignedInteger();
  p.Eval(kTypeFileStructure);
  p.Eval(kTypeTree);
  r.SkipUserData();
}

// --- tessellation

void ReadBaseTessData(StreamParser& p, PrcTessellation& t) {
  t.is_calculated = p.r.ReadBit();
  p.ReadDoubleArray(&t.coords);
}

// Number of vertices a face's triangle entities have: the length of its colour list.
uint64_t FaceVertexCount(const PrcTessFace& face) {
  // The kinds in this mask store a single number, their count of triangles. The other flags stand
  // for a number of entities followed by the vertex count of each. With flags 0x0001 and 0x0004
  // and sizes 2, 1, 5 the result is 3 * 2 + 5 = 11.
  static const uint32_t kTriangleKinds = 0x0001 | 0x0002 | 0x0010 | 0x0020 | 0x0100 | 0x0200 | 0x1000 | 0x2000;
  uint64_t vertices = 0;
  size_t k = 0;
  auto next = [&]() -> uint32_t {
    if (k >= face.sizes_triangulated.size()) throw ParseError("face sizes shorter than its flags need");
    return face.sizes_triangulated[k++];
  };
  for (unsigned bit = 0; bit < 16; ++bit) {
    uint32_t flag = 1u << bit;
    if (!(face.used_entities_flag & flag)) continue;
    if (kTriangleKinds & flag) {
      vertices += 3 * uint64_t(next());
    } else {
      uint32_t n = next();
      // The two top bits of a length are not part of the count and are masked off.
      for (uint32_t i = 0; i < n; ++i) vertices += next() & 0x3FFFFFFFu;
    }
  }
  return vertices;
}

void ReadVertexColours(StreamParser& p, uint64_t count, bool segment_bit) {
  BitReader& r = p.r;
  bool rgba = r.ReadBit();
  if (segment_bit) r.ReadBit();
  r.ReadBit();  // optimised
  if (count == 0) return;
  unsigned bytes = rgba ? 4 : 3;
  r.CheckCount(count, 1);
  // The first colour is always stored. Each later one is preceded by a bit, and when that is set
  // no bytes follow. Three RGB colours of which the second has its bit set take 24 + 1 + 1 + 24
  // bits.
  r.Skip(8 * bytes);
  for (uint64_t i = 1; i < count; ++i) {
    if (!r.ReadBit()) r.Skip(8 * bytes);
  }
}

void ReadTessFace(StreamParser& p, PrcTessFace& face) {
  BitReader& r = p.r;
  p.ExpectType(kTypeTessFace);
  p.ReadUnsignedArray(&face.line_attributes);
  face.start_wire = r.ReadUnsignedInteger();
  p.ReadUnsignedArray(&face.sizes_wire);
  face.used_entities_flag = r.ReadUnsignedInteger();
  face.start_triangulated = r.ReadUnsignedInteger();
  p.ReadUnsignedArray(&face.sizes_triangulated);
  face.texture_coords_per_vertex = r.ReadUnsignedInteger();
  face.has_vertex_colors = r.ReadBit();
  // The colour list carries no length, so it has to be worked out from the flags and sizes, which
  // must be read before this point.
  if (face.has_vertex_colors) ReadVertexColours(p, FaceVertexCount(face), false);
  if (!face.line_attributes.empty()) face.behaviour = r.ReadUnsignedInteger();
  p.Eval(kTypeTessFace);
}

void ReadTess3D(StreamParser& p, PrcTessellation& t) {
  BitReader& r = p.r;
  ReadBaseTessData(p, t);
  t.has_faces = r.ReadBit();
  // Two version tests: files before 7039 lack the loops flag, and files before 7047 lack the
  // normal recalculation fields. Members that are not read keep their defaults.
  if (p.Authoring() >= 7039) t.has_loops = r.ReadBit();
  if (p.Authoring() >= 7047) {
    t.must_recalculate_normals = r.ReadBit();
    if (t.must_recalculate_normals) {
      t.normal_recalculation_flags = r.ReadCharacter();
      t.crease_angle = r.ReadDouble();
    }
  }
  p.ReadDoubleArray(&t.normals);
  p.ReadUnsignedArray(&t.wire_indices);
  p.ReadUnsignedArray(&t.triangulated_indices);
  uint32_t n = r.ReadCount(8);
  p.ReadEntities(t.faces, n, [&](PrcTessFace& face) { ReadTessFace(p, face); });
  p.ReadDoubleArray(&t.texture_coords);
  p.Eval(kTypeTess3D);
}

void ReadTessWire(StreamParser& p, PrcTessellation& t) {
  BitReader& r = p.r;
  ReadBaseTessData(p, t);
  p.ReadUnsignedArray(&t.wire_indices);
  if (r.ReadBit()) {
    bool segment = false;
    // The colour count depends on the segment bit, which sits after is_rgba.
    bool rgba = r.ReadBit();
    segment = r.ReadBit();
    r.ReadBit();  // optimised
    uint64_t count = 0;
    // The index array is a row of blocks, each a word with the number of points in its low 28
    // bits, followed by that many indices. The walk jumps from word to word to count the colours
    // stored after it.
    for (size_t i = 0; i < t.wire_indices.size();) {
      uint32_t word = t.wire_indices[i++];
      uint32_t points = word & 0x0FFFFFFF;
      if (points > t.wire_indices.size() - i) throw ParseError("wire block runs past its index array");
      i += points;
      // Colours belong to segments or to points. A block of 5 points has 4 or 5 of them, and flag
      // 0x10000000 adds one more, giving 5 or 6. A block without points must not go below zero.
      uint64_t add = segment ? (points > 0 ? points - 1 : 0) : points;
      if (word & 0x10000000) ++add;
      count += add;
    }
    if (count > 0) {
      unsigned bytes = rgba ? 4 : 3;
      r.CheckCount(count, 1);
      r.Skip(8 * bytes);
      for (uint64_t i = 1; i < count; ++i) {
        if (!r.ReadBit()) r.Skip(8 * bytes);
      }
    }
  }
  p.Eval(kTypeTess3DWire);
}

void ReadTessMarkup(StreamParser& p, PrcTessellation& t) {
  BitReader& r = p.r;
  ReadBaseTessData(p, t);
  p.ReadUnsignedArray(&t.markup_codes);
  uint32_t n = r.ReadCount();
  p.ReadEntities(t.markup_texts, n, [&](std::string& text) { r.ReadString(&text); });
  r.SkipString();       // label
  r.ReadCharacter();    // behaviour
  p.Eval(kTypeTessMarkup);
}

// Spreads n packed bits over one byte each, or skips them when there is no output. The count is
// checked before the resize, so memory is requested only for bits the stream can hold.
void ReadBits(BitReader& r, uint64_t n, std::vector<uint8_t>* out) {
  r.CheckCount(n, 1);
  if (!out) {
    r.Skip(n);
    return;
  }
  out->resize(n);
  uint8_t* bits = out->data();
  // Up to 32 flags per read; the count check above keeps every read in bounds.
  for (uint64_t i = 0; i < n;) {
    unsigned k = unsigned(std::min<uint64_t>(n - i, 32));
    uint32_t word = r.ReadBits(k);
    // The first flag is the highest bit of the word: for k = 3 and a word of binary 110 the bytes
    // are 1, 1, 0.
    for (unsigned j = 0; j < k; ++j) bits[i + j] = uint8_t((word >> (k - 1 - j)) & 1);
    i += k;
  }
}

// The order of these reads carries dependencies: later arrays have no length of their own and take
// it from earlier ones, namely the number of triangles, the number of faces and the number of
// points marked as references.
void ReadTessCompressed(StreamParser& p, PrcTessellation& t) {
  BitReader& r = p.r;
  CompressedTessFields& c = t.compressed;
  c.is_calculated = r.ReadBit();
  t.is_calculated = c.is_calculated;
  c.has_faces = r.ReadBit();
  c.tolerance = r.ReadDouble();
  c.has_origin = p.Authoring() >= 7031;
  if (c.has_origin) {
    for (float& f : c.origin) f = r.ReadFloatAsBytes();
  }
  c.point_array = ReadCompressedIntegerArray(r);
  {
    CharacterArrayOptions o;
    o.nbits = 2;
    std::vector<int32_t> edges = ReadCharacterArray(r, o);
    c.edge_status.assign(edges.begin(), edges.end());
  }
  c.triangle_face = ReadCompressedIndiceArray(r);
  // The number of faces is not stored, so it is taken as the highest face number plus one:
  // triangles on faces 0, 0 and 2 give 3. It sizes the arrays with one bit for each face further
  // down.
  uint64_t faces = 0;
  for (int32_t f : c.triangle_face) {
    if (f < 0) throw ParseError("negative face number in compressed tessellation");
    faces = std::max<uint64_t>(faces, uint64_t(f) + 1);
  }
  uint32_t references = r.ReadUnsignedInteger();
  ReadBits(r, references, &c.point_is_reference);
  // Only points flagged as references have an entry in the next array, so the set flags give its
  // length.
  uint64_t referenced = std::count(c.point_is_reference.begin(), c.point_is_reference.end(), 1);
  c.point_reference = ReadCompressedIndiceArrayWithoutBit(r, referenced);
  c.must_recalculate_normals = r.ReadBit();
  // Either normals are to be recomputed and one reversal bit for each triangle is stored, or they
  // are stored as angles. Only the second form has the planar flags of the faces, so with the
  // first is_face_planar stays empty.
  if (c.must_recalculate_normals) {
    ReadBits(r, c.triangle_face.size(), &c.normal_is_reversed);
    c.crease_angle = r.ReadDouble();
    c.normal_flags = r.ReadCharacter();
  } else {
    c.normal_angle_bits = r.ReadCharacter();
    if (c.normal_angle_bits > 16) throw ParseError("normal angles wider than 16 bits");
    uint32_t b = r.ReadUnsignedInteger();
    ReadBits(r, b, &c.normal_binary_data);
    CharacterArrayOptions o;
    o.nbits = c.normal_angle_bits;
    o.is_short = true;
    std::vector<int32_t> angles = ReadCharacterArray(r, o);
    c.normal_angle.assign(angles.begin(), angles.end());
    ReadBits(r, faces, &c.is_face_planar);
  }
  if (r.ReadBit()) {  // colours per point
    ReadBits(r, faces, nullptr);
    ReadCharacterArray(r, CharacterArrayOptions{});
  }
  if (r.ReadBit()) ReadBits(r, faces, nullptr);  // several line attributes
  {
    CharacterArrayOptions o;
    o.nbits = 16;
    o.is_short = true;
    ReadCharacterArray(r, o);
  }
  // The sense is inverted here: a clear bit means that texture data follows. It is read and
  // dropped, with the same inversion for the last flag inside.
  if (!r.ReadBit()) {  // textured
    uint32_t w = r.ReadCount(32);
    r.Skip(uint64_t(w) * 32);
    r.ReadUnsignedInteger();
    uint32_t k = r.ReadCount(5);
    for (uint32_t i = 0; i < k; ++i) r.ReadNumberOfBitsThenUnsignedInteger();
    r.ReadDouble();
    uint32_t m = r.ReadCount(32);
    r.Skip(uint64_t(m) * 32);
    if (!r.ReadBit()) ReadBits(r, faces, nullptr);
  }
  if (r.ReadBit()) ReadCharacterArray(r, CharacterArrayOptions{});
  // The sizes of most of these arrays are known only once they have been decoded, so they are
  // charged together here.
  p.Charge(c.point_array.size() + c.edge_status.size() + c.triangle_face.size() + c.point_is_reference.size() +
           c.point_reference.size() + c.normal_is_reversed.size() + c.normal_binary_data.size() +
           c.normal_angle.size() + c.is_face_planar.size());
  p.Eval(kTypeTess3DCompressed);
}

void ReadTessellationSection(StreamParser& p, PrcFileStructure& fs) {
  BitReader& r = p.r;
  p.ExpectType(kTypeTessellationSection);
  p.ReadContentPRCBase();
  uint32_t n = r.ReadCount();
  p.ReadEntities(fs.tessellations, n, [&](PrcTessellation& t) {
    // The type is kept in the tessellation, since the fields filled in differ with it. An unknown
    // type has no known length and ends the parse.
    t.type = r.ReadUnsignedInteger();
    switch (t.type) {
      case kTypeTess3D: ReadTess3D(p, t); break;
      case kTypeTess3DCompressed: ReadTessCompressed(p, t); break;
      case kTypeTess3DWire: ReadTessWire(p, t); break;
      case kTypeTessMarkup: ReadTessMarkup(p, t); break;
      default: throw ParseError(Str("unknown tessellation type", t.type));
    }
  });
  p.Eval(kTypeTessellationSection);
  r.SkipUserData();
}

// --- file layout

class ByteReader {
 public:
  ByteReader(const uint8_t* data, size_t size, size_t pos) : data_(data), size_(size), pos_(pos) {}
  uint32_t Word() {
    // Testing pos_ > size_ first keeps the subtraction from wrapping round. The start position
    // comes from the file's own offsets, so it is not assumed to be in range.
    if (pos_ > size_ || size_ - pos_ < 4) throw ParseError("file header ends early");
    // Words are little-endian and put together from bytes, so neither the alignment of the data
    // nor the byte order of the machine matters. The bytes 01 02 00 00 give 513.
    uint32_t v = uint32_t(data_[pos_]) | uint32_t(data_[pos_ + 1]) << 8 | uint32_t(data_[pos_ + 2]) << 16 |
                 uint32_t(data_[pos_ + 3]) << 24;
    pos_ += 4;
    return v;
  }
  void Magic() {
    if (pos_ > size_ || size_ - pos_ < 3 || std::memcmp(data_ + pos_, "PRC", 3) != 0)
      throw ParseError("not a PRC file");
    pos_ += 3;
  }
  void Skip(uint64_t n) {
    if (pos_ > size_ || size_ - pos_ < n) throw ParseError("file header ends early");
    pos_ += size_t(n);
  }
  PrcUuid Uuid() {
    PrcUuid id;
    for (auto& w : id) w = Word();
    return id;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t pos_;
};

// Reads the uncompressed main header: versions, ids, the section offsets of each file structure
// and the bounds of the model file section. Offsets are only checked to lie inside the data. The
// model is optional, so that the layout can be read by itself.
void ParseLayout(const uint8_t* data, size_t size, PrcFileLayout& layout, PrcModel* model) {
  ByteReader b(data, size, 0);
  b.Magic();
  layout.min_version = b.Word();
  layout.authoring_version = b.Word();
  PrcUuid file_uuid = b.Uuid();
  PrcUuid app_uuid = b.Uuid();
  uint32_t n = b.Word();
  // Each description takes at least 40 bytes.
  if (n > size / 40) throw ParseError("more file structures than the file can hold");
  layout.structures.resize(n);
  for (auto& s : layout.structures) {
    s.uuid = b.Uuid();
    b.Word();  // reserved
    uint32_t offsets = b.Word();
    // The loop below fills the offsets array whatever this number says, so another number would
    // leave the position wrong for the next structure.
    if (offsets != 6) throw ParseError(Str("unexpected number of section offsets", offsets));
    for (auto& o : s.offsets) {
      o = b.Word();
      if (o >= size) throw ParseError("section offset beyond the end of the file");
    }
  }
  layout.model_start = b.Word();
  layout.model_end = b.Word();
  if (layout.model_start >= size) throw ParseError("model file offset beyond the end of the file");
  uint32_t files = b.Word();
  // Each embedded file is a length followed by that many bytes. They are stepped over, and one
  // that runs past the end raises an error.
  for (uint32_t i = 0; i < files; ++i) b.Skip(b.Word());
  if (model) {
    model->min_version = layout.min_version;
    model->authoring_version = layout.authoring_version;
    model->file_uuid = file_uuid;
    model->application_uuid = app_uuid;
  }
}

// Inflates the stream at `offset`; its compressed bytes end at the next known offset.
void InflateAt(const uint8_t* data, size_t size, const std::vector<uint64_t>& starts, uint64_t offset,
               std::vector<uint8_t>& out, PrcStreamStats& stats) {
  // Finds the first start strictly greater than this one, so equal offsets are passed over. With
  // starts 100, 200, 200 and 900, the stream at 200 ends at 900; the last one ends with the data.
  auto next = std::upper_bound(starts.begin(), starts.end(), offset);
  uint64_t end = next == starts.end() ? size : *next;
  std::string error;
  stats.present = true;
  stats.compressed_bytes = end - offset;
  if (!InflateSection(data + offset, size_t(end - offset), out, error)) throw ParseError(error);
  stats.inflated_bytes = out.size();
}

void Resolve(const PrcModel& model, const std::unordered_map<std::string, int32_t>& by_uuid, int32_t own_fs,
             bool same, const PrcUuid& uuid, uint32_t biased, int32_t& fs_out, int32_t& index_out) {
  int32_t fs = own_fs;
  if (!same) {
    // The raw 16 bytes of the id are the key. The explicit length matters, as they may contain
    // zeros.
    std::string key(reinterpret_cast<const char*>(uuid.data()), sizeof(uint32_t) * 4);
    auto it = by_uuid.find(key);
    if (it == by_uuid.end()) throw ParseError("reference to an unknown file structure");
    fs = it->second;
  }
  if (biased == 0 || biased > model.file_structures[size_t(fs)].occurrences.size())
    throw ParseError("product occurrence index out of range");
  fs_out = fs;
  // Turns the stored one-based index into a zero-based one: 1 becomes 0. The test above has ruled
  // out 0 and anything past the last occurrence of the target structure.
  index_out = int32_t(biased - 1);
}

void CheckItems(const std::vector<PrcRepresentationItem>& items, const PrcFileStructure& fs) {
  for (const auto& item : items) {
    // The test is > and not >=, because with 3 tessellations the biased value 3 is the last one
    // and 0 means none.
    if (item.biased_tessellation > fs.tessellations.size()) throw ParseError("tessellation index out of range");
    if (item.biased_local_cs > fs.coordinate_systems) throw ParseError("coordinate system index out of range");
    CheckItems(item.children, fs);
  }
}

void ParseModel(const uint8_t* data, size_t size, PrcModel& model) {
  PrcFileLayout layout;
  ParseLayout(data, size, layout, &model);
  model.file_bytes = size;
  std::vector<uint64_t> starts;
  // The starts of all sections of all structures are gathered, including those that are not
  // parsed, since any of them may mark the end of the stream before it.
  for (const auto& s : layout.structures) starts.insert(starts.end(), std::begin(s.offsets), std::end(s.offsets));
  starts.push_back(layout.model_start);
  std::sort(starts.begin(), starts.end());

  // One buffer serves every section in turn. The parsers point into it, so each lives in a block
  // of its own that closes before the next InflateAt overwrites the data.
  std::vector<uint8_t> buffer;
  uint64_t budget = 0;
  model.file_structures.resize(layout.structures.size());
  for (size_t i = 0; i < layout.structures.size(); ++i) {
    PrcFileStructure& fs = model.file_structures[i];
    const auto& s = layout.structures[i];
    fs.uuid = s.uuid;
    std::copy(std::begin(s.offsets), std::end(s.offsets), fs.offsets);
    ByteReader h(data, size, s.offsets[0]);
    h.Magic();
    fs.min_version = h.Word();
    fs.authoring_version = h.Word();
    h.Uuid();
    fs.application_uuid = h.Uuid();
    uint32_t files = h.Word();
    for (uint32_t k = 0; k < files; ++k) h.Skip(h.Word());

    InflateAt(data, size, starts, s.offsets[1], buffer, fs.stats[kPrcGlobals]);
    {
      BitReader head(buffer.data(), buffer.size());
      // The schemas stand at the front of the globals stream. A separate reader takes them, and
      // the parser then skips the same number of bits. They are stored in fs because the parsers
      // of the tree and the tessellations refer to them too.
      fs.schemas = ReadSchemas(head);
      StreamParser p(buffer.data(), buffer.size(), fs.schemas, fs.authoring_version, &budget);
      p.r.Skip(head.Position());
      ReadGlobals(p, fs);
      fs.stats[kPrcGlobals].consumed_bits = p.r.Position();
    }
    InflateAt(data, size, starts, s.offsets[2], buffer, fs.stats[kPrcTree]);
    {
      StreamParser p(buffer.data(), buffer.size(), fs.schemas, fs.authoring_version, &budget);
      ReadTree(p, fs);
      fs.stats[kPrcTree].consumed_bits = p.r.Position();
    }
    InflateAt(data, size, starts, s.offsets[3], buffer, fs.stats[kPrcTessellation]);
    {
      StreamParser p(buffer.data(), buffer.size(), fs.schemas, fs.authoring_version, &budget);
      ReadTessellationSection(p, fs);
      fs.stats[kPrcTessellation].consumed_bits = p.r.Position();
    }
    // Geometry and extra geometry hold exact B-rep only: the operations never present it.
  }

  InflateAt(data, size, starts, layout.model_start, buffer, model.model_stats);
  {
    BitReader head(buffer.data(), buffer.size());
    // The model file section brings schemas of its own and uses the authoring version of the main
    // header, not that of a file structure.
    Schemas schemas = ReadSchemas(head);
    StreamParser p(buffer.data(), buffer.size(), schemas, layout.authoring_version, &budget);
    p.r.Skip(head.Position());
    BitReader& r = p.r;
    p.ExpectType(kTypeModelFile);
    p.ReadContentPRCBase(&model.name);
    model.unit_from_cad = r.ReadBit();
    model.unit = r.ReadDouble();
    uint32_t n = r.ReadCount(6);
    model.roots.resize(n);
    for (auto& root : model.roots) {
      p.ReadUniqueId(&root.file_structure_uuid);
      root.biased_index = r.ReadUnsignedInteger();
      root.active = r.ReadBit();
    }
    // One integer is stored for each file structure. It is not used but stands before the schema
    // fields and user data.
    for (size_t i = 0; i < model.file_structures.size(); ++i) r.ReadUnsignedInteger();
    p.Eval(kTypeModelFile);
    r.SkipUserData();
    model.model_stats.consumed_bits = r.Position();
  }
  model.elements = budget;

  // Cross references, checked once so the operations can trust them.
  std::unordered_map<std::string, int32_t> by_uuid;
  for (size_t i = 0; i < model.file_structures.size(); ++i) {
    const PrcUuid& id = model.file_structures[i].uuid;
    // emplace keeps the first entry, so if two structures share an id, references lead to the
    // earlier one.
    by_uuid.emplace(std::string(reinterpret_cast<const char*>(id.data()), sizeof(uint32_t) * 4), int32_t(i));
  }
  for (auto& root : model.roots) {
    // A root belongs to no file structure, hence -1. It is not used as an index, because same is
    // false and the id lookup replaces it or throws.
    Resolve(model, by_uuid, -1, false, root.file_structure_uuid, root.biased_index, root.resolved_fs,
            root.resolved_index);
  }
  // Done after all structures are read, because a prototype or external reference may point to a
  // structure later in the file.
  for (size_t i = 0; i < model.file_structures.size(); ++i) {
    PrcFileStructure& fs = model.file_structures[i];
    for (auto& po : fs.occurrences) {
      if (po.biased_part > fs.parts.size()) throw ParseError("part definition index out of range");
      for (uint32_t son : po.sons) {
        // Sons are zero-based, so an index equal to the size is already out of range, while the
        // biased part index above may equal it.
        if (son >= fs.occurrences.size()) throw ParseError("son occurrence index out of range");
      }
      for (PrcOccurrenceRef* ref : {&po.prototype, &po.external_data}) {
        if (ref->biased_index == 0) continue;
        Resolve(model, by_uuid, int32_t(i), ref->same_file_structure, ref->file_structure_uuid, ref->biased_index,
                ref->resolved_fs, ref->resolved_index);
      }
    }
    for (const auto& part : fs.parts) CheckItems(part.items, fs);
  }
}

}  // namespace

bool ReadPrcLayout(const uint8_t* data, size_t size, PrcFileLayout& layout, std::string& error) {
  try {
    // The layout is cleared first so that nothing from an earlier call remains. After a failure it
    // may hold the part read so far, so callers should go by the return value.
    layout = PrcFileLayout();
    ParseLayout(data, size, layout, nullptr);
    return true;
  } catch (const ParseError& e) {
    error = e.what();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  }
  return false;
}

// Turns the exceptions of the parse into a message and a return value. On failure the model is
// reset, so a caller sees either a complete model or an empty one. A length_error from a container
// is reported as lack of memory, like bad_alloc.
bool ReadPrc(const uint8_t* data, size_t size, PrcModel& model, std::string& error) {
  model = PrcModel();
  try {
    ParseModel(data, size, model);
    return true;
  } catch (const ParseError& e) {
    error = e.what();
  } catch (const std::bad_alloc&) {
    error = "out of memory";
  } catch (const std::length_error&) {
    error = "out of memory";
  }
  model = PrcModel();
  return false;
}

bool ReadPrcFile(const std::string& path, PrcModel& model, std::string& error) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    error = "cannot open " + path;
    return false;
  }
  in.seekg(0, std::ios::end);
  std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  // tellg gives -1 when it fails, which the first test catches. Files above 2 GiB are refused
  // before any memory is requested for them. An empty file gets past this and fails later at the
  // signature.
  if (length < 0 || uint64_t(length) > (uint64_t(1) << 31)) {
    error = "cannot read " + path;
    return false;
  }
  std::vector<uint8_t> bytes(static_cast<size_t>(length));
  if (!in.read(reinterpret_cast<char*>(bytes.data()), length)) {
    error = "cannot read " + path;
    return false;
  }
  return ReadPrc(bytes.data(), bytes.size(), model, error);
}

}  // namespace a3dlib
