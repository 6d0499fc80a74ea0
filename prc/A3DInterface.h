// The operations and records of the 3D library, as both sides see them:
// the plug-in calls the library through these types, and our library for
// Linux exports its operations with exactly these signatures.
//
// Conventions of every Get operation:
//  1. the caller zeroes a record and sets its leading 16-bit size field to sizeof(record);
//  2. Get(entity, &record) fills it and returns 0, or a non-zero status;
//  3. Get(nullptr, &record) releases what the library put into the record.
// An array in a record is a 32-bit count followed by a pointer to its elements.
#pragma once

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#define A3D_CALL __cdecl
#define A3D_EXPORT extern "C" __declspec(dllexport)
#else
#define A3D_CALL
#define A3D_EXPORT extern "C" __attribute__((visibility("default")))
#endif

typedef int32_t A3DStatus;
typedef int32_t A3DInt32;
typedef uint32_t A3DUns32;
typedef uint16_t A3DUns16;
typedef uint8_t A3DUns8;
typedef uint8_t A3DBool;
typedef double A3DDouble;
typedef void A3DEntity;
typedef A3DEntity A3DAsmModelFile;
typedef A3DEntity A3DAsmProductOccurrence;
typedef A3DEntity A3DAsmPartDefinition;
typedef A3DEntity A3DRiRepresentationItem;
typedef A3DEntity A3DTessBase;
typedef A3DEntity A3DMiscCartesianTransformation;
typedef A3DEntity A3DRiCoordinateSystem;
typedef void A3DRWParamsLoadData;

// Entity type codes, as the PRC format numbers them.
enum : A3DUns32 {
  kA3DTypeAsmModelFile = 301,
  kA3DTypeAsmProductOccurrence = 310,
  kA3DTypeAsmPartDefinition = 311,
  kA3DTypeRiSet = 239,
  kA3DTypeTess3D = 172,
  kA3DTypeTess3DCompressed = 173,
  kA3DTypeTessFace = 174,
  kA3DTypeTess3DWire = 175,
  kA3DTypeTessMarkup = 176,
};

// Statuses: 0 is success; every kind of failure has a code of its own.
enum : A3DStatus {
  A3D_SUCCESS = 0,
  A3D_ERROR = -1,
  A3D_NOT_INITIALIZED = -2,
  A3D_INVALID_ENTITY_NULL = -3,
  A3D_INVALID_ENTITY_TYPE = -4,
  A3D_INVALID_DATA_STRUCT_SIZE = -5,
  A3D_INVALID_DATA_STRUCT_NULL = -6,
  A3D_INVALID_VERSION = -7,
  A3D_ALREADY_INITIALIZED = -8,
  A3D_LOAD_CANNOT_ACCESS_FILE = -9,
  A3D_LOAD_INVALID_FILE_FORMAT = -10,
  A3D_LOAD_READER_FAILED = -11,
  A3D_NOT_DECODED = -12,
  A3D_ALLOC_FATAL_ERROR = -13,
};

// Face descriptor flags: which kinds of triangle entities a face's run of the
// triangulated-index array holds, laid out in increasing flag order.
enum : A3DUns32 {
  kA3DTessFaceDataPolyface = 0x0001,
  kA3DTessFaceDataTriangle = 0x0002,
  kA3DTessFaceDataTriangleFan = 0x0004,
  kA3DTessFaceDataTriangleStripe = 0x0008,
  kA3DTessFaceDataPolyfaceOneNormal = 0x0010,
  kA3DTessFaceDataTriangleOneNormal = 0x0020,
  kA3DTessFaceDataTriangleFanOneNormal = 0x0040,
  kA3DTessFaceDataTriangleStripeOneNormal = 0x0080,
  kA3DTessFaceDataPolyfaceTextured = 0x0100,
  kA3DTessFaceDataTriangleTextured = 0x0200,
  kA3DTessFaceDataTriangleFanTextured = 0x0400,
  kA3DTessFaceDataTriangleStripeTextured = 0x0800,
  kA3DTessFaceDataPolyfaceOneNormalTextured = 0x1000,
  kA3DTessFaceDataTriangleOneNormalTextured = 0x2000,
  kA3DTessFaceDataTriangleFanOneNormalTextured = 0x4000,
  kA3DTessFaceDataTriangleStripeOneNormalTextured = 0x8000,
};
// In a OneNormal fan or strip size: the whole fan or strip has a single normal.
constexpr A3DUns32 kA3DTessFaceDataNormalSingle = 0x40000000u;
constexpr A3DUns32 kA3DTessFaceDataNormalMask = 0x3FFFFFFFu;

