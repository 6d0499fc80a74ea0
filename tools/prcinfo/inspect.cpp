/*
 * Fills an Inspection record for a PRC file by two separate routes and renders it as text or JSON.
 * One route needs a ready LibrarySession: it loads the model, has Describer write the tree lines,
 * then runs ReadModelFileMeshes on the same path for the outcome. The other parses the file with
 * a3dlib::ReadPrcFile and measures each tessellation it can convert. The routes write different
 * fields, so the renderers can still show what one found when the other failed. The renderers read
 * only the record, so they can run after the model has been deleted.
 */
#include "inspect.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "A3DLoader.h"
#include "LastError.h"
#include "ModelWalk.h"
#include "TessellationToMesh.h"
#include "prc_reader.h"
#include "tess_mesh.h"

namespace prcinfo {

namespace {

// A tree of shared prototypes can describe far more occurrences than the file holds;
// the description stops here, the walk's outcome is still that of the whole model.
constexpr size_t kMaxTreeLines = 200000;

template <typename Record>
void Prepare(Record& record) {
  // Zeroing has to come first, since it would otherwise wipe the size set on the next line. The
  // library reads m_usStructSize to learn which layout the caller was built with, so every data
  // record goes through here before a Get call.
  std::memset(&record, 0, sizeof record);
  record.m_usStructSize = static_cast<A3DUns16>(sizeof record);
}

std::string Plural(uint64_t n, const char* word) {
  return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// Plural only appends an "s", which would give "vertexs".
std::string Vertices(uint64_t n) { return std::to_string(n) + (n == 1 ? " vertex" : " vertices"); }

// What converting one tessellation gives: the plug-in's own conversion decides.
struct Conversion {
  bool ok = false;
  bool has_type = false;
  // Meaningful only when has_type is set; 0 otherwise.
  A3DUns32 type = 0;
  uint64_t vertices = 0;
  uint64_t triangles = 0;
  // Filled only when ok is false.
  std::string message;
};

// Describes one loaded model, depth first, appending to the caller's lines. The cached conversions
// are keyed by entity address, so a Describer must not outlive the model or be reused for another
// one.
class Describer {
 public:
  explicit Describer(std::vector<std::string>& lines) : lines_(lines) {}

  void ModelFile(const A3DAsmModelFile* model) {
    A3DAsmModelFileData data;
    Prepare(data);
    if (A3DAsmModelFileGetEntry()(model, &data) != A3D_SUCCESS) {
      Line(0, "model file: Unable to retrieve model file data");
      return;
    }
    char unit[64];
    std::snprintf(unit, sizeof unit, "%.10g mm", data.m_dUnit);
    Line(0, "model file: " + Plural(data.m_uiPOccurrencesSize, "root") + ", unit " + unit);
    // A count with a null array is treated as no roots.
    for (A3DUns32 i = 0; i < data.m_uiPOccurrencesSize && data.m_ppPOccurrences; ++i) {
      Occurrence(data.m_ppPOccurrences[i], 1, "root " + std::to_string(i));
    }
    // Calling the getter with a null entity releases the arrays it allocated in data. It comes
    // after the loop because the loop reads those arrays.
    A3DAsmModelFileGetEntry()(nullptr, &data);
  }

 private:
  // Lines up to kMaxTreeLines are stored as they come. The next one is replaced by the marker,
  // which takes the size to 200001, and from then on nothing is added.
  void Line(size_t depth, const std::string& text) {
    if (lines_.size() < kMaxTreeLines) {
      lines_.push_back(std::string(2 * depth, ' ') + text);
    } else if (lines_.size() == kMaxTreeLines) {
      lines_.push_back("… (description cut short)");
    }
  }

  // Strictly greater, so that it turns true only once the marker is in. With >= the recursion
  // would end at exactly 200000 lines and the cut would go unmentioned.
  bool Full() const { return lines_.size() > kMaxTreeLines; }

  // The first failure the walk meets ends it; later ones are shown but never reached.
  std::string Failure(const std::string& message) {
    // Only the first call gets the "stops here" mark, so callers must ask for failures in the
    // order of the walk. The description itself carries on afterwards.
    if (stopped_) return " -> " + message;
    stopped_ = true;
    return " -> " + message + "  <- the walk stops here";
  }

  void Occurrence(const A3DAsmProductOccurrence* occ, size_t depth, const std::string& role) {
    if (Full()) return;
    // path_ holds only the ancestors of this occurrence. A prototype shared by two sons is
    // therefore described twice and not taken for a cycle; only meeting an ancestor again counts
    // as one.
    for (const void* seen : path_) {
      if (seen == occ) {
        Line(depth, role + ": occurrence" + Failure("Product occurrences refer to each other in a cycle"));
        return;
      }
    }
    // Prototypes and external data use up a level just as sons do, because they go through this
    // same function.
    if (path_.size() >= static_cast<size_t>(kMaxOccurrenceDepth)) {
      Line(depth, role + ": occurrence" + Failure("Product occurrences are nested too deeply"));
      return;
    }
    A3DAsmProductOccurrenceData data;
    Prepare(data);
    if (A3DAsmProductOccurrenceGetEntry()(occ, &data) != A3D_SUCCESS) {
      Line(depth, role + ": occurrence" + Failure("Unable to retrieve product occurence data"));
      return;
    }
    Line(depth, role + ": occurrence");
    // Pushed only after the early returns above, so each push is matched by the pop below.
    path_.push_back(occ);
    // Prototype, external data, sons, then the part: this order decides which failure is met first
    // and so gets the mark. Keep it in step with the plug-in's walk.
    if (data.m_pPrototype) Occurrence(data.m_pPrototype, depth + 1, "prototype");
    if (data.m_pExternalData) Occurrence(data.m_pExternalData, depth + 1, "external data");
    for (A3DUns32 i = 0; i < data.m_uiPOccurrencesSize && data.m_ppPOccurrences; ++i) {
      Occurrence(data.m_ppPOccurrences[i], depth + 1, "son " + std::to_string(i));
    }
    if (data.m_pPart) Part(data.m_pPart, depth + 1);
    path_.pop_back();
    // Released only after the descent, since the sons and the part are reached through data.
    A3DAsmProductOccurrenceGetEntry()(nullptr, &data);
  }

  void Part(const A3DAsmPartDefinition* part, size_t depth) {
    if (Full()) return;
    A3DAsmPartDefinitionData data;
    Prepare(data);
    if (A3DAsmPartDefinitionGetEntry()(part, &data) != A3D_SUCCESS) {
      Line(depth, "part" + Failure("Unable to retrieve part definition data"));
      return;
    }
    Line(depth, "part: " + Plural(data.m_uiRepItemsSize, "item"));
    for (A3DUns32 i = 0; i < data.m_uiRepItemsSize && data.m_ppRepItems; ++i) {
      Item(data.m_ppRepItems[i], depth + 1, i);
    }
    A3DAsmPartDefinitionGetEntry()(nullptr, &data);
  }

  void Item(const A3DRiRepresentationItem* item, size_t depth, A3DUns32 number) {
    if (Full()) return;
    const std::string role = "item " + std::to_string(number);
    A3DRiRepresentationItemData data;
    Prepare(data);
    if (A3DRiRepresentationItemGetEntry()(item, &data) != A3D_SUCCESS) {
      Line(depth, role + Failure("Unable to retrieve representation item data"));
      return;
    }
    // The reference points into the conversions_ map, whose elements stay put when others are
    // added. A null tessellation goes through Convert as well, so the plug-in's conversion also
    // decides that case.
    const Conversion& c = Convert(data.m_pTessBase);
    std::string text = role + ": ";
    if (!data.m_pTessBase) {
      text += "no tessellation";
    } else if (c.has_type) {
      text += "tessellation " + std::to_string(c.type);
    } else {
      text += "tessellation of unknown type";
    }
    if (c.ok) {
      text += ", " + Vertices(c.vertices) + ", " + Plural(c.triangles, "triangle");
    } else {
      text += Failure(c.message);
    }
    Line(depth, text);
    A3DRiRepresentationItemGetEntry()(nullptr, &data);
  }

  // Converts each distinct tessellation once and remembers the result, failures included. Items
  // that share a tessellation through a repeated prototype then cost a lookup, not another
  // conversion.
  const Conversion& Convert(const A3DTessBase* tess) {
    auto found = conversions_.find(tess);
    if (found != conversions_.end()) return found->second;
    Conversion c;
    // The null test comes first so that the type is never asked of a null entity.
    c.has_type = tess && A3DEntityGetTypeEntry()(tess, &c.type) == A3D_SUCCESS;
    MeshList meshes;
    // A return of 1 is not enough: exactly one mesh must have come out, because the counts below
    // are taken from meshes[0].
    c.ok = TessellationToMesh(tess, meshes) == 1 && meshes.Count() == 1;
    if (c.ok) {
      c.vertices = static_cast<uint64_t>(meshes[0].VertexCount());
      c.triangles = static_cast<uint64_t>(meshes[0].FaceCount());
    } else {
      // Kept with the cached result, so a later hit shows this failure's own message whatever the
      // last error has become by then.
      c.message = GetLastErrorMessage();
    }
    return conversions_.emplace(tess, c).first->second;
  }

  std::vector<std::string>& lines_;
  // Occurrences open on the current branch, root first; its size is the nesting depth.
  std::vector<const void*> path_;
  std::map<const void*, Conversion> conversions_;
  bool stopped_ = false;
};

// JSON has no numbers that are not finite; a damaged tessellation can give
// such figures, and they are written as null.
std::string JsonNumber(double x) {
  if (!std::isfinite(x)) return "null";
  char text[32];
  // Six significant digits: 0.0123456789 is written as 0.0123457.
  std::snprintf(text, sizeof text, "%.6g", x);
  return text;
}

// Length of the well-formed UTF-8 sequence at s[i], or 0.
size_t Utf8Length(const std::string& s, size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  // The top bits of the lead byte give the length: 0xC3 >> 5 is 6, so two bytes. A stray
  // continuation byte such as 0x82 matches no case and gives 0.
  const size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  // Checked before the loops below, which read up to s[i + n - 1].
  if (n == 0 || i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k)
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  // The mask drops the length bits of the lead byte: 0x1F, 0x0F and 0x07 for two, three and four
  // bytes. For C3 A9 this gives 3, and the next byte makes it (3 << 6) | 0x29 = 0xE9.
  uint32_t code = n == 1 ? c : c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) code = (code << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
  // Smallest code point that needs each length, indexed by n. It turns away overlong forms: C0 80
  // decodes to 0, below 0x80.
  const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[n] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return 0;
  return n;
}

// A JSON string; bytes that are not UTF-8 (a file name can hold any) become U+FFFD.
std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char esc[8];
          std::snprintf(esc, sizeof esc, "\\u%04x", c);
          out += esc;
        } else if (const size_t n = Utf8Length(s, i)) {
          out.append(s, i, n);
          i += n;
          // i already stands past the whole sequence, so the ++i at the bottom must be skipped.
          continue;
        } else {
          // One replacement per bad byte: a text ending in the cut-off sequence E2 82 gets two.
          out += "\\ufffd";
        }
    }
    ++i;
  }
  return out + "\"";
}

}  // namespace

