// The plug-in's entry, setup and handshake with the host.
#pragma once

#include "HostABI.h"

// Hands the host the setup procedure (PlugInMain, declared in HostABI.h, calls it).
ASBool HOSTCALL PISetupSDK(ASUns32 handshakeVersion, void* sdkData);
// Names the plug-in and registers its four life-cycle procedures.
ASBool HOSTCALL PIHandshake(ASUns32 handshakeVersion, void* handshakeData);

ASBool HOSTCALL PluginExportHFTs(void);
ASBool HOSTCALL PluginImportReplaceAndRegister(void);
ASBool HOSTCALL PluginInit(void);  // Commands.cpp
ASBool HOSTCALL PluginUnload(void);

// The atom of the plug-in's name, "AcroSDK:Traxel".
ASAtom GetExtensionName(void);

// Obtains one host table at a requested version, falling back to older versions
// when the host cannot tell a table's version. Writes the version obtained (0: none)
// and the table (or null) on every call; true when a version was obtained.
ASBool RequestHFT(const char* table, ASVersion requestedVersion, ASVersion* obtainedVersion,
                  HFT* hft);
