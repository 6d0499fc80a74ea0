// Writes PDF documents with 3D annotations, through QPDF: the bundled example,
// and the documents the export tests and benchmarks run on.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pdf3d {

enum class AnnotKind {
  kStream,     // a 3D annotation whose 3DD entry is the 3D stream itself
  kReference,  // a 3D annotation whose 3DD entry is a 3D reference dictionary (Type 3DRef)
  kNoData,     // a 3D annotation without a 3DD entry
  kText,       // a text note, not a 3D annotation
  kRichMedia,  // a RichMedia annotation whose 3D asset is an embedded file (as LaTeX's media9 writes)
};

struct Annotation {
  AnnotKind kind = AnnotKind::kStream;
  std::string subtype = "PRC";  // of the 3D stream: PRC, U3D, or anything else
  std::vector<uint8_t> data;    // the stream's decoded content
  bool compress = true;         // stored with FlateDecode, else as is
  bool type_entry = true;       // the stream dictionary says /Type /3D (producers may leave it out)
};

struct Page {
  std::vector<Annotation> annotations;
};

// How the document is encrypted (AES-256; the owner password is "owner").
enum class Encryption {
  kNone,
  kOpenToAll,        // an empty user password: any reader opens it
  kUserPassword,     // the user password "secret": readers must ask for it
};

// Writes a document of the given pages to `path`. Empty on success, else what failed.
std::string WritePdf(const std::string& path, const std::vector<Page>& pages, const std::string& title = "",
                     Encryption encryption = Encryption::kNone);

// One page holding one PRC 3D annotation.
inline std::string WritePrcPdf(const std::string& path, const std::vector<uint8_t>& prc) {
  Annotation a;
  a.data = prc;
  return WritePdf(path, {Page{{a}}});
}

}  // namespace pdf3d
