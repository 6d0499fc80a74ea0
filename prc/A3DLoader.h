// Loading the 3D library at run time and reaching its operations by name.
//
// One export drives one cycle: LoadA3DLibrary, InitializeA3DLibrary, the scan,
// TerminateA3DLibrary, UnloadA3DLibrary. The entry-point table is process-wide
// and filled anew at every load; its pointers are valid only while the module
// that filled it stays loaded.
#pragma once

#include "A3DInterface.h"
#include "win32.h"

// What the table holds before a slot is cast to its operation's type. The
// plain void(void) type lets every operation's type pass through it.
typedef void (*A3DEntryPoint)(void);

constexpr int kA3DEntryPointCount = 199;

// The library's entry-point names, in the order of the table's slots.
inline constexpr const char* kA3DEntryPointNames[kA3DEntryPointCount] = {
    "A3DXXXGet",
    "A3DXXXCreate",
    "A3DDllInitialize",
    "A3DDllTerminate",
    "A3DDllGetVersion",
    "A3DDllSetOutputFunctions",
    "A3DDllSetProgressFunctions",
    "A3DDllSetAllocationFunctions",
    "A3DEntityGetType",
    "A3DEntityIsBaseWithGraphicsType",
    "A3DEntityIsBaseType",
    "A3DDllActivateXMLTrace",
    "A3DMiscGeneralTransformationGet",
    "A3DMiscGeneralTransformationCreate",
    "A3DMiscCartesianTransformationGet",
    "A3DMiscCartesianTransformationCreate",
    "A3DMiscEntityReferenceGet",
    "A3DMiscEntityReferenceCreate",
    "A3DMiscEntityReferenceSet",
    "A3DMiscReferenceOnTopologyGet",
    "A3DMiscReferenceOnTopologyCreate",
    "A3DMiscUTF8ToUnicode",
    "A3DMiscUnicodeToUTF8",
    "A3DCrvNurbsGet",
    "A3DCrvNurbsCreate",
    "A3DCrvBaseGetAsNurbs",
    "A3DCrvLineGet",
    "A3DCrvLineCreate",
    "A3DCrvCircleGet",
    "A3DCrvCircleCreate",
    "A3DCrvEllipseGet",
    "A3DCrvEllipseCreate",
    "A3DCrvParabolaGet",
    "A3DCrvParabolaCreate",
    "A3DCrvHyperbolaGet",
    "A3DCrvHyperbolaCreate",
    "A3DCrvPolyLineGet",
    "A3DCrvPolyLineCreate",
    "A3DCrvCompositeGet",
    "A3DCrvCompositeCreate",
    "A3DCrvEquationGet",
    "A3DCrvEquationCreate",
    "A3DCrvTransformGet",
    "A3DCrvTransformCreate",
    "A3DCrvOnSurfGet",
    "A3DCrvOnSurfCreate",
    "A3DCrvOffsetGet",
    "A3DCrvOffsetCreate",
    "A3DCrvHelixGet",
    "A3DCrvHelixCreate",
    "A3DCrvIntersectionGet",
    "A3DCrvIntersectionCreate",
    "A3DCrvBlend02BoundaryGet",
    "A3DCrvBlend02BoundaryCreate",
    "A3DSurfNurbsGet",
    "A3DSurfNurbsCreate",
    "A3DSurfBaseGetAsNurbs",
    "A3DSurfSphereGet",
    "A3DSurfSphereCreate",
    "A3DSurfCylinderGet",
    "A3DSurfCylinderCreate",
    "A3DSurfTorusGet",
    "A3DSurfTorusCreate",
    "A3DSurfRevolutionGet",
    "A3DSurfRevolutionCreate",
    "A3DSurfExtrusionGet",
    "A3DSurfExtrusionCreate",
    "A3DSurfOffsetGet",
    "A3DSurfOffsetCreate",
    "A3DSurfPlaneGet",
    "A3DSurfPlaneCreate",
    "A3DSurfBlend01Get",
    "A3DSurfBlend01Create",
    "A3DSurfBlend02Get",
    "A3DSurfBlend02Create",
    "A3DSurfBlend03Get",
    "A3DSurfBlend03Create",
    "A3DSurfConeGet",
    "A3DSurfConeCreate",
    "A3DSurfCylindricalGet",
    "A3DSurfCylindricalCreate",
    "A3DSurfRuledGet",
    "A3DSurfRuledCreate",
    "A3DSurfPipeGet",
    "A3DSurfPipeCreate",
    "A3DSurfTransformGet",
    "A3DSurfTransformCreate",
    "A3DSurfFromCurvesGet",
    "A3DSurfFromCurvesCreate",
    "A3DTessBaseGet",
    "A3DTessBaseSet",
    "A3DTess3DGet",
    "A3DTess3DCreate",
    "A3DTess3DWireGet",
    "A3DTess3DWireCreate",
    "A3DTessMarkupGet",
    "A3DTessMarkupCreate",
    "A3DGraphicsGet",
    "A3DGraphicsCreate",
    "A3DGlobalGetGraphStyleData",
    "A3DGlobalInsertGraphStyle",
    "A3DGlobalGetGraphRgbColorData",
    "A3DGlobalInsertGraphRgbColor",
    "A3DGlobalGetGraphLinePatternData",
    "A3DGlobalInsertGraphLinePattern",
    "A3DGlobalGetGraphMaterialData",
    "A3DGlobalInsertGraphMaterial",
    "A3DGlobalGetGraphPictureData",
    "A3DGlobalInsertGraphPicture",
    "A3DGlobalGetGraphDottingPatternData",
    "A3DGlobalInsertGraphDottingPattern",
    "A3DGlobalGetGraphHatchingPatternData",
    "A3DGlobalInsertGraphHatchingPattern",
    "A3DGlobalGetGraphSolidPatternData",
    "A3DGlobalInsertGraphSolidPattern",
    "A3DGlobalGetGraphVPicturePatternData",
    "A3DGlobalInsertGraphVPicturePattern",
    "A3DGraphCameraGet",
    "A3DGraphCameraCreate",
    "A3DGraphAmbientLightGet",
    "A3DGraphAmbientLightCreate",
    "A3DGraphPointLightGet",
    "A3DGraphPointLightCreate",
    "A3DGraphSpotLightGet",
    "A3DGraphSpotLightCreate",
    "A3DGraphDirectionalLightGet",
    "A3DGraphDirectionalLightCreate",
    "A3DGraphSceneDisplayParametersGet",
    "A3DGraphSceneDisplayParametersCreate",
    "A3DMiscCascadedAttributesCreate",
    "A3DMiscCascadedAttributesDelete",
    "A3DMiscCascadedAttributesGet",
    "A3DMiscCascadedAttributesPush",
    "A3DMiscCascadedAttributesPushTessFace",
    "A3DAsmModelFileLoadFromFile",
    "A3DAsmModelFileWriteToFile",
    "A3DAsmModelFileGet",
    "A3DAsmModelFileCreate",
    "A3DAsmModelFileDelete",
    "A3DAsmProductOccurrenceGet",
    "A3DAsmProductOccurrenceCreate",
    "A3DAsmProductOccurrenceSetProductPrototype",
    "A3DAsmPartDefinitionGet",
    "A3DAsmPartDefinitionCreate",
    "A3DAsmFilterGet",
    "A3DAsmFilterCreate",
    "A3DRiRepresentationItemGet",
    "A3DRiRepresentationItemSet",
    "A3DRiSetGet",
    "A3DRiSetCreate",
    "A3DRiPointSetGet",
    "A3DRiPointSetCreate",
    "A3DRiDirectionGet",
    "A3DRiDirectionCreate",
    "A3DRiCoordinateSystemGet",
    "A3DRiCoordinateSystemCreate",
    "A3DRiCurveGet",
    "A3DRiCurveCreate",
    "A3DRiPlaneGet",
    "A3DRiPlaneCreate",
    "A3DRiBrepModelGet",
    "A3DRiBrepModelCreate",
    "A3DRiPolyBrepModelGet",
    "A3DRiPolyBrepModelCreate",
    "A3DRiPolyWireGet",
    "A3DRiPolyWireCreate",
    "A3DRootBaseGet",
    "A3DRootBaseSet",
    "A3DRootBaseWithGraphicsGet",
    "A3DRootBaseWithGraphicsSet",
    "A3DMiscAttributeGet",
    "A3DMiscAttributeCreate",
    "A3DTopoBodyGet",
    "A3DTopoBodySet",
    "A3DTopoContextGet",
    "A3DTopoContextCreate",
    "A3DTopoSingleWireBodyGet",
    "A3DTopoSingleWireBodyCreate",
    "A3DTopoBrepDataGet",
    "A3DTopoBrepDataCreate",
    "A3DTopoConnexGet",
    "A3DTopoConnexCreate",
    "A3DTopoShellGet",
    "A3DTopoShellCreate",
    "A3DTopoFaceGet",
    "A3DTopoFaceCreate",
    "A3DTopoLoopGet",
    "A3DTopoLoopCreate",
    "A3DTopoCoEdgeGet",
    "A3DTopoCoEdgeCreate",
    "A3DTopoCoEdgeSetNeighbour",
    "A3DTopoEdgeGet",
    "A3DTopoEdgeCreate",
    "A3DTopoWireEdgeGet",
    "A3DTopoWireEdgeCreate",
    "A3DTopoUniqueVertexGet",
    "A3DTopoUniqueVertexCreate",
    "A3DTopoMultipleVertexGet",
    "A3DTopoMultipleVertexCreate",
};

