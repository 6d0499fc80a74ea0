// traxel: the viewer host on the command line. It loads the plug-ins, opens a
// document when asked, and clicks menu items and toolbar buttons for the user.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "Host.h"
#include "Summary3DS.h"
#include "filedialog.h"

namespace {

using namespace traxel_host;

// The export command looks this name up and clicks it, so it must match the name the plug-in gives
// its menu item exactly.
const char kExportItem[] = "ADBE:Traxel_Export";

// The defaults and exit statuses described here are set in main, Usage and Finish; keep the text
// in step with them.
const char kUsage[] =
    "Usage: traxel [OPTIONS] COMMAND [ARGUMENTS]\n"
    "\n"
    "The viewer host for the Traxel plug-in. It loads every plug-in module (*.api)\n"
    "in the plug_ins folder beside the program, then runs one command.\n"
    "\n"
    "Commands:\n"
    "  ui                      list the menubar, every menu with its items (index,\n"
    "                          name, title) and the toolbar, as the plug-ins left them\n"
    "  run NAME [FILE.pdf]     open FILE.pdf as the active document if given, then\n"
    "                          click the menu item (or else the toolbar button) whose\n"
    "                          language-independent name is NAME\n"
    "  run --button NAME [FILE.pdf]\n"
    "                          the same, for the toolbar button of that name\n"
    "  about                   run the plug-ins' items in the \"About Plug-ins\" menu\n"
    "  help                    run the plug-ins' items in the \"Help for Plug-ins\" menu\n"
    "  export FILE.pdf [-o OUT.3ds] [--force]\n"
    "                          open FILE.pdf and run Traxel's Export, answering its\n"
    "                          save dialog with OUT.3ds (default: the dialog's own\n"
    "                          name, Export.3ds, in the current folder); an existing\n"
    "                          file is replaced only after a yes on the terminal or\n"
    "                          with --force; then report what the file holds\n"
    "\n"
    "Options:\n"
    "  --host-version MAJOR.MINOR[.UPDATE]\n"
    "                          the version the host reports (default 9.0)\n"
    "  --plugin PATH           load this plug-in module too (may be repeated)\n"
    "  --plugin-dir DIR        load the modules of DIR instead of plug_ins/\n"
    "  --table NAME=off|upto:VERSION|at:VERSION,...\n"
    "                          withhold a host function table, or serve it only up to\n"
    "                          or only at the given versions (e.g. AcroSupport=upto:7.0)\n"
    "  --verbose               say why a plug-in was not loaded, show PDF warnings\n"
    "  -h, --help              show this text\n"
    "\n"
    "Dialogs the plug-ins show are answered with their initial name. Note alerts\n"
    "are written to standard error.\n"
    "\n"
    "Exit status: 0 when no alert was shown, 1 when one was (or the command could\n"
    "not be carried out), 2 for a usage error.\n";

// Returns the exit status so that main can write return Usage(...). It unloads nothing, so it is
// meant for the checks made before LoadPlugins.
int Usage(const std::string& message) {
  std::fprintf(stderr, "traxel: %s\nTry \"traxel --help\".\n", message.c_str());
  return 2;
}

// Shared by main and the two dialog callbacks through their context pointer. main fills in path,
// force and document beforehand; the callbacks record answered, declined and chosen, from which
// main judges whether a file was written.
struct DialogAnswer {
  std::string path;  // empty: the dialog's initial name
  bool force = false;
  bool answered = false;
  bool declined = false;  // an existing file was not to be replaced
  // The full name as completed with the dialog's default extension, which may differ from path;
  // main looks for the written file under this name.
  std::string chosen;
  std::string document;  // the open document, if any
};

// Whether two names lead to one file (through links too).
bool SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  return !a.empty() && !b.empty() && stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0 &&
         sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Stands in for the user at a file dialog. Returning false cancels the dialog: this happens when
// neither the command line nor the dialog supplies a name, or when a save would land on the open
// document.
bool AnswerDialog(const DesktopFileDialogSettings& settings, std::string* path, void* context) {
  DialogAnswer* answer = static_cast<DialogAnswer*>(context);
  *path = answer->path.empty() ? settings.initialFileName : answer->path;
  answer->answered = !path->empty();
  answer->chosen = DesktopCompleteDialogPath(*path, settings.defaultExtension);
  // The viewer holds its open document: a file saved over it would take the
  // document's place, and the document would be lost.
  if (!settings.openDialog && SameFile(answer->chosen, answer->document)) {
    std::fprintf(stderr, "traxel: %s is the open document; it cannot be written over\n", answer->chosen.c_str());
    answer->declined = true;
    return false;
  }
  return answer->answered;
}

// Asks before a file is replaced; a refusal is recorded in declined as well as returned, because
// main cannot see the return value.
bool ConfirmOverwrite(const std::string& path, void* context) {
  DialogAnswer* answer = static_cast<DialogAnswer*>(context);
  if (answer->force) return true;
  // Without a terminal there is nobody to ask, and piped input must not be taken for an answer, so
  // the file is kept.
  if (!isatty(STDIN_FILENO)) {
    std::fprintf(stderr, "traxel: %s exists; not replaced (use --force to replace it)\n",
                 path.c_str());
    answer->declined = true;
    return false;
  }
  std::fprintf(stderr, "%s already exists.\nDo you want to replace it? [y/N] ", path.c_str());
  std::fflush(stderr);
  char line[64];
  // Only the first character counts: "yes" and "Y" agree, while an empty line, " y" or end of
  // input means no.
  const bool yes = std::fgets(line, sizeof(line), stdin) != nullptr && (line[0] == 'y' || line[0] == 'Y');
  if (!yes) answer->declined = true;
  return yes;
}

// The document, now the active one; null (with the alert shown) when it cannot be opened.
AVDoc OpenActive(const std::string& path) {
  std::string error;
  const AVDoc doc = OpenDocument(path, &error);
  if (doc == nullptr) ShowAlert(error);
  return doc;
}

// Clicks an element; false when nothing ran.
bool Click(const std::string& name, bool button) {
  ClickResult result = button ? ClickToolButton(name) : ClickMenuItem(name);
  // Only a name missing from the menus falls through to the toolbar. A menu item that is disabled
  // keeps that result, even if a button of the same name could run. With button set, the menus are
  // not searched at all.
  if (!button && result == ClickResult::kNotFound) result = ClickToolButton(name);
  switch (result) {
    case ClickResult::kRan:
      return true;
    case ClickResult::kDisabled:
      std::fprintf(stderr, "traxel: %s is disabled\n", name.c_str());
      return false;
    case ClickResult::kNoProcedure:
      std::fprintf(stderr, "traxel: %s does nothing when clicked\n", name.c_str());
      return false;
    case ClickResult::kNotFound:
      break;
  }
  std::fprintf(stderr, "traxel: no menu item or toolbar button is named %s (see \"traxel ui\")\n",
               name.c_str());
  return false;
}

// Runs the plug-ins' items of one of the host's plug-in menus.
bool RunPluginItems(const char* menuName, const char* what) {
  MenuView menu;
  bool ran = false;
  if (FindMenu(menuName, &menu)) {
    for (const MenuItemView& item : menu.items) {
      // Items without an owner name are passed over; the command is about plug-ins, not the host's
      // own entries.
      if (item.owner.empty()) continue;
      // Click stands on the left of the || so that it is called for each item; the other way
      // round, the loop would click nothing more after the first success.
      ran = Click(item.name, false) || ran;
    }
  }
  if (!ran) std::fprintf(stderr, "traxel: no plug-in has %s\n", what);
  return ran;
}

// True for anything stat can reach, folders included, and false when the path cannot be examined.
bool FileExists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// Why an export wrote no objects, as far as the document shows it.
void ExplainNoObjects(AVDoc doc) {
  const ThreeDAnnotations found = Count3DAnnotations(doc);
  const char* why = found.prc > 0   ? "the document's PRC models hold no meshes"
                    : found.u3d > 0 ? "the document's 3D models are in U3D form, which is not exported"
                    : found.rich_media > 0 ? "the document's 3D models are in RichMedia annotations (as LaTeX's "
                                             "media9 package writes them), which are not exported"
                    : found.other > 0 ? "the document's 3D annotations hold no PRC model"
                                      : "the document has no 3D annotations";
  std::fprintf(stderr, "traxel: %s\n", why);
}

// What a reader of the format finds in the written file.
bool Report3DS(const std::string& path, AVDoc doc) {
  Summary3DS summary;
  std::string why;
  if (!Summarize3DS(path, &summary, &why)) {
    std::fprintf(stderr, "traxel: %s cannot be read back as a 3D Studio file: %s\n", path.c_str(), why.c_str());
    return false;
  }
  // Joins a number and its noun: 1 gives "1 object", while 0 and 2 give "0 objects" and "2
  // objects".
  auto count = [](uint64_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
  };
  // The temporary strings behind c_str() last until the end of this full expression, so printf may
  // read them.
  std::printf("Wrote %s: %s, %s, %s\n", path.c_str(), count(summary.objects, "object", "objects").c_str(),
              count(summary.vertices, "vertex", "vertices").c_str(), count(summary.faces, "face", "faces").c_str());
  if (summary.objects == 0) ExplainNoObjects(doc);
  return true;
}

// The common way out once plug-ins are loaded; returning from main without it would skip unloading
// them and closing the documents. Success needs both ok and an alert count of 0, so one alert
// gives 1 even if the command itself worked.
int Finish(bool ok) {
  int status = (ok && AlertCount() == 0) ? 0 : 1;
  UnloadPlugins();
  CloseAllDocuments();
  // What was to be said must have been said (standard output may be a full disk).
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "traxel: cannot write to standard output: %s\n", std::strerror(errno));
    status = 1;
  }
  return status;
}

}  // namespace

