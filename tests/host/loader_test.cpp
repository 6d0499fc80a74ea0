// Loading plug-in modules: the handshake, the order of the phases, modules that
// decline, and what a loaded module builds in the host's user interface. The
// probe modules report their steps as note alerts "<NAME>:<step>".
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "HostFixture.h"

using namespace traxel_host;

namespace {

// Drives the host's loading and unloading with two probe modules and with the real plug-in, and
// checks the reports, the order of the steps and the menus and buttons that result. A test chooses
// a probe's behaviour through environment variables before it loads the module, and the probe's
// steps come back through alerts_, which StepsOf filters by probe name. The last test works
// differently: it forks a child for each host configuration and rebuilds the outcome from text
// sent through a pipe.
const std::string kProbeA = PROBE_A_PATH;
const std::string kProbeB = PROBE_B_PATH;

class LoaderTest : public HostTest {
 protected:
  // Clears the settings at the start as well, since a variable inherited from the shell would
  // change what a probe does.
  void SetUp() override {
    HostTest::SetUp();
    ClearProbeSettings();
  }
  // The environment outlives a test case, so a setting left here would reach the next test in the
  // same process.
  void TearDown() override {
    HostTest::TearDown();
    ClearProbeSettings();
  }
  // The keys listed are the ones the probe reads. A setting added to the probe has to be added
  // here too, or it leaks from one test into another.
  static void ClearProbeSettings() {
    for (const char* name : {"A", "B"}) {
      for (const char* key : {"ANSWER", "SETUP", "HANDSHAKE", "INIT", "CALLBACKS", "ENABLED"}) {
        unsetenv((std::string("PROBE_") + name + "_" + key).c_str());
      }
    }
  }
  // The probe runs in this process and reads the variable with getenv. Set("A", "INIT", "fail")
  // gives PROBE_A_INIT=fail, and the final 1 replaces an earlier value.
  static void Set(const char* probe, const char* key, const char* value) {
    setenv((std::string("PROBE_") + probe + "_" + key).c_str(), value, 1);
  }
  // Keeps the alerts that begin with the probe's name and a colon and cuts that prefix off, so for
  // "A" the alert "A:init" becomes "init" and "B:init" is dropped.
  std::vector<std::string> StepsOf(const std::string& probe) const {
    std::vector<std::string> steps;
    for (const std::string& a : alerts_) {
      if (a.compare(0, probe.size() + 1, probe + ":") == 0) steps.push_back(a.substr(probe.size() + 1));
    }
    return steps;
  }
};

TEST_F(LoaderTest, LoadsOnlyModulesAnsweringTheHostsHandshakeVersion) {
  struct Case {
    const char* answer;  // null: the module answers as the stock entry does
    bool loaded;
  };
  // The answers are hexadecimal text, which the probe parses in base 16. One major version below
  // and one above the accepted 00020000 are both refused.
  const Case cases[] = {{nullptr, true}, {"00020000", true}, {"00010000", false},
                        {"00030000", false}, {"0", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer ? c.answer : "stock");
    UnloadPlugins();
    // Cleared after unloading, because unloading the previous case's module raises an "unload"
    // alert of its own.
    alerts_.clear();
    if (c.answer) {
      Set("A", "ANSWER", c.answer);
    } else {
      // Setting an empty value would not do: the probe tests whether the variable exists, so the
      // stock answer needs it removed.
      unsetenv("PROBE_A_ANSWER");
    }
    const std::vector<PluginReport> reports = LoadPlugins({kProbeA});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].loaded, c.loaded);
    // A reason is given exactly when the module was not loaded.
    EXPECT_EQ(reports[0].reason.empty(), c.loaded);
    if (c.loaded) {
      EXPECT_EQ(reports[0].name, "Probe:A");
      EXPECT_EQ(StepsOf("A"), (std::vector<std::string>{"setup", "instance-ok", "handshake",
                                                        "export", "import", "init"}));
    } else {
      EXPECT_TRUE(StepsOf("A").empty()) << "a refused module was taken further";
    }
  }
}

