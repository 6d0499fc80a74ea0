// The maker's GUI utility library (QorGUI80): dialogs its products share.
#pragma once

#include "mfc.h"

#if defined(_WIN32) && defined(QORGUI_BUILD)
#define QORGUI_API __declspec(dllexport)
#elif defined(_WIN32)
#define QORGUI_API __declspec(dllimport)
#else
#define QORGUI_API __attribute__((visibility("default")))
#endif

class QORGUI_API QorGUIUtils {
 public:
  // Shows the About box of a product with the given title, owned by *owner
  // (a null pointer: the desktop's default owner).
  static void About(const CString& title, HWND* owner);
};