// Either both steps succeed and ready_ is set, or nothing stays loaded and error_ says why. The
// message is copied before the unload so that unloading cannot disturb it.
LibrarySession::LibrarySession() {
  HMODULE module = LoadA3DLibrary();
  if (!module) {
    error_ = GetLastErrorMessage();
    return;
  }
  if (!InitializeA3DLibrary()) {
    error_ = GetLastErrorMessage();
    UnloadA3DLibrary(module);
    return;
  }
  module_ = module;
  ready_ = true;
}

LibrarySession::~LibrarySession() {
  if (!ready_) return;
  // Terminate first, while the library's code is still loaded.
  TerminateA3DLibrary();
  UnloadA3DLibrary(static_cast<HMODULE>(module_));
}

// Expects a fresh out: tree lines are appended and the vertex and triangle totals are added to
// what is there.
bool InspectThroughLibrary(const std::string& path, Inspection& out) {
  A3DAsmModelFile* model = nullptr;
  out.load_status = A3DAsmModelFileLoadFromFileEntry()(path.c_str(), nullptr, &model);
  out.loaded = out.load_status == A3D_SUCCESS && model != nullptr;
  if (out.loaded) {
    // The temporary Describer, with its cache of entity addresses, is gone by the end of this
    // statement, before the model is deleted.
    Describer(out.tree).ModelFile(model);
    A3DAsmModelFileDeleteEntry()(model);
  }
  // The outcome is the plug-in's own walk of the file.
  MeshList meshes;
  // Works from the path, not from the model above, and runs even when that load failed, so walk is
  // filled in either way.
  out.walk.ok = ReadModelFileMeshes(path.c_str(), meshes) == 1;
  if (!out.walk.ok) out.walk.message = GetLastErrorMessage();
  out.walk.meshes = static_cast<uint64_t>(meshes.Count());
  for (int i = 0; i < meshes.Count(); ++i) {
    out.walk.vertices += static_cast<uint64_t>(meshes[i].VertexCount());
    out.walk.triangles += static_cast<uint64_t>(meshes[i].FaceCount());
  }
  return out.loaded;
}

