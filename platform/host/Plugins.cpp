// Loading plug-in modules in the order the viewer publishes: each module's entry,
// setup and handshake procedures; then, across all modules, the export-tables,
// import-replace-register and init phases. Unload procedures run at exit.
#include <dirent.h>
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "HostInternal.h"

namespace traxel_host {
namespace {

struct LoaderState {
  std::vector<std::unique_ptr<_t_ASExtension>> extensions;  // every module tried and kept mapped
};

LoaderState& Loader() {
  static LoaderState state;
  return state;
}

// Stands for the viewer's main window in the record handed to the entry.
char g_mainWindow;

template <typename T>
T ProcFromCallback(ASCallback callback) {
  return reinterpret_cast<T>(callback);
}

// Runs one life-cycle procedure of a plug-in; a null one has nothing to do.
bool RunPhase(ASExtension ext, ASCallback callback) {
  if (callback == nullptr) return true;
  SetCurrentExtension(ext);
  const ASBool ok = ProcFromCallback<PILifecycleProcType>(callback)();
  SetCurrentExtension(nullptr);
  return ok != 0;
}

void Unload(ASExtension ext) {
  if (!ext->loaded) return;
  ext->loaded = false;
  RunPhase(ext, ext->handshake.unloadCallback);
}

std::string Hex(ASUns32 v) {
  char text[16];
  std::snprintf(text, sizeof(text), "0x%08X", static_cast<unsigned>(v));
  return text;
}

// Entry, setup and handshake of one module; the reason on failure.
std::string Handshake(ASExtension ext) {
  std::string path = ext->path;
  if (path.find('/') == std::string::npos) path = "./" + path;  // dlopen searches bare names
  ext->module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (ext->module == nullptr) {
    const char* why = dlerror();
    return std::string("cannot load the module: ") + (why ? why : "unknown error");
  }
  void* symbol = dlsym(ext->module, PI_ENTRY_NAME);
  if (symbol == nullptr) return "the module has no " PI_ENTRY_NAME;
  PlugInMainProcType entry = reinterpret_cast<PlugInMainProcType>(symbol);

  ext->windowsData.mainWindow = &g_mainWindow;
  ext->windowsData.moduleInstance = ext->module;
  ASUns32 answered = 0;
  PISetupSDKProcType setup = nullptr;
  if (!entry(HANDSHAKE_V0200, &answered, &setup, &ext->windowsData)) {
    return PI_ENTRY_NAME " returned false";
  }
  if (answered != HANDSHAKE_V0200) {
    return "the module answered handshake version " + Hex(answered) + ", this host speaks " +
           Hex(HANDSHAKE_V0200);
  }
  if (setup == nullptr) return "the module gave no setup procedure";

  PISDKData_V0200 sdk{};
  sdk.handshakeVersion = HANDSHAKE_V0200;
  sdk.extensionID = ext;
  sdk.coreHFT = TableHandle(HFT_NAME_CORE);
  sdk.handshakeCallback = nullptr;
  SetCurrentExtension(ext);
  const ASBool setupOk = setup(HANDSHAKE_V0200, &sdk);
  SetCurrentExtension(nullptr);
  if (!setupOk) return "its setup procedure failed";
  if (sdk.handshakeCallback == nullptr) return "its setup procedure gave no handshake procedure";

  PIHandshakeData_V0200& hs = ext->handshake;
  hs = PIHandshakeData_V0200{};
  hs.handshakeVersion = HANDSHAKE_V0200;
  hs.appName = Atom("Acrobat");
  hs.extensionName = ASAtomNull;
  SetCurrentExtension(ext);
  const ASBool handshakeOk =
      ProcFromCallback<PIHandshakeProcType>(sdk.handshakeCallback)(HANDSHAKE_V0200, &hs);
  SetCurrentExtension(nullptr);
  if (!handshakeOk) return "its handshake procedure failed";
  ext->name = AtomText(hs.extensionName);
  if (ext->name.empty()) ext->name = path;
  return std::string();
}

std::string Canonical(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

}  // namespace

std::vector<PluginReport> LoadPlugins(const std::vector<std::string>& paths) {
  std::vector<PluginReport> reports;
  std::vector<ASExtension> ready;
  std::vector<std::string> seen;
  for (const std::string& path : paths) {
    const std::string canonical = Canonical(path);
    if (std::find(seen.begin(), seen.end(), canonical) != seen.end()) continue;
    seen.push_back(canonical);
    auto ext = std::make_unique<_t_ASExtension>();
    ext->path = path;
    const std::string reason = Handshake(ext.get());
    PluginReport report;
    report.path = path;
    report.reason = reason;
    if (reason.empty()) {
      ext->loaded = true;
      ready.push_back(ext.get());
    } else {
      VerboseNote("plug-in " + path + " not loaded: " + reason);
    }
    reports.push_back(report);
    Loader().extensions.push_back(std::move(ext));
  }

  // Each phase runs for every plug-in before the next phase begins; a plug-in
  // that fails one is unloaded and takes no part in the later ones. Its module
  // stays mapped, since procedures it registered may still be referenced.
  auto phase = [&](ASCallback PIHandshakeData_V0200::*which, const char* what) {
    for (ASExtension ext : ready) {
      if (!ext->loaded) continue;
      if (!RunPhase(ext, ext->handshake.*which)) {
        VerboseNote("plug-in " + ext->path + " not loaded: its " + what + " procedure failed");
        Unload(ext);
        for (PluginReport& r : reports) {
          if (r.path == ext->path) r.reason = std::string("its ") + what + " procedure failed";
        }
      }
    }
  };
  phase(&PIHandshakeData_V0200::exportHFTsCallback, "export-tables");
  phase(&PIHandshakeData_V0200::importReplaceAndRegisterCallback, "import-replace-register");
  phase(&PIHandshakeData_V0200::initCallback, "init");

  for (PluginReport& r : reports) {
    for (const auto& ext : Loader().extensions) {
      if (ext->path == r.path && ext->loaded) {
        r.loaded = true;
        r.name = ext->name;
        VerboseNote("plug-in " + ext->path + " loaded as " + ext->name);
      }
    }
  }
  return reports;
}

void UnloadPlugins() {
  auto& extensions = Loader().extensions;
  for (auto it = extensions.rbegin(); it != extensions.rend(); ++it) Unload(it->get());
  // The user interface may still point into the modules: drop it first.
  ResetUserInterface();
  for (auto it = extensions.rbegin(); it != extensions.rend(); ++it) {
    if ((*it)->module) dlclose((*it)->module);
  }
  extensions.clear();
}

std::vector<std::string> PluginModulesIn(const std::string& folder) {
  std::vector<std::string> modules;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return modules;
  while (struct dirent* entry = readdir(dir)) {
    const std::string name = entry->d_name;
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".api") == 0) {
      modules.push_back(folder + "/" + name);
    }
  }
  closedir(dir);
  std::sort(modules.begin(), modules.end());
  return modules;
}

std::string ExecutableFolder() {
  char buffer[PATH_MAX];
  const ssize_t n = readlink("/proc/self/exe", buffer, sizeof(buffer) - 1);
  if (n <= 0) return ".";
  buffer[n] = '\0';
  std::string path(buffer);
  const std::size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : path.substr(0, slash);
}

}  // namespace traxel_host
