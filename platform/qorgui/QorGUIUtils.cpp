// The About box of a desktop without windows: the box's text on standard output.
#include "QorGUIUtils.h"

#include <cstdio>

void QorGUIUtils::About(const CString& title, HWND*) {
  std::printf("%s\n", title.GetString());
  std::printf("Exports the 3D models of PDF documents to 3D Studio (.3ds) files.\n");
  std::fflush(stdout);
}
