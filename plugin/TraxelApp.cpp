#include "TraxelApp.h"

#if defined(_WIN32)
BEGIN_MESSAGE_MAP(CTraxelApp, CWinApp)
END_MESSAGE_MAP()
#endif

CTraxelApp::CTraxelApp() {}

// The one application object, constructed when the module is loaded.
CTraxelApp theApp;
