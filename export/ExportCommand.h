// The Export command: from the active document to a 3D Studio file.
#pragma once

// Asks for the target file, collects the meshes of the active document and
// has the mesh writer write them. 1 when the file was written; 0 when the
// user cancelled or something failed, which an alert has then told the user.
int ExportTo3DS();
