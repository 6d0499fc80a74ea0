// Entry and handshake: agree on the handshake version, obtain every host table
// the plug-in needs, name the plug-in and register its life-cycle procedures.
// A host that cannot supply a table makes the plug-in decline to load, silently.
#include "PIMain.h"

#include <cstddef>

#include "HostInterface.h"

namespace {

struct ImportEntry {
  const char* name;
  ASVersion requestedVersion;
  ASVersion* obtainedVersion;
  HFT* hft;
  ASBool optional;
};

// Requested in this order; none may be missing.
const ImportEntry kImports[] = {
    {"Core", 0x00050000u, &gCoreVersion, &gCoreHFT, false},
    {"Cos", 0x00060000u, &gCosVersion, &gCosHFT, false},
    {"PDModel", 0x00060000u, &gPDModelVersion, &gPDModelHFT, false},
    {"PDFEditWrite", 0x00060000u, &gPDFEditWriteVersion, &gPDFEditWriteHFT, false},
    {"PDFEditRead", 0x00060000u, &gPDFEditReadVersion, &gPDFEditReadHFT, false},
    {"PDSysFont", 0x00040000u, &gPDSysFontVersion, &gPDSysFontHFT, false},
    {"PagePDEContent", 0x00060000u, &gPagePDEContentVersion, &gPagePDEContentHFT, false},
    {"AcroView", 0x00060000u, &gAcroViewVersion, &gAcroViewHFT, false},
    {"PDSWrite", 0x00060000u, &gPDSWriteVersion, &gPDSWriteHFT, false},
    {"PDSRead", 0x00060000u, &gPDSReadVersion, &gPDSReadHFT, false},
    {"Win", 0x00050000u, &gWinVersion, &gWinHFT, false},
    {"ASExtra", 0x00060000u, &gASExtraVersion, &gASExtraHFT, false},
};

// Versions tried, newest first, when the host cannot report a table's version.
const ASVersion kFallbackVersions[] = {0x00050001u, 0x00050000u, 0x00040005u, 0x00040000u,
                                       0x00020003u, 0x00020002u, 0x00020001u};
constexpr std::size_t kFallbackCount = sizeof(kFallbackVersions) / sizeof(kFallbackVersions[0]);

// Hosts before 6.0 cannot report the version of a table they hand out.
constexpr ASVersion kVersionReportingAcroSupport = 0x00060000u;
// The oldest AcroSupport the plug-in works with.
constexpr ASVersion kRequiredAcroSupport = 0x00080000u;

template <typename Proc>
void* ProcedureAddress(Proc proc) {
  static_assert(sizeof(Proc) == sizeof(void*), "procedures travel as one pointer");
  return reinterpret_cast<void*>(proc);
}

}  // namespace

ASAtom GetExtensionName(void) { return ASAtomFromString("AcroSDK:Traxel"); }

ASBool RequestHFT(const char* table, ASVersion requestedVersion, ASVersion* obtainedVersion,
                  HFT* hft) {
  const ASAtom name = ASAtomFromString(table);
  ASVersion version = HFT_ERROR_NO_VERSION;
  HFT found = nullptr;

  if (gAcroSupportVersion >= kVersionReportingAcroSupport) {
    found = ASExtensionMgrGetHFT(name, requestedVersion);
    if (found != nullptr) version = HFTGetVersion(found);
  }

  if (version == HFT_ERROR_NO_VERSION) {
    std::size_t stop = 0;
    for (; stop < kFallbackCount; ++stop) {
      if (kFallbackVersions[stop] < requestedVersion) break;
      found = ASExtensionMgrGetHFT(name, kFallbackVersions[stop]);
      if (found != nullptr) break;
    }
    // A table is held only where the walk stopped on an answer, or when it made no
    // request at all: then the table from the first request counts as the first
    // entry's version.
    version = (found != nullptr && stop < kFallbackCount) ? kFallbackVersions[stop] : 0;
  }

  *obtainedVersion = version;
  *hft = found;
  return version != 0;
}

ASBool HOSTCALL PISetupSDK(ASUns32 handshakeVersion, void* sdkData) {
  if (handshakeVersion != HANDSHAKE_V0200 || sdkData == nullptr) return false;
  auto* data = static_cast<PISDKData_V0200*>(sdkData);
  if (data->handshakeVersion != HANDSHAKE_V0200) return false;

  gExtensionID = data->extensionID;
  gCoreHFT = data->coreHFT;

  // RequestHFT needs AcroSupport to ask a table's version, so it comes first.
  gAcroSupportHFT = ASExtensionMgrGetHFT(ASAtomFromString("AcroSupport"), 0x00060000u);
  if (gAcroSupportHFT != nullptr) gAcroSupportVersion = HFTGetVersion(gAcroSupportHFT);
  if (!RequestHFT("AcroSupport", kRequiredAcroSupport, &gAcroSupportVersion, &gAcroSupportHFT)) {
    return false;
  }

  for (const ImportEntry& entry : kImports) {
    if (!RequestHFT(entry.name, entry.requestedVersion, entry.obtainedVersion, entry.hft) &&
        !entry.optional) {
      return false;
    }
  }

  data->handshakeCallback = ASCallbackCreate(gExtensionID, ProcedureAddress(&PIHandshake));
  return true;
}

ASBool HOSTCALL PIHandshake(ASUns32 handshakeVersion, void* handshakeData) {
  if (handshakeVersion != HANDSHAKE_V0200 || handshakeData == nullptr) return false;
  auto* data = static_cast<PIHandshakeData_V0200*>(handshakeData);
  data->extensionName = GetExtensionName();
  data->exportHFTsCallback = ASCallbackCreate(gExtensionID, ProcedureAddress(&PluginExportHFTs));
  data->importReplaceAndRegisterCallback =
      ASCallbackCreate(gExtensionID, ProcedureAddress(&PluginImportReplaceAndRegister));
  data->initCallback = ASCallbackCreate(gExtensionID, ProcedureAddress(&PluginInit));
  data->unloadCallback = ASCallbackCreate(gExtensionID, ProcedureAddress(&PluginUnload));
  return true;
}

ASBool HOSTCALL PluginExportHFTs(void) { return true; }

ASBool HOSTCALL PluginImportReplaceAndRegister(void) { return true; }

// Everything the plug-in made belongs to the host, so there is nothing to release.
ASBool HOSTCALL PluginUnload(void) { return true; }

extern "C" PIEXPORT ASBool PIENTRY PlugInMain(ASUns32 appHandshakeVersion,
                                              ASUns32* handshakeVersion,
                                              PISetupSDKProcType* setupProc, void* platformData) {
  if (handshakeVersion == nullptr || setupProc == nullptr) return false;
  const auto* windows = static_cast<const PIWindowsData_V0200*>(platformData);
  if (windows != nullptr) gModuleInstance = windows->moduleInstance;
  *handshakeVersion =
      appHandshakeVersion >= HANDSHAKE_V0200 ? HANDSHAKE_V0200 : appHandshakeVersion;
  *setupProc = &PISetupSDK;
  return true;
}