bool ListTessellations(const std::string& path, Inspection& out) {
  a3dlib::PrcModel model;
  out.listed = a3dlib::ReadPrcFile(path, model, out.list_error);
  if (!out.listed) return false;
  for (size_t fs = 0; fs < model.file_structures.size(); ++fs) {
    const auto& tessellations = model.file_structures[fs].tessellations;
    for (size_t i = 0; i < tessellations.size(); ++i) {
      TessellationEntry e;
      e.file_structure = static_cast<uint32_t>(fs);
      e.index = static_cast<uint32_t>(i);
      e.type = tessellations[i].type;
      // Entries of other types are still listed, with convertible false and an empty problem, so
      // the index keeps matching the position in the file.
      if (e.type == 172 || e.type == 173) {
        TriangleMesh mesh;
        e.convertible = TessellationMesh(tessellations[i], mesh, e.problem);
        if (e.convertible) {
          // Both arrays are flat with three numbers per element: 12 coordinates are 4 vertices, 6
          // indices are 2 triangles.
          e.vertices = mesh.coords.size() / 3;
          e.triangles = mesh.triangles.size() / 3;
          if (e.type == 173) {
            e.normals = mesh.normals.size() / 3;
            e.normals_recalculated = mesh.normals_recalculated;
            const a3dlib::CompressedTessFields& c = tessellations[i].compressed;
            // True only when there are triangles but no normals, the file did not ask for
            // recalculation, and it does hold normal data. A file that simply stores none is not
            // reported.
            e.normals_left_out = e.normals == 0 && e.triangles > 0 && !c.must_recalculate_normals &&
                                 !(c.normal_angle.empty() && c.normal_binary_data.empty());
            e.origin_miss = a3dlib::OriginMiss(tessellations[i].compressed, mesh);
            e.flat_face_miss = a3dlib::CheckFlatFaces(tessellations[i].compressed, mesh).miss;
            e.against_normals = a3dlib::AgainstStoredNormals(tessellations[i].compressed, mesh);
          }
        }
      }
      out.tessellations.push_back(e);
    }
  }
  return true;
}

