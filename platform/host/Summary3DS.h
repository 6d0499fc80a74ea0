// What the host says of a 3D Studio file the export wrote: its mesh objects,
// vertices and faces, as a reader of the format finds them.
#pragma once

#include <cstdint>
#include <string>

namespace traxel_host {

struct Summary3DS {
  uint64_t objects = 0;   // named objects that hold a triangle mesh
  uint64_t vertices = 0;  // their point lists' lengths, summed
  uint64_t faces = 0;     // their face lists' lengths, summed
};

// Walks the file's chunks: only their headers, the objects' names and the two
// list lengths are read, so a file of any size is summed up at once. Every
// chunk must lie inside its parent and every list inside its chunk;
// otherwise, or when the file cannot be read, returns false with the reason
// in `why`.
bool Summarize3DS(const std::string& path, Summary3DS* summary, std::string* why);

}  // namespace traxel_host
