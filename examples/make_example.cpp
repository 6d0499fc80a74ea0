// Makes the bundled example: a small assembly (a house of a base and a roof)
// written as PRC and wrapped as a 3D annotation on one PDF page.
#include <cstdio>
#include <vector>

#include "Pdf3DWriter.h"
#include "prc_writer.h"

namespace {

// A box from (x0, y0, z0) to (x1, y1, z1): 8 corners, 12 triangles facing out.
prcwriter::Tess3D Box(double x0, double y0, double z0, double x1, double y1, double z1) {
  const std::vector<double> c = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0,
                                 x0, y0, z1, x1, y0, z1, x1, y1, z1, x0, y1, z1};
  const std::vector<uint32_t> t = {0, 2, 1, 0, 3, 2, 4, 5, 6, 4, 6, 7, 0, 1, 5, 0, 5, 4,
                                   1, 2, 6, 1, 6, 5, 2, 3, 7, 2, 7, 6, 3, 0, 4, 3, 4, 7};
  return prcwriter::MakeTriangleMesh(c, t);
}

// A pyramid over the square (x0, y0)-(x1, y1) at height z0 with its apex at z1.
prcwriter::Tess3D Pyramid(double x0, double y0, double x1, double y1, double z0, double z1) {
  const std::vector<double> c = {x0, y0, z0, x1, y0, z0, x1, y1, z0, x0, y1, z0, (x0 + x1) / 2, (y0 + y1) / 2, z1};
  const std::vector<uint32_t> t = {0, 2, 1, 0, 3, 2, 0, 1, 4, 1, 2, 4, 2, 3, 4, 3, 0, 4};
  return prcwriter::MakeTriangleMesh(c, t);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUT.pdf\n", argv[0]);
    return 2;
  }
  prcwriter::PrcBuilder b;
  const prcwriter::PartId base = b.AddPart({{0, 0, 0}, {4, 3, 2}});
  b.AddPolyBrep(base, b.AddTess3D(Box(0, 0, 0, 4, 3, 2)));
  const prcwriter::PartId roof = b.AddPart({{0, 0, 0}, {4, 3, 1.5}});
  b.AddPolyBrep(roof, b.AddTess3D(Pyramid(0, 0, 4, 3, 0, 1.5)));

  const prcwriter::OccId base_occ = b.AddOccurrence(base);
  b.SetName(base_occ, "Base");
  const prcwriter::OccId roof_occ = b.AddOccurrence(roof);
  b.SetName(roof_occ, "Roof");
  b.SetTranslation(roof_occ, 0, 0, 2);
  const prcwriter::OccId house = b.AddOccurrence();
  b.SetName(house, "House");
  b.AddSon(house, base_occ);
  b.AddSon(house, roof_occ);
  b.SetRoots({house});
  b.SetModelName("House");

  pdf3d::Annotation a;
  a.data = b.Build();
  const std::string error = pdf3d::WritePdf(argv[1], {pdf3d::Page{{a}}}, "Traxel example: a house of two parts");
  if (!error.empty()) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  return 0;
}
