// A host for tests: it serves the host function tables through the real ABI,
// records every request and every call the plug-in makes, and can be set up to
// withhold tables, serve them only at some versions, or refuse to make menus.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "HostABI.h"

struct _t_AVMenuItem;

struct _t_AVMenu {
  std::string title;
  std::string name;
  ASExtension owner = nullptr;
  bool fromHost = false;
  int acquired = 0;  // acquisitions by AVMenuNew / AVMenubarAcquireMenuByName
  int released = 0;
  std::vector<std::pair<_t_AVMenuItem*, AVMenuIndex>> items;  // in the order added
  bool onMenubar = false;
  AVMenuIndex menubarIndex = 0;
};

struct _t_AVMenuItem {
  std::string title;
  std::string name;
  AVMenu submenu = nullptr;
  ASBool longMenusOnly = 0;
  char shortcut = 0;
  AVFlagBits16 flags = 0;
  AVIcon icon = nullptr;
  ASExtension owner = nullptr;
  AVExecuteProc execute = nullptr;
  void* executeData = nullptr;
  int executeSet = 0;
  AVComputeEnabledProc computeEnabled = nullptr;
  void* computeEnabledData = nullptr;
  int computeEnabledSet = 0;
};

struct _t_AVToolButton {
  ASAtom name = ASAtomNull;
  AVIcon icon = nullptr;
  ASBool longOnly = 0;
  ASBool isSeparator = 0;
  AVExecuteProc execute = nullptr;
  void* executeData = nullptr;
  int executeSet = 0;
  AVComputeEnabledProc computeEnabled = nullptr;
  void* computeEnabledData = nullptr;
  int computeEnabledSet = 0;
  std::string helpText;
  bool added = false;
  ASBool before = 0;
  AVToolButton other = nullptr;
};

struct _t_AVDoc {};
struct _t_AVMenubar {};
struct _t_AVToolBar {};

class FakeHost {
 public:
  // How the host serves one table.
  struct TableConfig {
    bool present = true;
    // Served at every requested version up to this one...
    ASVersion servesUpTo = 0;
    // ...or, when not empty, only at exactly these versions.
    std::set<ASVersion> servesOnlyAt;
    // What HFTGetVersion reports for the table.
    ASVersion reported = 0;
  };

  struct Request {
    std::string table;
    ASVersion version;
    bool operator==(const Request& o) const { return table == o.table && version == o.version; }
  };

  // Every table as the version-9 host serves it.
  FakeHost();
  ~FakeHost();
  FakeHost(const FakeHost&) = delete;
  FakeHost& operator=(const FakeHost&) = delete;

  // The one host the procedures in the tables report to.
  static FakeHost& Current();

  TableConfig& Table(const std::string& name) { return tables_[name]; }
  // A table that the host does not have at all.
  void Withhold(const std::string& name) { tables_[name].present = false; }

  // The table handed to the plug-in in the setup record, which differs from the
  // Core table handed out by request.
  HFT SetupCoreTable() { return setupCore_.data(); }
  // The table the host hands out for a name, whatever the version.
  HFT TableHandle(const std::string& name);
  ASExtension ExtensionID() const { return reinterpret_cast<ASExtension>(0x5EED); }

  // The host's own atoms.
  ASAtom Atom(const std::string& text);
  std::string AtomText(ASAtom atom) const;

  // Recorded traffic.
  std::vector<Request> requests;
  std::vector<std::string> alerts;
  std::vector<void*> callbacksCreated;
  std::vector<ASExtension> callbackOwners;
  int setupCoreCalls = 0;      // calls made through the setup record's Core table
  int setupCoreCallbacks = 0;  // callbacks made through it
  int trapCalls = 0;        // calls at selectors the host does not serve

  // Application.
  AVTVersionNumPart versionMajor = 9;
  AVTVersionNumPart versionMinor = 0;
  // The document view the host reports as active. The tests cancel every save
  // dialog, so no export ever reads it.
  _t_AVDoc document;
  AVDoc activeDoc = &document;
  bool failMenuNew = false;
  std::set<std::string> failMenuItemNew;  // names of items AVMenuItemNew refuses

  // The user interface as the plug-in built it.
  _t_AVMenubar menubar;
  _t_AVToolBar toolbar;
  std::vector<std::unique_ptr<_t_AVMenu>> menus;
  std::vector<std::unique_ptr<_t_AVMenuItem>> menuItems;
  std::vector<std::unique_ptr<_t_AVToolButton>> buttons;
  std::vector<AVToolButton> toolbarOrder;
  AVMenu FindMenu(const std::string& name) const;
  AVMenuItem FindMenuItem(const std::string& name) const;
  AVToolButton FindButton(const std::string& name);
  // Removes a host menu or the "endToolsGroup" button before the plug-in runs.
  void RemoveHostMenu(const std::string& name);
  void RemoveEndToolsGroup();

  // The table serving a name at a version, or null.
  HFT ServeTable(ASAtom name, ASVersion version);
  ASVersion ReportVersion(HFT table) const;

 private:
  void BuildTables();

  std::map<std::string, TableConfig> tables_;
  std::map<std::string, std::vector<void*>> tableEntries_;
  std::vector<void*> setupCore_;
  std::map<std::string, ASAtom> atoms_;
  std::vector<std::string> atomTexts_;
};
