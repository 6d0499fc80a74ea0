#include "compressed_tess.h"

namespace a3dlib {

bool DecodeCompressedTess(const CompressedTessFields&, DecodedTess& out, std::string& error) {
  out = DecodedTess();
  error = "compressed tessellations are not decoded yet";
  return false;
}

}  // namespace a3dlib