TEST_F(LoaderTest, ModuleThatDeclinesIsNotLoadedAndNeverInitialised) {
  struct Case {
    const char* key;
    const char* value;
    std::vector<std::string> steps;
    bool loaded;
  };
  // A failing INIT still gets "unload", since the module's callbacks were registered by then,
  // while a failure in SETUP or HANDSHAKE comes before that. With CALLBACKS=null the handshake
  // succeeds without callbacks, so the module counts as loaded but shows no later step.
  const Case cases[] = {
      {"SETUP", "fail", {"setup", "instance-ok"}, false},
      {"HANDSHAKE", "fail", {"setup", "instance-ok", "handshake"}, false},
      {"INIT", "fail", {"setup", "instance-ok", "handshake", "export", "import", "init", "unload"},
       false},
      {"CALLBACKS", "null", {"setup", "instance-ok", "handshake"}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    UnloadPlugins();
    ResetUserInterface();
    // Each case must run with its own setting alone; without this the SETUP failure would also
    // stop the cases after it.
    ClearProbeSettings();
    alerts_.clear();
    Set("A", c.key, c.value);
    const std::vector<PluginReport> reports = LoadPlugins({kProbeA});
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].loaded, c.loaded) << reports[0].reason;
    EXPECT_EQ(StepsOf("A"), c.steps);
    // Unloading later calls no unload procedure of a module that is not loaded.
    alerts_.clear();
    UnloadPlugins();
    // For INIT=fail the unload step already ran during loading, so a second one would show here.
    // The CALLBACKS=null module is loaded, yet it registered no unload callback to report
    // anything.
    EXPECT_TRUE(StepsOf("A").empty());
  }
}

TEST_F(LoaderTest, PhasesRunAcrossAllModulesAndUnloadInReverse) {
  // Probe A is listed twice but gets a single report, so three paths give two reports.
  const std::vector<PluginReport> reports = LoadPlugins({kProbeA, kProbeB, kProbeA});
  ASSERT_EQ(reports.size(), 2u) << "the same module was loaded twice";
  std::vector<std::string> lifecycle;
  // Setup and handshake steps are left out on purpose: the order checked here is that of the three
  // later phases.
  for (const std::string& a : alerts_) {
    if (a.find(":export") != std::string::npos || a.find(":import") != std::string::npos ||
        a.find(":init") != std::string::npos) {
      lifecycle.push_back(a);
    }
  }
  // Each phase finishes for both modules before the next begins. Taking the modules one at a time
  // would give A:export, A:import, A:init before B:export.
  EXPECT_EQ(lifecycle, (std::vector<std::string>{"A:export", "B:export", "A:import", "B:import",
                                                  "A:init", "B:init"}));
  alerts_.clear();
  UnloadPlugins();
  EXPECT_EQ(alerts_, (std::vector<std::string>{"B:unload", "A:unload"}));
}

TEST_F(LoaderTest, FailingInitLeavesOtherModulesLoaded) {
  Set("A", "INIT", "fail");
  const std::vector<PluginReport> reports = LoadPlugins({kProbeA, kProbeB});
  ASSERT_EQ(reports.size(), 2u);
  // Reports follow the order of the paths passed in, so index 0 is probe A.
  EXPECT_FALSE(reports[0].loaded);
  EXPECT_TRUE(reports[1].loaded);
  // "init" as the last step also shows that A's failure did not cause B to be unloaded.
  EXPECT_EQ(StepsOf("B").back(), "init");
}

TEST_F(LoaderTest, MissingModuleAndModuleWithoutEntryAreReported) {
  const std::vector<PluginReport> reports =
      LoadPlugins({"/nonexistent/None.api", std::string(NO_ENTRY_MODULE)});
  ASSERT_EQ(reports.size(), 2u);
  for (const PluginReport& r : reports) {
    EXPECT_FALSE(r.loaded) << r.path;
    EXPECT_FALSE(r.reason.empty()) << r.path;
  }
  // The reason has to name the entry point that was looked up, which tells this failure from a
  // file that cannot be opened.
  EXPECT_NE(reports[1].reason.find("PlugInMain"), std::string::npos) << reports[1].reason;
}

