// Builds without the export pipeline still load and show their menus; Export says
// plainly that it cannot run.
#include "HostInterface.h"

int ExportTo3DS() {
  AVAlertNote("Export is not available in this build");
  return 0;
}
