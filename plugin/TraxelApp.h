// The module's application object.
#pragma once

#include "mfc.h"

// Does no work of its own: it only makes the module an application of the
// platform's framework. All plug-in behaviour starts in PlugInMain.
class CTraxelApp : public CWinApp {
 public:
  CTraxelApp();
#if defined(_WIN32)
  DECLARE_MESSAGE_MAP()
#endif
};