// The slot of a name in the table, or -1 when the table has no such name.
constexpr int A3DEntryPointSlot(const char* name) {
  for (int slot = 0; slot < kA3DEntryPointCount; ++slot) {
    const char* a = kA3DEntryPointNames[slot];
    const char* b = name;
    while (*a != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*a == *b) return slot;
  }
  return -1;
}

// The operations the plug-in calls. A library lacking any of them is refused at
// load, so their slots are never null while a load is in effect.
inline constexpr int kA3DCalledSlots[] = {
    A3DEntryPointSlot("A3DDllInitialize"),
    A3DEntryPointSlot("A3DDllTerminate"),
    A3DEntryPointSlot("A3DDllGetVersion"),
    A3DEntryPointSlot("A3DEntityGetType"),
    A3DEntryPointSlot("A3DTessBaseGet"),
    A3DEntryPointSlot("A3DTess3DGet"),
    A3DEntryPointSlot("A3DAsmModelFileLoadFromFile"),
    A3DEntryPointSlot("A3DAsmModelFileGet"),
    A3DEntryPointSlot("A3DAsmModelFileDelete"),
    A3DEntryPointSlot("A3DAsmProductOccurrenceGet"),
    A3DEntryPointSlot("A3DAsmPartDefinitionGet"),
    A3DEntryPointSlot("A3DRiRepresentationItemGet"),
};