TEST_F(LoaderTest, ModuleElementsAreOwnedPlacedAndClickable) {
  ASSERT_TRUE(LoadPlugins({kProbeA})[0].loaded);
  MenuItemView item;
  ASSERT_TRUE(FindMenuItem("Probe:A", &item));
  EXPECT_EQ(item.menuName, "UsingExtensions");
  EXPECT_EQ(item.owner, "Probe:A");
  MenuView using_;
  ASSERT_TRUE(FindMenu("UsingExtensions", &using_));
  EXPECT_EQ(item.index, static_cast<int>(using_.items.size()) - 1) << "not appended";

  const std::vector<ButtonView> buttons = ToolbarButtons();
  // Minus one means not found. The assertion on probe below stops the test before it serves as an
  // index, and a missing endToolsGroup fails the comparison, as probe + 1 is at least 1.
  int probe = -1, end = -1;
  for (const ButtonView& b : buttons) {
    if (b.name == "Probe:A") probe = b.index;
    if (b.name == "endToolsGroup") end = b.index;
  }
  ASSERT_GE(probe, 0);
  EXPECT_EQ(probe + 1, end) << "not placed right before endToolsGroup";
  EXPECT_EQ(buttons[static_cast<std::size_t>(probe)].helpText, "Probe button");
  EXPECT_EQ(buttons[static_cast<std::size_t>(probe)].owner, "Probe:A");

  alerts_.clear();
  EXPECT_EQ(ClickMenuItem("Probe:A"), ClickResult::kRan);
  EXPECT_EQ(alerts_, (std::vector<std::string>{"A:enabled?", "A:clicked"}));
  alerts_.clear();
  // The probe reads this setting at each click, so it takes effect although the module is already
  // loaded.
  Set("A", "ENABLED", "no");
  EXPECT_EQ(ClickMenuItem("Probe:A"), ClickResult::kDisabled);
  EXPECT_EQ(alerts_, (std::vector<std::string>{"A:enabled?"}));
  alerts_.clear();
  // ENABLED is still "no" here, but the probe gives its button no enabling procedure, so the click
  // runs and no "enabled?" alert appears.
  EXPECT_EQ(ClickToolButton("Probe:A"), ClickResult::kRan);
  EXPECT_EQ(alerts_, (std::vector<std::string>{"A:clicked"}));
  EXPECT_EQ(ClickMenuItem("No:Such"), ClickResult::kNotFound);
  // The button exists but has nothing to run, which is a different result from the unknown name
  // above.
  EXPECT_EQ(ClickToolButton("endToolsGroup"), ClickResult::kNoProcedure);

  const std::string listing = DescribeUserInterface();
  EXPECT_NE(listing.find("Probe:A  \"Probe\"  (plug-in Probe:A)"), std::string::npos) << listing;
}


// A module's globals live as long as the process (C++ modules are rarely
// unloadable), so each host configuration gets a fresh process: the child loads
// the plug-in and sends back whether it loaded and every table request.
struct WalkOutcome {
  // These defaults are also what LoadInChild returns when the pipe or the child fails, so an empty
  // request list marks a run that reported nothing.
  bool loaded = false;
  bool exportItem = false;
  std::vector<TableRequest> requests;
};