#pragma pack(push, 8)

typedef struct {
  A3DUns16 m_usStructSize;
  A3DUns32 m_eModellerType;
  A3DDouble m_dUnit;  // millimetres per model unit
  A3DUns32 m_uiPOccurrencesSize;
  A3DAsmProductOccurrence** m_ppPOccurrences;
} A3DAsmModelFileData;

typedef struct {
  A3DUns16 m_usStructSize;
  A3DUns32 m_uiPOccurrencesSize;
  A3DAsmProductOccurrence** m_ppPOccurrences;  // sons
  A3DAsmPartDefinition* m_pPart;
  A3DAsmProductOccurrence* m_pPrototype;
  A3DAsmProductOccurrence* m_pExternalData;
  A3DMiscCartesianTransformation* m_pLocation;
  A3DUns32 m_uiProductFlags;
  A3DUns32 m_uiProductLoadStatus;
  A3DUns8 m_ucBehaviour;  // PRC visibility/removal bits of the occurrence
  A3DUns32 m_uiEntityReferenceSize;
  A3DEntity** m_ppEntityReferences;
  A3DUns32 m_uiAnnotationsSize;
  A3DEntity** m_ppAnnotations;
  A3DUns32 m_uiViewsSize;
  A3DEntity** m_ppViews;
  A3DUns32 m_uiReserved[3];
} A3DAsmProductOccurrenceData;

typedef struct {
  A3DDouble m_dXMin, m_dYMin, m_dZMin;
  A3DDouble m_dXMax, m_dYMax, m_dZMax;
} A3DBoundingBoxData;

typedef struct {
  A3DUns16 m_usStructSize;
  A3DBoundingBoxData m_sBoundingBox;
  A3DUns32 m_uiAnnotationsSize;
  A3DEntity** m_ppAnnotations;
  A3DUns32 m_uiViewsSize;
  A3DEntity** m_ppViews;
  A3DUns32 m_uiDrawingModelsSize;
  A3DEntity** m_ppDrawingModels;
  A3DUns32 m_uiRepItemsSize;
  A3DRiRepresentationItem** m_ppRepItems;
  A3DUns32 m_uiReserved[4];
} A3DAsmPartDefinitionData;

typedef struct {
  A3DUns16 m_usStructSize;
  A3DTessBase* m_pTessBase;
  A3DRiCoordinateSystem* m_pCoordinateSystem;
} A3DRiRepresentationItemData;

typedef struct {
  A3DUns16 m_usStructSize;
  A3DUns32 m_uiCoordSize;  // number of doubles, x y z per point
  A3DDouble* m_pdCoords;
} A3DTessBaseData;

// One PRC face of a 3D tessellation: its run of the triangulated-index array.
typedef struct {
  A3DUns16 m_usStructSize;
  A3DUns32 m_usUsedEntitiesFlags;  // kA3DTessFaceData* bits
  A3DUns32 m_uiStartTriangulated;  // offset into the triangulated-index array, as stored
  A3DUns32 m_uiSizesTriangulatedSize;
  A3DUns32* m_puiSizesTriangulated;  // per set flag bit in increasing order: see the flags
  A3DUns32 m_uiTextureCoordIndexesSize;  // texture indexes per vertex in textured kinds
  A3DUns32 m_uiStyleIndexesSize;
  A3DUns32* m_puiStyleIndexes;
} A3DTessFaceData;

typedef struct {
  A3DUns16 m_usStructSize;
  A3DUns32 m_uiNormalSize;
  A3DDouble* m_pdNormals;
  A3DUns32 m_uiWireIndexSize;
  A3DUns32* m_puiWireIndexes;
  A3DUns32 m_uiTextureCoordSize;
  A3DUns32 m_uiTriangulatedIndexSize;
  A3DUns32* m_puiTriangulatedIndexes;
  A3DDouble* m_pdTextureCoords;
  A3DUns32 m_uiFaceTessSize;
  A3DTessFaceData* m_psFaceTessData;
  A3DBool m_bMustRecalculateNormals;  // the index array then has no normal slots
  A3DBool m_bHasFaces;
  A3DDouble m_dCreaseAngle;  // degrees, when normals must be recalculated
  A3DUns32 m_uiReserved[2];
} A3DTess3DData;