std::string ToText(const Inspection& in) {
  std::string out;
  if (!in.loaded) out += "the library could not load the file (status " + std::to_string(in.load_status) + ")\n";
  for (const std::string& line : in.tree) out += line + "\n";
  if (in.listed) {
    out += "tessellations: " + std::to_string(in.tessellations.size()) + "\n";
    for (const TessellationEntry& e : in.tessellations) {
      out += "  " + std::to_string(e.file_structure) + ":" + std::to_string(e.index) + " type " +
             std::to_string(e.type);
      if (e.convertible) {
        out += ", " + Vertices(e.vertices) + ", " + Plural(e.triangles, "triangle");
        if (e.normals) out += ", " + Plural(e.normals, e.normals_recalculated ? "recalculated normal" : "stored normal");
        if (e.normals_left_out) out += ", stored normals left out (they do not come out even)";
        // The larger of the two signs of drifting points, where it shows.
        const bool by_centre = e.origin_miss >= e.flat_face_miss;
        const double miss = by_centre ? e.origin_miss : e.flat_face_miss;
        if (miss >= a3dlib::kVisibleDrift) {
          char share[32];
          std::snprintf(share, sizeof share, "%.1f%%", 100 * miss);
          out += std::string(", points drift: ") + share + " of its size off " +
                 (by_centre ? "the stored centre" : "a flat face");
        }
        if (e.against_normals >= a3dlib::kVisibleFolds) {
          char share[32];
          std::snprintf(share, sizeof share, "%.1f%%", 100 * e.against_normals);
          out += std::string(", ") + share + " of its triangles face against their stored normals";
        }
      } else if (!e.problem.empty()) {
        out += ", not convertible: " + e.problem;
      }
      out += "\n";
    }
  } else {
    out += "tessellations: unreadable: " + in.list_error + "\n";
  }
  out += "walk: ";
  out += in.walk.ok ? "ok" : "fail: " + in.walk.message;
  out += ", " + std::to_string(in.walk.meshes) + (in.walk.meshes == 1 ? " mesh" : " meshes") + (in.walk.ok ? "" : " before the failure") + ", " +
         Vertices(in.walk.vertices) + ", " + Plural(in.walk.triangles, "triangle") + "\n";
  return out;
}

