// Finding the PRC models of a document and turning them into meshes.
//
// CollectMeshes drives one export's use of the 3D library around the scan;
// ScanPRCAnnotations visits every annotation of every page and reads each PRC
// 3D stream through a temporary file. All operations return 1 on success and
// 0 on failure, with the Last-error message set by the step that failed.
#pragma once

#include <string>

#include "HostInterface.h"
#include "MeshList.h"

// Loads and initialises the 3D library, scans the document of `avDoc` into
// `meshes`, then terminates and unloads the library whatever the scan gave.
int CollectMeshes(AVDoc avDoc, MeshList& meshes);

// Empties `meshes`, then appends the meshes of every PRC 3D stream of the
// document, in page order and annotation order. Runs only while the library
// is loaded and initialised.
int ScanPRCAnnotations(AVDoc avDoc, MeshList& meshes);

// The temporary PRC file of one scan: created exclusively under a name of its
// own the first time a stream needs it, rewritten through the same descriptor
// for every stream, and removed when the scan ends.
struct TempPRCFile {
  int fd = -1;
  std::string path;
};

// The folder for temporary files: the variable `temp` (its name matched
// without regard to case), else TMP, TMPDIR, else /tmp.
std::string TempFolder();

// Creates the file exclusively in `folder` as QorTemp-XXXXXX.prc. 1, or 0
// with the Last-error message set.
int CreateTempPRCFile(const std::string& folder, TempPRCFile& file);

// Closes the file and removes it, unless its name has since been taken by
// another file. 1, or 0 when the close reported a failed write, with the
// Last-error message set if `report`.
int RemoveTempPRCFile(TempPRCFile& file, bool report);

// Replaces the file's content with the decoded bytes of the 3D stream. 1 once
// all of them are in the file; 0 with the Last-error message set otherwise.
int WriteStreamToFile(CosObj stream, TempPRCFile& file);
