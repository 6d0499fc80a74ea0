// Resource identifiers of the plug-in module.
#pragma once

#define IDB_TOOLBAR 102  // the toolbar button's bitmap
