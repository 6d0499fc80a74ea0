/*
 * Builds a PDF in memory through QPDF, one page at a time, and writes it to disk in a single step
 * at the end. WritePdf makes each page with a line of text and asks MakeAnnotation for its
 * annotations, which in turn wraps the model bytes as a 3D stream, directly or through a reference
 * dictionary, or as an embedded file. The QPDF object owns what the handles refer to, so it is
 * passed down to each helper that creates streams or indirect objects. Failures below travel as
 * exceptions and become the returned text in WritePdf.
 */
#include "Pdf3DWriter.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>
#include <qpdf/QPDFPageDocumentHelper.hh>
#include <qpdf/QPDFPageObjectHelper.hh>
#include <qpdf/QPDFWriter.hh>
#include <zlib.h>

#include <exception>
#include <memory>

namespace pdf3d {
namespace {

std::string Deflated(const std::vector<uint8_t>& data) {
  // compressBound gives the worst-case size, so the buffer is large enough even for data that does
  // not shrink. compress2 then overwrites size with the real length, to which the string is cut.
  uLongf size = compressBound(static_cast<uLong>(data.size()));
  std::string out(size, '\0');
  if (compress2(reinterpret_cast<Bytef*>(&out[0]), &size, data.data(), static_cast<uLong>(data.size()),
                Z_BEST_SPEED) != Z_OK) {
    // Caught in WritePdf, which returns the text to its caller.
    throw std::runtime_error("zlib could not compress a 3D stream");
  }
  out.resize(size);
  return out;
}

QPDFObjectHandle ThreeDStream(QPDF& q, const Annotation& a) {
  QPDFObjectHandle s = QPDFObjectHandle::newStream(&q);
  const std::string raw(a.data.begin(), a.data.end());
  if (a.compress) {
    // The bytes are already deflated, so the filter name must go with them, or a reader would take
    // the zlib data for the model itself.
    s.replaceStreamData(Deflated(a.data), QPDFObjectHandle::newName("/FlateDecode"), QPDFObjectHandle::newNull());
  } else {
    // A null filter leaves the stream without a Filter entry, which marks the bytes as stored
    // plain.
    s.replaceStreamData(raw, QPDFObjectHandle::newNull(), QPDFObjectHandle::newNull());
  }
  QPDFObjectHandle dict = s.getDict();
  if (a.type_entry) dict.replaceKey("/Type", QPDFObjectHandle::newName("/3D"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/" + a.subtype));
  return s;
}

// What a viewer without 3D shows in the annotation's place.
QPDFObjectHandle Appearance(QPDF& q) {
  // The content fills a light grey rectangle of 200 by 150, the same size as the BBox below and
  // the Rect set in MakeAnnotation.
  QPDFObjectHandle form = QPDFObjectHandle::newStream(&q, "0.8 g 0 0 200 150 re f\n");
  QPDFObjectHandle dict = form.getDict();
  dict.replaceKey("/Type", QPDFObjectHandle::newName("/XObject"));
  dict.replaceKey("/Subtype", QPDFObjectHandle::newName("/Form"));
  dict.replaceKey("/BBox", QPDFObjectHandle::parse("[0 0 200 150]"));
  return form;
}

QPDFObjectHandle MakeAnnotation(QPDF& q, const Annotation& a, int index) {
  // Four slots run down the page, 170 apart for boxes 150 high, leaving gaps of 20. Index 0 gives
  // y = 600 and index 3 gives 90; index 4 returns to 600 and lies over the first.
  const double y = 600 - 170 * (index % 4);
  QPDFObjectHandle annot = QPDFObjectHandle::parse(
      "<< /Type /Annot /Rect [72 " + std::to_string(y) + " 272 " + std::to_string(y + 150) + "] >>");
  if (a.kind == AnnotKind::kText) {
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/Text"));
    annot.replaceKey("/Contents", QPDFObjectHandle::newString("A note"));
    return q.makeIndirectObject(annot);
  }
  if (a.kind == AnnotKind::kRichMedia) {
    // The asset is an embedded file, named in RichMediaContent/Assets and
    // shown by a 3D instance of the one configuration.
    QPDFObjectHandle file = QPDFObjectHandle::newStream(&q, std::string(a.data.begin(), a.data.end()));
    file.getDict().replaceKey("/Type", QPDFObjectHandle::newName("/EmbeddedFile"));
    // Any subtype other than U3D gets the prc extension.
    const std::string name = "model." + std::string(a.subtype == "U3D" ? "u3d" : "prc");
    QPDFObjectHandle spec = QPDFObjectHandle::parse("<< /Type /Filespec >>");
    spec.replaceKey("/F", QPDFObjectHandle::newString(name));
    spec.replaceKey("/UF", QPDFObjectHandle::newString(name));
    spec.replaceKey("/EF", QPDFObjectHandle::parse("<< >>"));
    // getKey returns a handle to the same dictionary, so this changes the spec itself, not a copy.
    spec.getKey("/EF").replaceKey("/F", file);
    // Made indirect because both the instance's Asset and the Names array below refer to it, and
    // they must share one object.
    spec = q.makeIndirectObject(spec);
    QPDFObjectHandle instance = QPDFObjectHandle::parse("<< /Type /RichMediaInstance /Subtype /3D >>");
    instance.replaceKey("/Asset", spec);
    QPDFObjectHandle config = QPDFObjectHandle::parse("<< /Type /RichMediaConfiguration /Subtype /3D >>");
    config.replaceKey("/Instances", QPDFObjectHandle::newArray());
    config.getKey("/Instances").appendItem(q.makeIndirectObject(instance));
    QPDFObjectHandle content = QPDFObjectHandle::parse("<< /Type /RichMediaContent /Assets << /Names [] >> >>");
    // A name tree lists keys and values in turn, so the name must come directly before its file
    // specification.
    content.getKey("/Assets").getKey("/Names").appendItem(QPDFObjectHandle::newString(name));
    content.getKey("/Assets").getKey("/Names").appendItem(spec);
    content.replaceKey("/Configurations", QPDFObjectHandle::newArray());
    content.getKey("/Configurations").appendItem(q.makeIndirectObject(config));
    annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/RichMedia"));
    annot.replaceKey("/RichMediaContent", q.makeIndirectObject(content));
    annot.replaceKey("/RichMediaSettings", QPDFObjectHandle::parse("<< /Type /RichMediaSettings >>"));
    return q.makeIndirectObject(annot);
  }
  annot.replaceKey("/Subtype", QPDFObjectHandle::newName("/3D"));
  annot.replaceKey("/AP", QPDFObjectHandle::parse("<< >>"));
  annot.getKey("/AP").replaceKey("/N", Appearance(q));
  // The 3D view activates when the page becomes visible and deactivates when it is no longer
  // visible.
  annot.replaceKey("/3DA", QPDFObjectHandle::parse("<< /A /PV /D /PI >>"));
  // kNoData matches neither branch, so it keeps its appearance and activation entries but gets no
  // 3DD.
  if (a.kind == AnnotKind::kStream) {
    annot.replaceKey("/3DD", ThreeDStream(q, a));
  } else if (a.kind == AnnotKind::kReference) {
    QPDFObjectHandle ref = QPDFObjectHandle::parse("<< /Type /3DRef >>");
    ref.replaceKey("/3DD", ThreeDStream(q, a));
    annot.replaceKey("/3DD", q.makeIndirectObject(ref));
  }
  return q.makeIndirectObject(annot);
}

}  // namespace

// The title is drawn as text on each page and is not stored as document metadata. When it is
// empty, pages read "Page 1", "Page 2" and so on.
std::string WritePdf(const std::string& path, const std::vector<Page>& pages, const std::string& title,
                     Encryption encryption) {
  try {
    QPDF q;
    // The empty document has to exist before objects can be made in it.
    q.emptyPDF();
    // One indirect font object serves all pages.
    QPDFObjectHandle font = q.makeIndirectObject(
        QPDFObjectHandle::parse("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"));
    QPDFPageDocumentHelper doc(q);
    for (std::size_t p = 0; p < pages.size(); ++p) {
      std::string text = title.empty() ? "Page " + std::to_string(p + 1) : title;
      std::string escaped;
      for (char c : text) {
        // Parentheses and backslashes have meaning inside a PDF string, so "a(b)" becomes
        // "a\(b\)". Unescaped, an unbalanced one would break the content stream.
        if (c == '(' || c == ')' || c == '\\') escaped += '\\';
        escaped += c;
      }
      QPDFObjectHandle contents =
          QPDFObjectHandle::newStream(&q, "BT /F1 18 Tf 72 760 Td (" + escaped + ") Tj ET\n");
      QPDFObjectHandle page = QPDFObjectHandle::parse(
          "<< /Type /Page /MediaBox [0 0 612 792] /Resources << /Font << >> >> >>");
      page.getKey("/Resources").getKey("/Font").replaceKey("/F1", font);
      page.replaceKey("/Contents", contents);
      QPDFObjectHandle annots = QPDFObjectHandle::newArray();
      for (std::size_t i = 0; i < pages[p].annotations.size(); ++i)
        annots.appendItem(MakeAnnotation(q, pages[p].annotations[i], static_cast<int>(i)));
      // A page without annotations gets no Annots entry at all, not an empty array.
      if (!pages[p].annotations.empty()) page.replaceKey("/Annots", annots);
      // Passing false appends the page at the end, which keeps the order of the input.
      doc.addPage(QPDFPageObjectHelper(q.makeIndirectObject(page)), false);
    }
    QPDFWriter w(q, path.c_str());
    // Each 3D stream keeps the filter chosen for it.
    w.setCompressStreams(false);
    // Needed along with the setting above: with compression off and decoding still allowed, QPDF
    // would write the deflated streams out uncompressed.
    w.setDecodeLevel(qpdf_dl_none);
    w.setMinimumPDFVersion("1.7");  // 3D annotations came with 1.6, PRC streams with 1.7's extensions
    w.setStaticID(true);                   // the same input makes the same bytes
    // Both encrypted kinds grant all permissions and also encrypt the metadata; they differ only
    // in the user password.
    if (encryption != Encryption::kNone)
      w.setR6EncryptionParameters(encryption == Encryption::kUserPassword ? "secret" : "", "owner", true, true,
                                  true, true, true, true, qpdf_r3p_full, true);
    w.write();
    return "";
  } catch (const std::exception& e) {
    return std::string("cannot write ") + path + ": " + e.what();
  }
}

}  // namespace pdf3d
