// The host function table handles and the extension identifier: null until the
// setup procedure obtains them.
#include "HostInterface.h"

// Each handle pairs with the version variable of the same name below, and both start out meaning
// "not obtained". Every wrapper in the header reads its handle at the moment of the call, so
// filling these once is enough.
HFT gCoreHFT = nullptr;
HFT gAcroSupportHFT = nullptr;
HFT gCosHFT = nullptr;
HFT gPDModelHFT = nullptr;
HFT gPDFEditWriteHFT = nullptr;
HFT gPDFEditReadHFT = nullptr;
HFT gPDSysFontHFT = nullptr;
HFT gPagePDEContentHFT = nullptr;
HFT gAcroViewHFT = nullptr;
HFT gPDSWriteHFT = nullptr;
HFT gPDSReadHFT = nullptr;
HFT gWinHFT = nullptr;
HFT gASExtraHFT = nullptr;

ASVersion gCoreVersion = 0;
ASVersion gAcroSupportVersion = 0;
ASVersion gCosVersion = 0;
ASVersion gPDModelVersion = 0;
ASVersion gPDFEditWriteVersion = 0;
ASVersion gPDFEditReadVersion = 0;
ASVersion gPDSysFontVersion = 0;
ASVersion gPagePDEContentVersion = 0;
ASVersion gAcroViewVersion = 0;
ASVersion gPDSWriteVersion = 0;
ASVersion gPDSReadVersion = 0;
ASVersion gWinVersion = 0;
ASVersion gASExtraVersion = 0;

ExtensionID gExtensionID = nullptr;

// Untyped here, so a user casts it to HINSTANCE, as PluginInit does.
void* gModuleInstance = nullptr;