// The child's message is two digits, for loaded and for the export item, then a space and
// name@version with + or - for each request. "11 AcroSupport@393216+" means loaded, item present,
// and AcroSupport served at 0x00060000.
WalkOutcome LoadInChild(const std::string& module, const std::vector<const char*>& options) {
  int fds[2];
  WalkOutcome outcome;
  if (pipe(fds) != 0) return outcome;
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    ResetTableOffers();
    for (const char* option : options) {
      TableOffer offer;
      std::string error;
      // _exit skips the exit handlers and stdio buffers copied from the parent. The status 3 makes
      // the parent return the default outcome.
      if (!ParseTableOption(option, &offer, &error) || !ConfigureTable(offer)) _exit(3);
    }
    SetAlertSink([](const std::string&) {});
    const std::vector<PluginReport> reports = LoadPlugins({module});
    std::string text = reports.size() == 1 && reports[0].loaded ? "1" : "0";
    text += FindMenuItem("ADBE:Traxel_Export", nullptr) ? "1" : "0";
    for (const TableRequest& r : TableRequests()) {
      text += " " + r.name + "@" + std::to_string(r.version) + (r.served ? "+" : "-");
    }
    const ssize_t ignored = write(fds[1], text.data(), text.size());
    (void)ignored;
    close(fds[1]);
    _exit(0);
  }
  // The parent's copy of the write end must be closed first, or read would never see the end of
  // the data and the loop would hang.
  close(fds[1]);
  std::string text;
  char buffer[4096];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof(buffer))) > 0) text.append(buffer, static_cast<std::size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after the pipe is drained; a child blocked on a full pipe would otherwise never
  // exit.
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || text.size() < 2) return outcome;
  outcome.loaded = text[0] == '1';
  outcome.exportItem = text[1] == '1';
  // Position 2 is the space before the first request, or the end of the text if there were none.
  std::size_t at = 2;
  while (at < text.size()) {
    const std::size_t start = at + 1;
    at = text.find(' ', start);
    if (at == std::string::npos) at = text.size();
    const std::string item = text.substr(start, at - start);
    const std::size_t sign = item.find('@');
    // The version lies between the @ and the final sign, hence the minus 2. In "Core@327680+", 12
    // characters with the @ at 4, that leaves 6 digits.
    TableRequest r{item.substr(0, sign),
                   static_cast<ASVersion>(std::stoul(item.substr(sign + 1, item.size() - sign - 2))),
                   item.back() == '+'};
    outcome.requests.push_back(r);
  }
  return outcome;
}

// The real plug-in against hosts that serve tables only at some versions: which
// tables it asks for, in which order, and whether it loads.
struct WalkCase {
  const char* name;
  std::vector<const char*> options;
  bool loaded;
  const char* table;                    // whose requests are checked
  std::vector<ASVersion> requests;      // that table's requests, in order
  std::vector<const char*> neverAsked;  // tables not requested at all
};

TEST_F(LoaderTest, PluginFallbackWalkAgainstConfiguredHosts) {
  const std::string traxel = std::string(TRAXEL_PLUGIN_DIR) + "/Traxel.api";
  if (access(traxel.c_str(), R_OK) != 0) GTEST_SKIP() << traxel << " is not built";
  // Versions hold the major number in the high word and the minor in the low one. With PDSysFont
  // only at 5.0, the requests for 4.0 and 5.1 fail and the walk ends at 5.0; with it off, the walk
  // goes on to 4.5 and 4.0 before giving up.
  const std::vector<WalkCase> cases = {
      {"version-9 host", {}, true, "AcroSupport", {0x00060000, 0x00080000}, {}},
      {"no AcroSupport at 6.0", {"AcroSupport=off"}, false, "AcroSupport", {0x00060000},
       {"Core", "Cos"}},
      {"AcroSupport 7.0", {"AcroSupport=upto:7.0"}, false, "AcroSupport", {0x00060000, 0x00080000},
       {"Core"}},
      {"PDSysFont only at 5.0", {"PDSysFont=at:5.0"}, true, "PDSysFont",
       {0x00040000, 0x00050001, 0x00050000}, {}},
      {"no PDSysFont", {"PDSysFont=off"}, false, "PDSysFont",
       {0x00040000, 0x00050001, 0x00050000, 0x00040005, 0x00040000}, {"PagePDEContent"}},
      {"Core only at 5.1", {"Core=at:5.1"}, true, "Core", {0x00050000, 0x00050001}, {}},
      {"no PDSRead", {"PDSRead=off"}, false, "PDSRead", {0x00060000}, {"Win", "ASExtra"}},
  };
  for (const WalkCase& c : cases) {
    SCOPED_TRACE(c.name);
    const WalkOutcome outcome = LoadInChild(traxel, c.options);
    ASSERT_FALSE(outcome.requests.empty()) << "the child reported nothing";
    EXPECT_EQ(outcome.loaded, c.loaded);
    EXPECT_EQ(outcome.exportItem, c.loaded);
    std::vector<ASVersion> asked;
    for (const TableRequest& r : outcome.requests) {
      // Requests for other tables are skipped, so a case fixes the order for one table only.
      if (r.name == c.table) asked.push_back(r.version);
      for (const char* never : c.neverAsked) EXPECT_NE(r.name, never);
    }
    EXPECT_EQ(asked, c.requests);
  }
}

}  // namespace
