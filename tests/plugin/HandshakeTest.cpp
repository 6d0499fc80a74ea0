// The plug-in's entry, setup and handshake, played through the module's export
// by a host that serves its tables as configured.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "FakeHost.h"
#include "PluginModule.h"

namespace {

class HandshakeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = std::make_unique<PluginModule>(PluginModulePath());
    ASSERT_TRUE(module_->Ok()) << module_->Error();
  }
  void TearDown() override {
    module_.reset();
    // Every case needs a module with fresh state: it must really have gone.
    EXPECT_FALSE(IsModuleLoaded(PluginModulePath()));
  }

  std::vector<ASVersion> RequestsFor(const std::string& table) const {
    std::vector<ASVersion> versions;
    for (const auto& request : host_.requests) {
      if (request.table == table) versions.push_back(request.version);
    }
    return versions;
  }
  bool Requested(const std::string& table) const { return !RequestsFor(table).empty(); }

  FakeHost host_;
  std::unique_ptr<PluginModule> module_;
};

struct VersionCase {
  ASUns32 offered;
  ASUns32 answered;
};

TEST_F(HandshakeTest, AnswersTheOfferedVersionUpToItsOwn) {
  const VersionCase cases[] = {
      {0x00010000u, 0x00010000u}, {0x0001FFFFu, 0x0001FFFFu}, {0x00020000u, 0x00020000u},
      {0x00020001u, 0x00020000u}, {0x00030000u, 0x00020000u}, {0xFFFFFFFFu, 0x00020000u},
      {0u, 0u},
  };
  for (const VersionCase& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "offered 0x" << c.offered);
    ASUns32 answer = 0xDEADBEEFu;
    PISetupSDKProcType setup = nullptr;
    EXPECT_EQ(module_->Main(c.offered, &answer, &setup), 1);
    EXPECT_EQ(answer, c.answered);
    EXPECT_NE(setup, nullptr);  // handed over even when the versions disagree
  }
}

TEST_F(HandshakeTest, SetupRefusesEveryOtherHandshakeVersion) {
  ASUns32 answer = 0;
  PISetupSDKProcType setup = nullptr;
  ASSERT_TRUE(module_->Main(0x00010000u, &answer, &setup));
  ASSERT_NE(setup, nullptr);

  struct Case {
    ASUns32 argument;
    ASUns32 inRecord;
  };
  const Case cases[] = {{0x00010000u, HANDSHAKE_V0200}, {0x00020001u, HANDSHAKE_V0200},
                        {HANDSHAKE_V0200, 0x00010000u}, {HANDSHAKE_V0200, 0x00030000u},
                        {0u, 0u}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << std::hex << "argument 0x" << c.argument << " record 0x"
                                    << c.inRecord);
    PISDKData_V0200 data{};
    data.handshakeVersion = c.inRecord;
    data.extensionID = host_.ExtensionID();
    data.coreHFT = host_.SetupCoreTable();
    EXPECT_EQ(setup(c.argument, &data), 0);
    EXPECT_EQ(data.handshakeCallback, nullptr);
  }
  // A refused setup asks the host for nothing.
  EXPECT_TRUE(host_.requests.empty());
  EXPECT_EQ(host_.setupCoreCalls, 0);
}

TEST_F(HandshakeTest, ObtainsEveryTableInOrderFromAVersion9Host) {
  ASSERT_TRUE(module_->Setup(host_));
  const std::vector<FakeHost::Request> expected = {
      {"AcroSupport", 0x00060000u},  {"AcroSupport", 0x00080000u}, {"Core", 0x00050000u},
      {"Cos", 0x00060000u},          {"PDModel", 0x00060000u},     {"PDFEditWrite", 0x00060000u},
      {"PDFEditRead", 0x00060000u},  {"PDSysFont", 0x00040000u},   {"PagePDEContent", 0x00060000u},
      {"AcroView", 0x00060000u},     {"PDSWrite", 0x00060000u},    {"PDSRead", 0x00060000u},
      {"Win", 0x00050000u},          {"ASExtra", 0x00060000u},
  };
  ASSERT_EQ(host_.requests.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(host_.requests[i].table, expected[i].table) << "request " << i;
    EXPECT_EQ(host_.requests[i].version, expected[i].version) << "request " << i;
  }
  EXPECT_NE(module_->sdkData.handshakeCallback, nullptr);
  EXPECT_EQ(host_.trapCalls, 0);
}