#pragma pack(pop)

// The operations, as the plug-in fetches them by name.
typedef A3DStatus(A3D_CALL* PFA3DDllGetVersion)(A3DInt32* piMajorVersion, A3DInt32* piMinorVersion);
typedef A3DStatus(A3D_CALL* PFA3DDllInitialize)(A3DInt32 iMajorVersion, A3DInt32 iMinorVersion);
typedef A3DStatus(A3D_CALL* PFA3DDllTerminate)(void);
typedef A3DStatus(A3D_CALL* PFA3DAsmModelFileLoadFromFile)(const char* pcFileName,
                                                            const A3DRWParamsLoadData* pParamsLoadData,
                                                            A3DAsmModelFile** ppModelFile);
typedef A3DStatus(A3D_CALL* PFA3DAsmModelFileDelete)(A3DAsmModelFile* pModelFile);
typedef A3DStatus(A3D_CALL* PFA3DAsmModelFileGet)(const A3DAsmModelFile* pModelFile,
                                                   A3DAsmModelFileData* pData);
typedef A3DStatus(A3D_CALL* PFA3DAsmProductOccurrenceGet)(const A3DAsmProductOccurrence* pOccurrence,
                                                           A3DAsmProductOccurrenceData* pData);
typedef A3DStatus(A3D_CALL* PFA3DAsmPartDefinitionGet)(const A3DAsmPartDefinition* pPart,
                                                        A3DAsmPartDefinitionData* pData);
typedef A3DStatus(A3D_CALL* PFA3DRiRepresentationItemGet)(const A3DRiRepresentationItem* pItem,
                                                           A3DRiRepresentationItemData* pData);
typedef A3DStatus(A3D_CALL* PFA3DEntityGetType)(const A3DEntity* pEntity, A3DUns32* peType);
typedef A3DStatus(A3D_CALL* PFA3DTessBaseGet)(const A3DTessBase* pTess, A3DTessBaseData* pData);
typedef A3DStatus(A3D_CALL* PFA3DTess3DGet)(const A3DTessBase* pTess, A3DTess3DData* pData);

// Sizes and field offsets as the 32-bit Windows library lays the records out.
#if defined(_WIN32) && !defined(_WIN64)
static_assert(sizeof(A3DAsmModelFileData) == 24, "A3DAsmModelFileData");
static_assert(offsetof(A3DAsmModelFileData, m_uiPOccurrencesSize) == 16, "roots count");
static_assert(offsetof(A3DAsmModelFileData, m_ppPOccurrences) == 20, "roots array");
static_assert(sizeof(A3DAsmProductOccurrenceData) == 76, "A3DAsmProductOccurrenceData");
static_assert(offsetof(A3DAsmProductOccurrenceData, m_uiPOccurrencesSize) == 4, "sons count");
static_assert(offsetof(A3DAsmProductOccurrenceData, m_ppPOccurrences) == 8, "sons array");
static_assert(offsetof(A3DAsmProductOccurrenceData, m_pPart) == 12, "part");
static_assert(offsetof(A3DAsmProductOccurrenceData, m_pPrototype) == 16, "prototype");
static_assert(offsetof(A3DAsmProductOccurrenceData, m_pExternalData) == 20, "external data");
static_assert(sizeof(A3DAsmPartDefinitionData) == 104, "A3DAsmPartDefinitionData");
static_assert(offsetof(A3DAsmPartDefinitionData, m_uiRepItemsSize) == 80, "items count");
static_assert(offsetof(A3DAsmPartDefinitionData, m_ppRepItems) == 84, "items array");
static_assert(sizeof(A3DRiRepresentationItemData) == 12, "A3DRiRepresentationItemData");
static_assert(offsetof(A3DRiRepresentationItemData, m_pTessBase) == 4, "tessellation");
static_assert(sizeof(A3DTessBaseData) == 12, "A3DTessBaseData");
static_assert(offsetof(A3DTessBaseData, m_uiCoordSize) == 4, "coordinate count");
static_assert(offsetof(A3DTessBaseData, m_pdCoords) == 8, "coordinates");
static_assert(sizeof(A3DTess3DData) == 64, "A3DTess3DData");
static_assert(offsetof(A3DTess3DData, m_uiTriangulatedIndexSize) == 24, "index count");
static_assert(offsetof(A3DTess3DData, m_puiTriangulatedIndexes) == 28, "index array");
#endif