// Some keys depend on the result, so a reader must allow for their absence: counts need a
// convertible entry, the normal and miss figures type 173, and tessellations_error an unreadable
// list. Unlike the text form, the miss figures are given whatever their size.
std::string ToJson(const Inspection& in) {
  std::string out = "{\"loaded\": ";
  out += in.loaded ? "true" : "false";
  out += ", \"load_status\": " + std::to_string(in.load_status);
  out += ", \"tessellations\": [";
  for (size_t i = 0; i < in.tessellations.size(); ++i) {
    const TessellationEntry& e = in.tessellations[i];
    out += i ? ", " : "";
    out += "{\"file_structure\": " + std::to_string(e.file_structure) + ", \"index\": " + std::to_string(e.index) +
           ", \"type\": " + std::to_string(e.type);
    if (e.convertible) {
      out += ", \"vertices\": " + std::to_string(e.vertices) + ", \"triangles\": " + std::to_string(e.triangles);
      if (e.type == 173) {
        out += ", \"normals\": " + std::to_string(e.normals);
        out += std::string(", \"normals_recalculated\": ") + (e.normals_recalculated ? "true" : "false");
        out += std::string(", \"normals_left_out\": ") + (e.normals_left_out ? "true" : "false");
        out += ", \"origin_miss\": " + JsonNumber(e.origin_miss);
        out += ", \"flat_face_miss\": " + JsonNumber(e.flat_face_miss);
        out += ", \"against_normals\": " + JsonNumber(e.against_normals);
      }
    } else if (!e.problem.empty()) {
      out += ", \"problem\": " + JsonString(e.problem);
    }
    out += "}";
  }
  out += "]";
  if (!in.listed) out += ", \"tessellations_error\": " + JsonString(in.list_error);
  out += ", \"walk\": {\"outcome\": ";
  // The message key exists only on failure. The counts that follow are written in both cases.
  out += in.walk.ok ? "\"ok\"" : "\"fail\", \"message\": " + JsonString(in.walk.message);
  out += ", \"meshes\": " + std::to_string(in.walk.meshes) + ", \"vertices\": " + std::to_string(in.walk.vertices) +
         ", \"triangles\": " + std::to_string(in.walk.triangles) + "}";
  out += ", \"tree\": [";
  for (size_t i = 0; i < in.tree.size(); ++i) out += (i ? ", " : "") + JsonString(in.tree[i]);
  out += "]}\n";
  return out;
}

}  // namespace prcinfo
