// The PRC reader behind the A3D operations: a whole PRC file parsed into plain
// structures, with every cross reference checked.
//
// This is also the library's internal API for tools and tests (the file
// inspector, the fuzz target, the benchmark): it reports, per section stream,
// how far the parse went, and keeps the raw per-entity data the operations
// present. It is stable; extend it additively.
//
// Indices follow the file's conventions unless stated: "biased" fields hold
// index + 1 with 0 meaning none. Every biased index kept here has been checked
// to be in range when ReadPrc returns true.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "compressed_tess.h"

namespace a3dlib {

using PrcUuid = std::array<uint32_t, 4>;

// Where an occurrence's prototype or external data lives.
struct PrcOccurrenceRef {
  uint32_t biased_index = 0;  // 0: none
  bool same_file_structure = true;
  PrcUuid file_structure_uuid{};  // when not the same file structure
  // Resolved by ReadPrc: file structure number and 0-based occurrence index.
  int32_t resolved_fs = -1;
  int32_t resolved_index = -1;
};

struct PrcProductOccurrence {
  std::string name;
  uint16_t graphics_behaviour = 1;  // PRC show/removed bits of the current graphics
  uint32_t biased_part = 0;
  PrcOccurrenceRef prototype;
  PrcOccurrenceRef external_data;
  std::vector<uint32_t> sons;  // 0-based indices into the same file structure
  uint8_t product_behaviour = 0;
  bool unit_from_cad = false;
  double unit = 1.0;
  uint8_t product_flags = 0;
  int32_t load_status = 0;
  bool has_location = false;
  uint32_t location_type = 0;  // 202 or 207
  double location[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};  // column-major
  uint32_t entity_references = 0;
  uint32_t views = 0;
};

struct PrcRepresentationItem {
  uint32_t type = 0;  // 232 BrepModel … 240 CoordinateSystem
  std::string name;
  uint16_t graphics_behaviour = 1;
  uint32_t biased_local_cs = 0;
  uint32_t biased_tessellation = 0;
  std::vector<PrcRepresentationItem> children;  // a Set's items
};

struct PrcPartDefinition {
  std::string name;
  double bbox[6] = {0, 0, 0, 0, 0, 0};
  std::vector<PrcRepresentationItem> items;
  uint32_t views = 0;
};

// One PRC face of a 3D tessellation, as stored.
struct PrcTessFace {
  std::vector<uint32_t> line_attributes;
  uint32_t start_wire = 0;
  std::vector<uint32_t> sizes_wire;
  uint32_t used_entities_flag = 0;
  uint32_t start_triangulated = 0;
  std::vector<uint32_t> sizes_triangulated;
  uint32_t texture_coords_per_vertex = 0;
  bool has_vertex_colors = false;
  uint32_t behaviour = 0;
};

struct PrcTessellation {
  uint32_t type = 0;  // 172, 173, 175, 176
  bool is_calculated = false;
  std::vector<double> coords;  // 172, 175, 176
  // 172
  bool has_faces = false;
  bool has_loops = false;
  bool must_recalculate_normals = false;
  uint8_t normal_recalculation_flags = 0;
  double crease_angle = 0.0;
  std::vector<double> normals;
  std::vector<uint32_t> wire_indices;  // 172 wire edges; 175 wire blocks
  std::vector<uint32_t> triangulated_indices;
  std::vector<PrcTessFace> faces;
  std::vector<double> texture_coords;
  // 173
  CompressedTessFields compressed;
  // 176
  std::vector<uint32_t> markup_codes;
  std::vector<std::string> markup_texts;
};

// How far the parse of one section stream went.
struct PrcStreamStats {
  bool present = false;
  uint64_t compressed_bytes = 0;  // bytes available to the stream in the file
  uint64_t inflated_bytes = 0;
  uint64_t consumed_bits = 0;
};

enum PrcSection { kPrcGlobals = 0, kPrcTree, kPrcTessellation, kPrcGeometry, kPrcExtraGeometry, kPrcSectionCount };

struct PrcFileStructure {
  PrcUuid uuid{};
  uint32_t min_version = 0;
  uint32_t authoring_version = 0;  // from the file structure's own header
  PrcUuid application_uuid{};
  uint32_t offsets[6] = {0, 0, 0, 0, 0, 0};
  std::map<uint32_t, std::vector<uint32_t>> schemas;  // entity type -> tokens
  uint32_t colours = 0, materials = 0, styles = 0, pictures = 0, coordinate_systems = 0;
  std::vector<PrcPartDefinition> parts;
  std::vector<PrcProductOccurrence> occurrences;
  uint32_t biased_root_occurrence = 0;
  std::vector<PrcTessellation> tessellations;
  PrcStreamStats stats[kPrcSectionCount];
};

struct PrcRoot {
  PrcUuid file_structure_uuid{};
  uint32_t biased_index = 0;
  bool active = true;
  int32_t resolved_fs = -1;
  int32_t resolved_index = -1;
};

struct PrcModel {
  uint32_t min_version = 0;
  uint32_t authoring_version = 0;
  PrcUuid file_uuid{};
  PrcUuid application_uuid{};
  std::vector<PrcFileStructure> file_structures;
  std::string name;
  bool unit_from_cad = false;
  double unit = 1.0;  // millimetres per model unit
  std::vector<PrcRoot> roots;
  PrcStreamStats model_stats;
  uint64_t file_bytes = 0;
  uint64_t elements = 0;  // array elements and entities read, against the reader's overall bound
};

// The file header alone: where every stream begins. For tools that want the
// raw sections (e.g. to time their inflation).
struct PrcFileLayout {
  struct Structure {
    PrcUuid uuid{};
    uint32_t offsets[6] = {0, 0, 0, 0, 0, 0};
  };
  uint32_t min_version = 0;
  uint32_t authoring_version = 0;
  std::vector<Structure> structures;
  uint32_t model_start = 0;
  uint32_t model_end = 0;
};
bool ReadPrcLayout(const uint8_t* data, size_t size, PrcFileLayout& layout, std::string& error);

// Parses a whole PRC file held in memory. Returns false with a reason on any
// fault; never reads out of bounds, whatever the bytes.
bool ReadPrc(const uint8_t* data, size_t size, PrcModel& model, std::string& error);
bool ReadPrcFile(const std::string& path, PrcModel& model, std::string& error);

}  // namespace a3dlib
