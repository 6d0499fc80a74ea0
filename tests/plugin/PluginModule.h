// Loads the plug-in module and plays the host's part of the start-up through the
// module's one export, exactly in the host's order.
#pragma once

#include <string>

#include "FakeHost.h"
#include "HostABI.h"

class PluginModule {
 public:
  // Loads the module file; Ok() tells whether it loaded and exports PlugInMain.
  explicit PluginModule(const std::string& path);
  // Unloads the module, so the next one starts with fresh state.
  ~PluginModule();
  PluginModule(const PluginModule&) = delete;
  PluginModule& operator=(const PluginModule&) = delete;

  bool Ok() const { return entry_ != nullptr; }
  const std::string& Error() const { return error_; }
  void* Handle() const { return handle_; }

  // PlugInMain with the module's own handle in the windows data record.
  ASBool Main(ASUns32 offered, ASUns32* answer, PISetupSDKProcType* setup);
  // PlugInMain, then the setup procedure with a record for this host.
  bool Setup(FakeHost& host);
  // Setup, then the handshake and the three start-up callbacks in the host's order.
  // True when every step succeeded.
  bool Start(FakeHost& host);

  PISDKData_V0200 sdkData{};
  PIHandshakeData_V0200 handshakeData{};
  PIWindowsData_V0200 windowsData{};

 private:
  void* handle_ = nullptr;
  PlugInMainProcType entry_ = nullptr;
  std::string error_;
};

// The path of the plug-in module the build made.
std::string PluginModulePath();
// Whether the file at this path is loaded in the process.
bool IsModuleLoaded(const std::string& path);
// A fresh empty folder under the system's temporary folder.
std::string MakeTempFolder();
void RemoveTree(const std::string& path);
bool CopyFile(const std::string& from, const std::string& to);
bool WriteTextFile(const std::string& path, const std::string& text, bool executable = false);

// A stand-in for the desktop's opener: a script at this path that writes the file
// it is asked to open into <path>.out. Installed as the opener (TRAXEL_OPENER).
bool InstallRecordingOpener(const std::string& path);
// What that opener was asked to open, waiting up to ten seconds for it to have
// run; empty when it was not run.
std::string RecordedOpen(const std::string& opener);
