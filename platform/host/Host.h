// The substitute viewer host: host function tables, the application's menubar
// and toolbar, documents read through QPDF, and the loader of plug-in modules.
//
// The table entries are plain C procedures without a context argument, so the
// host is one process-wide instance; tests reset it between cases.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "HostABI.h"

namespace traxel_host {

// ---------------------------------------------------------------------------
// Host function tables

// How the host hands out one table. By default a table is served for every
// requested version up to `version`; with `onlyAt` set, only for exactly those
// requested versions. `version` is what HFTGetVersion reports.
struct TableOffer {
  std::string name;
  ASVersion version = 0;
  bool withheld = false;
  std::vector<ASVersion> onlyAt;
};

// One ASExtensionMgrGetHFT call, as the host saw it.
struct TableRequest {
  std::string name;
  ASVersion version;
  bool served;
};

// The thirteen tables with the version-9 host's versions.
std::vector<TableOffer> DefaultTableOffers();
// Restores the default offers and clears the request log.
void ResetTableOffers();
// Replaces the offer of the table of that name; false when there is no such table.
bool ConfigureTable(const TableOffer& offer);
// Parses "NAME=off", "NAME=upto:MAJOR.MINOR" or "NAME=at:V1,V2,..." (versions
// as MAJOR.MINOR, e.g. 4.5) into a table offer.
bool ParseTableOption(const std::string& text, TableOffer* offer, std::string* error);
// The table of that name regardless of the offer (null for an unknown name).
HFT TableHandle(const std::string& name);
std::vector<TableRequest> TableRequests();
void ClearTableRequests();

ASAtom Atom(const std::string& text);
std::string AtomText(ASAtom atom);

// ---------------------------------------------------------------------------
// Application

// Major and minor as AVAppGetVersion reports them (minor packs two bytes: x.5 is 0x0500).
void SetAppVersion(AVTVersionNumPart major, AVTVersionNumPart minor);
// Parses MAJOR.MINOR[.UPDATE] into the reported pair.
bool ParseAppVersion(const std::string& text, AVTVersionNumPart* major, AVTVersionNumPart* minor);

// Note alerts go to the sink (standard error when none is set) and are counted.
void SetAlertSink(std::function<void(const std::string&)> sink);
void ShowAlert(const std::string& text);
int AlertCount();
void ResetAlertCount();

void SetVerbose(bool verbose);
bool Verbose();
// Written to standard error in verbose mode only.
void VerboseNote(const std::string& text);

// ---------------------------------------------------------------------------
// Menubar and toolbar

struct MenuRecord;
struct MenuItemRecord;
struct ButtonRecord;

struct ExecuteBinding {
  AVExecuteProc execute = nullptr;
  void* executeData = nullptr;
  AVComputeEnabledProc computeEnabled = nullptr;
  void* computeEnabledData = nullptr;
};

struct MenuItemView {
  std::string title;
  std::string name;
  int index;  // position in its menu
  std::string menuName;
  std::string submenuName;  // empty when it has none
  bool longMenusOnly;
  char shortcut;
  AVFlagBits16 flags;
  AVIcon icon;
  std::string owner;  // the plug-in's name, empty for the host's own
  ExecuteBinding procs;
};

struct MenuView {
  std::string title;
  std::string name;
  int index;  // position in the menubar, -1 when not in it
  std::string owner;
  std::vector<MenuItemView> items;
};

struct ButtonView {
  std::string name;
  int index;
  AVIcon icon;
  bool longOnly;
  bool separator;
  std::string helpText;
  std::string owner;
  ExecuteBinding procs;
};

// Builds the host's own menubar (with the menus "UsingExtensions" and
// "AboutExtensions") and toolbar (with "endToolsGroup"); drops everything else.
void ResetUserInterface();
std::vector<MenuView> MenubarMenus();
// Any menu by name, also one that is only a submenu or not placed anywhere.
bool FindMenu(const std::string& name, MenuView* view);
bool FindMenuItem(const std::string& name, MenuItemView* view);
std::vector<ButtonView> ToolbarButtons();
// Everything a `ui` listing shows.
std::string DescribeUserInterface();

enum class ClickResult { kRan, kDisabled, kNoProcedure, kNotFound };
// As a click would: the compute-enabled procedure first, then the execute procedure.
ClickResult ClickMenuItem(const std::string& name);
ClickResult ClickToolButton(const std::string& name);

// ---------------------------------------------------------------------------
// Documents

// Opens a PDF and makes it the active document. Null with a message on failure.
AVDoc OpenDocument(const std::string& path, std::string* error);
void CloseAllDocuments();
// The warnings QPDF reported for the document so far (never printed unless verbose).
std::vector<std::string> DocumentWarnings(AVDoc doc);
// Pages acquired and not yet released.
int OutstandingPages(AVDoc doc);
// The 3D annotations of a document, by what their 3D stream holds: a PRC
// model, a U3D model, or anything else (a reference dictionary, nothing).
struct ThreeDAnnotations {
  int prc = 0, u3d = 0, other = 0;
  int rich_media = 0;  // RichMedia annotations that show a 3D model (not 3D annotations)
};
ThreeDAnnotations Count3DAnnotations(AVDoc doc);
// Largest decoded stream the host will deliver.
void SetStreamSizeLimit(uint64_t bytes);
// Largest document read into memory as a whole when opened (larger ones are
// read from their file as needed).
constexpr uint64_t kDefaultDocumentMemoryLimit = uint64_t(64) << 20;
void SetDocumentMemoryLimit(uint64_t bytes);

// ---------------------------------------------------------------------------
// Plug-ins

struct PluginReport {
  std::string path;
  bool loaded = false;
  std::string name;    // the name the plug-in gave in its handshake
  std::string reason;  // why it was not loaded
};

// Loads the modules in the published order: each module's entry, setup and
// handshake; then the export-tables, import-replace-register and init phases
// across all of them. A module that fails any step is not loaded.
std::vector<PluginReport> LoadPlugins(const std::vector<std::string>& paths);
// Calls every unload procedure and releases the modules.
void UnloadPlugins();
// The *.api files of a folder, sorted by name.
std::vector<std::string> PluginModulesIn(const std::string& folder);
std::string ExecutableFolder();

}  // namespace traxel_host