// The A3D entry-point table: what the platform answered for each name at the last load.
extern A3DEntryPoint gA3DEntryPoints[kA3DEntryPointCount];

// Loads "A3DLIB.dll" and fills the table. Null when the library cannot be
// loaded or lacks an operation the plug-in calls; the Last-error message then
// says which, and nothing stays loaded.
HMODULE LoadA3DLibrary();
// Fills every slot of the table from the module, null where it lacks the name.
void ResolveA3DEntryPoints(HMODULE module);
// Checks the version the library reports and initialises it with that version.
// 1 when ready; 0 with the Last-error message set.
int InitializeA3DLibrary();
void TerminateA3DLibrary();
void UnloadA3DLibrary(HMODULE module);

namespace a3d_detail {
template <typename Operation, int Slot>
inline Operation EntryPoint() {
  static_assert(Slot >= 0, "not an entry point of the library");
  return reinterpret_cast<Operation>(gA3DEntryPoints[Slot]);
}
}  // namespace a3d_detail

// The called operations, typed. Valid between a successful LoadA3DLibrary and
// the matching UnloadA3DLibrary.
#define TRAXEL_A3D_ENTRY(name) \
  inline PF##name name##Entry() { return a3d_detail::EntryPoint<PF##name, A3DEntryPointSlot(#name)>(); }
TRAXEL_A3D_ENTRY(A3DDllGetVersion)
TRAXEL_A3D_ENTRY(A3DDllInitialize)
TRAXEL_A3D_ENTRY(A3DDllTerminate)
TRAXEL_A3D_ENTRY(A3DAsmModelFileLoadFromFile)
TRAXEL_A3D_ENTRY(A3DAsmModelFileDelete)
TRAXEL_A3D_ENTRY(A3DAsmModelFileGet)
TRAXEL_A3D_ENTRY(A3DAsmProductOccurrenceGet)
TRAXEL_A3D_ENTRY(A3DAsmPartDefinitionGet)
TRAXEL_A3D_ENTRY(A3DRiRepresentationItemGet)
TRAXEL_A3D_ENTRY(A3DEntityGetType)
TRAXEL_A3D_ENTRY(A3DTessBaseGet)
TRAXEL_A3D_ENTRY(A3DTess3DGet)
#undef TRAXEL_A3D_ENTRY