TEST_F(HandshakeTest, CallsThroughTheCoreTableItRequestedAfterTheSetupRecordsOne) {
  ASSERT_TRUE(module_->Start(host_));
  // The setup record's table served the first requests...
  EXPECT_GT(host_.setupCoreCalls, 0);
  // ...but every callback, the handshake procedure's included, came through the
  // table requested as "Core".
  EXPECT_EQ(host_.setupCoreCallbacks, 0);
  EXPECT_FALSE(host_.callbacksCreated.empty());
}

TEST_F(HandshakeTest, HandshakeNamesThePluginAndRegistersItsCallbacks) {
  ASSERT_TRUE(module_->Setup(host_));
  auto handshake = reinterpret_cast<PIHandshakeProcType>(module_->sdkData.handshakeCallback);

  PIHandshakeData_V0200 refused{};
  refused.handshakeVersion = HANDSHAKE_V0200;
  EXPECT_EQ(handshake(0x00010000u, &refused), 0);
  EXPECT_EQ(refused.initCallback, nullptr);

  PIHandshakeData_V0200 data{};
  data.handshakeVersion = HANDSHAKE_V0200;
  data.appName = host_.Atom("Acrobat");
  data.extensionName = ASAtomNull;
  const std::size_t before = host_.callbacksCreated.size();
  ASSERT_EQ(handshake(HANDSHAKE_V0200, &data), 1);
  EXPECT_EQ(host_.AtomText(data.extensionName), "AcroSDK:Traxel");
  EXPECT_EQ(data.appName, host_.Atom("Acrobat"));  // read only

  // Four callbacks, made with the extension identifier, in the published order.
  const ASCallback written[] = {data.exportHFTsCallback, data.importReplaceAndRegisterCallback,
                                data.initCallback, data.unloadCallback};
  ASSERT_EQ(host_.callbacksCreated.size(), before + 4);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_NE(written[i], nullptr);
    EXPECT_EQ(host_.callbacksCreated[before + i], written[i]);
    EXPECT_EQ(host_.callbackOwners[before + i], host_.ExtensionID());
  }
  EXPECT_NE(data.exportHFTsCallback, data.initCallback);
  EXPECT_NE(data.initCallback, data.unloadCallback);

  // Export-tables, import-replace-register and unload do nothing but succeed.
  for (ASCallback callback :
       {data.exportHFTsCallback, data.importReplaceAndRegisterCallback, data.unloadCallback}) {
    EXPECT_EQ(reinterpret_cast<PILifecycleProcType>(callback)(), 1);
  }
  EXPECT_TRUE(host_.alerts.empty());
}

// How one host serves its tables, and what the plug-in must then ask for.
struct WalkCase {
  const char* title;
  std::function<void(FakeHost&)> configure;
  const char* table;                 // the table whose requests are checked
  std::vector<ASVersion> requests;   // in order
  bool loads;
  const char* firstNotRequested;     // the row after a failure, or null
};

void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.title; }

class FallbackWalkTest : public HandshakeTest, public ::testing::WithParamInterface<WalkCase> {};

TEST_P(FallbackWalkTest, RequestsTheFallbackVersionsInOrder) {
  const WalkCase& c = GetParam();
  c.configure(host_);
  EXPECT_EQ(module_->Setup(host_), c.loads);
  EXPECT_EQ(RequestsFor(c.table), c.requests);
  if (c.firstNotRequested != nullptr) {
    EXPECT_FALSE(Requested(c.firstNotRequested));
  }
  EXPECT_EQ(module_->sdkData.handshakeCallback != nullptr, c.loads);
  EXPECT_TRUE(host_.alerts.empty());  // the setup fails silently
}

void OnlyAt(FakeHost& host, const char* table, std::set<ASVersion> versions) {
  host.Table(table).servesOnlyAt = std::move(versions);
}
void UpTo(FakeHost& host, const char* table, ASVersion version) {
  host.Table(table).servesUpTo = version;
  host.Table(table).reported = version;
}