// Runs in a fixed order: options, command, its arguments, dialog callbacks, plug-ins, then the
// command itself. Usage errors are found before plug-ins load and return 2 directly; from there on
// each path leaves through Finish.
int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::vector<std::string> extraPlugins;
  std::string pluginDir = ExecutableFolder() + "/plug_ins";
  std::size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "-h" || a == "--help") {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (a == "--verbose") {
      SetVerbose(true);
    } else if (a == "--host-version" || a == "--plugin" || a == "--plugin-dir" || a == "--table") {
      if (i + 1 >= args.size()) return Usage(a + " needs a value");
      // The next argument is taken as it is, even if it starts with a dash, and the loop then
      // continues after it.
      const std::string value = args[++i];
      if (a == "--host-version") {
        AVTVersionNumPart major = 0, minor = 0;
        if (!ParseAppVersion(value, &major, &minor)) {
          return Usage("--host-version expects MAJOR.MINOR, e.g. 9.0");
        }
        // Applied while parsing, so the version is already in place when LoadPlugins runs; the
        // same holds for ConfigureTable below.
        SetAppVersion(major, minor);
      } else if (a == "--plugin") {
        extraPlugins.push_back(value);
      } else if (a == "--plugin-dir") {
        pluginDir = value;
      } else {
        TableOffer offer;
        std::string error;
        if (!ParseTableOption(value, &offer, &error)) return Usage("--table: " + error);
        ConfigureTable(offer);
      }
    } else if (!a.empty() && a[0] == '-') {
      return Usage("unknown option " + a);
    } else {
      // The first argument that is not an option is the command, and global options after it are
      // not recognised: "traxel ui --verbose" ends with "ui takes no arguments".
      break;
    }
  }
  if (i >= args.size()) return Usage("no command given");
  const std::string command = args[i++];
  std::vector<std::string> rest(args.begin() + static_cast<long>(i), args.end());

  // Check the command line before any plug-in runs.
  std::string runName, pdf, out;
  bool button = false, force = false;
  if (command == "ui" || command == "about" || command == "help") {
    if (!rest.empty()) return Usage(command + " takes no arguments");
  } else if (command == "run") {
    std::size_t k = 0;
    // Recognised only directly after run. For "run --button Hand a.pdf", k goes to 1, the name is
    // Hand, the file is a.pdf and k ends at 3, so nothing is left over.
    if (k < rest.size() && rest[k] == "--button") {
      button = true;
      ++k;
    }
    if (k >= rest.size()) return Usage("run needs the name of a menu item or toolbar button");
    runName = rest[k++];
    if (k < rest.size()) {
      if (rest[k].empty()) return Usage("run needs a PDF file, not an empty name");
      pdf = rest[k++];
    }
    if (k < rest.size()) return Usage("run takes a name and at most one file");
  } else if (command == "export") {
    // Options and the file may come in any order: "-o b.3ds a.pdf --force" sets out, pdf and
    // force. A repeated -o replaces the earlier name, while a second PDF is an error.
    for (std::size_t k = 0; k < rest.size(); ++k) {
      if (rest[k] == "-o") {
        if (k + 1 >= rest.size() || rest[k + 1].empty()) return Usage("-o needs a file name");
        out = rest[++k];
      } else if (rest[k] == "--force") {
        force = true;
      } else if (!rest[k].empty() && rest[k][0] == '-') {
        return Usage("unknown export option " + rest[k]);
      } else if (rest[k].empty()) {
        return Usage("export needs a PDF file, not an empty name");
      } else if (pdf.empty()) {
        pdf = rest[k];
      } else {
        return Usage("export takes one PDF file");
      }
    }
    if (pdf.empty()) return Usage("export needs a PDF file");
  } else {
    return Usage("unknown command " + command);
  }

  DialogAnswer answer;
  answer.path = out;
  answer.force = force;
  answer.document = pdf;
  // Both callbacks keep a pointer to answer, which lives until main returns. They are installed
  // before the plug-ins load, so a dialog shown during loading is answered too.
  DesktopSetFileDialogAnswerer(&AnswerDialog, &answer);
  DesktopSetOverwriteConfirmer(&ConfirmOverwrite, &answer);

  std::vector<std::string> modules = PluginModulesIn(pluginDir);
  modules.insert(modules.end(), extraPlugins.begin(), extraPlugins.end());
  // A missing module is only noted here; it stays in the list for LoadPlugins and the command goes
  // on.
  for (const std::string& m : extraPlugins) {
    if (!FileExists(m)) std::fprintf(stderr, "traxel: plug-in %s does not exist\n", m.c_str());
  }
  const std::vector<PluginReport> plugins = LoadPlugins(modules);

  if (command == "ui") {
    std::fputs(DescribeUserInterface().c_str(), stdout);
    return Finish(true);
  }
  if (command == "about") return Finish(RunPluginItems("AboutExtensions", "an About item"));
  if (command == "help") return Finish(RunPluginItems("UsingExtensions", "a Help item"));
  if (command == "run") {
    // Without a file name the item is clicked with no document opened; with one, a failed open
    // ends the command before the click.
    if (!pdf.empty() && !OpenActive(pdf)) return Finish(false);
    return Finish(Click(runName, button));
  }

  // export
  if (!FindMenuItem(kExportItem, nullptr)) {
    // The plug-in may be there and still not load (a library it needs is missing, say).
    for (const PluginReport& r : plugins) {
      const std::size_t slash = r.path.find_last_of('/');
      // Compares the last path component: "plug_ins/Traxel.api" is cut after the slash, and a path
      // without a slash is used whole.
      if (!r.loaded && r.path.substr(slash == std::string::npos ? 0 : slash + 1) == "Traxel.api") {
        std::fprintf(stderr, "traxel: %s was not loaded: %s\n", r.path.c_str(), r.reason.c_str());
        return Finish(false);
      }
    }
    std::fprintf(stderr, "traxel: no plug-in offers %s; is Traxel.api in %s?\n", kExportItem,
                 pluginDir.c_str());
    return Finish(false);
  }
  const AVDoc document = OpenActive(pdf);
  if (document == nullptr) return Finish(false);
  // Both counts are taken just before the click, so an alert or dialog from loading is not blamed
  // on the export. Finish still looks at the total, so an earlier alert gives status 1 all the
  // same.
  const int alertsBefore = AlertCount();
  const int dialogsBefore = DesktopFileDialogCount();
  if (!Click(kExportItem, false)) return Finish(false);
  if (AlertCount() != alertsBefore) return Finish(false);
  if (DesktopFileDialogCount() == dialogsBefore) {
    std::fprintf(stderr, "traxel: the export showed no save dialog; nothing was written\n");
    return Finish(false);
  }
  // The existence test alone is not enough: after a refused overwrite the old file is still there
  // and would be reported as freshly written. declined rules that case out.
  if (!answer.answered || answer.declined || !FileExists(answer.chosen)) {
    std::fprintf(stderr, "traxel: export cancelled; nothing was written\n");
    return Finish(false);
  }
  // The report is evaluated before Finish starts, so the document is still open when
  // ExplainNoObjects counts its annotations.
  return Finish(Report3DS(answer.chosen, document));
}
