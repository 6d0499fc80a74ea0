// The Export command.
#include "ExportCommand.h"

#include "AnnotationScan.h"
#include "HostInterface.h"
#include "LastError.h"
#include "MeshList.h"
#include "Vem3DS.h"
#include "filedialog.h"
#include "mfc.h"

int ExportTo3DS() {
  // The menu item is enabled with no document open; there is nothing to ask a
  // file name for then.
  if (!AVAppGetActiveDoc()) {
    AVAlertNote("There is no open document to export");
    return 0;
  }
  CFileDialog dialog(FALSE, "3ds", "Export.3ds", OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT,
                     "3D Studio 3DS Files (*.3ds)|*.3ds||", nullptr);
  if (dialog.DoModal() == IDCANCEL) return 0;
  const CString path = dialog.GetPathName();

  MeshList meshes;
  AVDoc avDoc = AVAppGetActiveDoc();
  if (!avDoc) {
    AVAlertNote("There is no open document to export");
    return 0;
  }
  if (!CollectMeshes(avDoc, meshes)) {
    AVAlertNote(GetLastErrorMessage().c_str());
    return 0;
  }
  if (!Vem3DS::MeshTo3DS(meshes, path)) {
    const CString error = Vem3DS::GetError();
    AVAlertNote(error);
    return 0;
  }
  return 1;
}
