// What the user sees of the plug-in: its menu, the toolbar button, the items in
// the host's menus, and the Export, Help and About commands behind them.
#pragma once

#include "HostABI.h"
#include "mfc.h"

// Execute procedures: the client data is always null and ignored.
void HOSTCALL RunExportCommand(void* clientData);
void HOSTCALL ShowHelpFile(void* clientData);
void HOSTCALL ShowAboutBox(void* clientData);
// The plug-in's commands can run at any time.
ASBool HOSTCALL AlwaysEnabled(void* clientData);

// 1 on the host the plug-in is made for (major version 9), 0 on any other.
int GetHostIndex(void);
// 1 when the host index is the required one; otherwise says which host the
// plug-in needs and returns 0.
int CheckHostVersion(int requiredHostIndex);
// "Traxel for <host name> version 1.0".
CString BuildProductTitle(void);