const WalkCase kWalkCases[] = {
    {"PDSysFont found at its own version", [](FakeHost&) {}, "PDSysFont", {0x00040000u}, true,
     nullptr},
    {"PDSysFont falls back to 5.0",
     [](FakeHost& h) { OnlyAt(h, "PDSysFont", {0x00050000u}); }, "PDSysFont",
     {0x00040000u, 0x00050001u, 0x00050000u}, true, nullptr},
    {"PDSysFont falls back to 4.5",
     [](FakeHost& h) { OnlyAt(h, "PDSysFont", {0x00040005u}); }, "PDSysFont",
     {0x00040000u, 0x00050001u, 0x00050000u, 0x00040005u}, true, nullptr},
    {"PDSysFont nowhere", [](FakeHost& h) { h.Withhold("PDSysFont"); }, "PDSysFont",
     {0x00040000u, 0x00050001u, 0x00050000u, 0x00040005u, 0x00040000u}, false,
     "PagePDEContent"},
    {"Core falls back to 5.1", [](FakeHost& h) { OnlyAt(h, "Core", {0x00050001u}); }, "Core",
     {0x00050000u, 0x00050001u}, true, nullptr},
    {"Win nowhere", [](FakeHost& h) { h.Withhold("Win"); }, "Win",
     {0x00050000u, 0x00050001u, 0x00050000u}, false, "ASExtra"},
    {"a 6.0 table has no fallback", [](FakeHost& h) { OnlyAt(h, "Cos", {0x00050001u}); }, "Cos",
     {0x00060000u}, false, "PDModel"},
    {"a table without a version is kept as 5.1 when the walk asks nothing",
     [](FakeHost& h) { h.Table("Cos").reported = HFT_ERROR_NO_VERSION; }, "Cos", {0x00060000u},
     true, nullptr},
    {"a table without a version is asked for again at 5.1",
     [](FakeHost& h) { h.Table("Win").reported = HFT_ERROR_NO_VERSION; }, "Win",
     {0x00050000u, 0x00050001u}, true, nullptr},
    {"no AcroSupport at 6.0: the probe fails and nothing more is asked",
     [](FakeHost& h) { h.Withhold("AcroSupport"); }, "AcroSupport", {0x00060000u}, false, "Core"},
    {"AcroSupport 7.0 is too old", [](FakeHost& h) { UpTo(h, "AcroSupport", 0x00070000u); },
     "AcroSupport", {0x00060000u, 0x00080000u}, false, "Core"},
    {"AcroSupport 6.0 is too old", [](FakeHost& h) { UpTo(h, "AcroSupport", 0x00060000u); },
     "AcroSupport", {0x00060000u, 0x00080000u}, false, "Core"},
    {"AcroSupport 8.0 is enough", [](FakeHost& h) { UpTo(h, "AcroSupport", 0x00080000u); },
     "AcroSupport", {0x00060000u, 0x00080000u}, true, nullptr},
    // An AcroSupport that reports no version is kept as 5.1; from then on no table
    // can be asked for at its own version, and no 6.0 table is found.
    {"AcroSupport without a version leaves only the fallback walk",
     [](FakeHost& h) { h.Table("AcroSupport").reported = HFT_ERROR_NO_VERSION; }, "Core",
     {0x00050001u, 0x00050000u}, false, "PDModel"},
};

INSTANTIATE_TEST_SUITE_P(Hosts, FallbackWalkTest, ::testing::ValuesIn(kWalkCases),
                         [](const ::testing::TestParamInfo<WalkCase>& info) {
                           std::string name;
                           for (const char* p = info.param.title; *p; ++p) {
                             name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
                           }
                           return name;
                         });

TEST_F(HandshakeTest, AMissingTableStopsTheRequestsAtOnce) {
  host_.Withhold("PDSRead");
  EXPECT_FALSE(module_->Setup(host_));
  const char* requestedRows[] = {"Core",        "Cos",            "PDModel",  "PDFEditWrite",
                                 "PDFEditRead", "PDSysFont",      "AcroView", "PDSWrite",
                                 "PDSRead",     "PagePDEContent"};
  for (const char* table : requestedRows) EXPECT_TRUE(Requested(table)) << table;
  EXPECT_FALSE(Requested("Win"));
  EXPECT_FALSE(Requested("ASExtra"));
  EXPECT_EQ(module_->sdkData.handshakeCallback, nullptr);
}

}  // namespace
