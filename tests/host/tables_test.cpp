// Host function tables: selector wiring, who gets which table at which version,
// and the version and option parsers of the command line.
#include <string>
#include <vector>

#include "HostFixture.h"

using namespace traxel_host;

namespace {

// Calls the host's functions through table entries as a plug-in would, and checks the parsers for
// table options and host versions. Tables are looked up by atom and version, and the results are
// compared with what the host offers and logs. The offers and the request log are shared host
// state, so the test of configured versions resets them before each case. The death test calls
// entries that have no operation behind them and expects the process to stop.
class TablesTest : public HostTest {};

TEST_F(TablesTest, CoreOperationsAtTheirSelectors) {
  auto fromString = Op<ASAtomFromStringProc>(HFT_NAME_CORE, ASAtomFromStringSel);
  auto getString = Op<ASAtomGetStringProc>(HFT_NAME_CORE, ASAtomGetStringSel);
  const ASAtom a = fromString("3DD");
  // Equal text must give the same atom, since tables and buttons are looked up by atom.
  EXPECT_EQ(a, fromString("3DD"));
  EXPECT_NE(a, fromString("3D"));
  EXPECT_NE(a, ASAtomNull);
  EXPECT_STREQ(getString(a), "3DD");

  int marker = 0;
  auto create = Op<ASCallbackCreateProc>(HFT_NAME_CORE, ASCallbackCreateSel);
  // Creating a callback returns the pointer it was given, even with a null extension. The marker
  // only lends its address.
  EXPECT_EQ(create(nullptr, &marker), static_cast<void*>(&marker));

  auto getHFT = Op<ASExtensionMgrGetHFTProc>(HFT_NAME_CORE, ASExtensionMgrGetHFTSel);
  auto getVersion = Op<HFTGetVersionProc>(HFT_NAME_ACROSUPPORT, HFTGetVersionSel);
  for (const TableOffer& offer : DefaultTableOffers()) {
    SCOPED_TRACE(offer.name);
    // Version 2.1 is low enough for each default offer to serve it. The version reported below is
    // the offered one, not the one requested.
    HFT table = getHFT(fromString(offer.name.c_str()), 0x00020001);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table, TableHandle(offer.name));
    EXPECT_EQ(table[0], nullptr);
    EXPECT_EQ(getVersion(table), offer.version);
  }
  HFTEntry stray[4] = {};
  // A zeroed array that is not one of the host's tables has no version to report.
  EXPECT_EQ(getVersion(stray), HFT_ERROR_NO_VERSION);
  EXPECT_EQ(getHFT(fromString("NoSuchTable"), 0x00010000), nullptr);
}

TEST_F(TablesTest, AppVersionAndAlertThroughAcroView) {
  // The minor number packs two parts into one value, one byte each: 0x0105 stands for 1.5, as in a
  // host version 10.1.5.
  SetAppVersion(10, 0x0105);
  AVTVersionNumPart major = 0, minor = 0;
  Op<AVAppGetVersionProc>(HFT_NAME_ACROVIEW, AVAppGetVersionSel)(&major, &minor);
  EXPECT_EQ(major, 10);
  EXPECT_EQ(minor, 0x0105);
  Op<AVAlertNoteProc>(HFT_NAME_ACROVIEW, AVAlertNoteSel)("Unable to create PRC file");
  EXPECT_EQ(alerts_, std::vector<std::string>{"Unable to create PRC file"});
  EXPECT_EQ(AlertCount(), 1);
}

struct ServeCase {
  const char* option;  // as given on the command line
  ASVersion requested;
  bool served;
  ASVersion reported;  // what HFTGetVersion says of the table
};

TEST_F(TablesTest, ServesTablesOnlyAtConfiguredVersions) {
  // "upto" serves requests up to its limit, "at" only the listed versions, and "off" none. With
  // at:5.0,4.5 a request for 4.0 fails although it is lower than both. A table switched off still
  // reports its default version.
  const ServeCase cases[] = {
      {"AcroSupport=upto:9.0", 0x00080000, true, 0x00090000},
      {"AcroSupport=upto:9.0", 0x000A0000, false, 0x00090000},
      {"AcroSupport=upto:7.0", 0x00080000, false, 0x00070000},
      {"AcroSupport=upto:7.0", 0x00060000, true, 0x00070000},
      {"AcroSupport=off", 0x00010000, false, 0x00090000},
      {"PDSysFont=at:5.0,4.5", 0x00040000, false, 0x00050000},
      {"PDSysFont=at:5.0,4.5", 0x00050001, false, 0x00050000},
      {"PDSysFont=at:5.0,4.5", 0x00050000, true, 0x00050000},
      {"PDSysFont=at:5.0,4.5", 0x00040005, true, 0x00050000},
      {"Win=upto:0x00050001", 0x00050001, true, 0x00050001},
  };
  // These procedures are fetched once and stay usable while the offers change in the loop.
  auto fromString = Op<ASAtomFromStringProc>(HFT_NAME_CORE, ASAtomFromStringSel);
  auto getHFT = Op<ASExtensionMgrGetHFTProc>(HFT_NAME_CORE, ASExtensionMgrGetHFTSel);
  auto getVersion = Op<HFTGetVersionProc>(HFT_NAME_ACROSUPPORT, HFTGetVersionSel);
  for (const ServeCase& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " at " + std::to_string(c.requested));
    ResetTableOffers();
    TableOffer offer;
    std::string error;
    ASSERT_TRUE(ParseTableOption(c.option, &offer, &error)) << error;
    ASSERT_TRUE(ConfigureTable(offer));
    HFT table = getHFT(fromString(offer.name.c_str()), c.requested);
    EXPECT_EQ(table != nullptr, c.served);
    // Goes through TableHandle because getHFT gives null for the refused cases, while the table
    // itself still exists.
    EXPECT_EQ(getVersion(TableHandle(offer.name)), c.reported);
    const std::vector<TableRequest> log = TableRequests();
    // Exactly one entry shows that the reset emptied the log and that the version query is not
    // logged as a request.
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].name, offer.name);
    EXPECT_EQ(log[0].version, c.requested);
    EXPECT_EQ(log[0].served, c.served);
  }
}

TEST_F(TablesTest, RejectsBadTableOptions) {
  // In order: no equals sign, unknown table, version without a minor part, empty list, one bad
  // entry in a list, unknown mode, and a hexadecimal version with too few digits.
  const char* bad[] = {"AcroSupport", "Nope=off", "Cos=upto:9", "Cos=at:", "Cos=at:5.0,x",
                       "Cos=sometimes", "Cos=upto:0x123"};
  for (const char* option : bad) {
    TableOffer offer;
    std::string error;
    EXPECT_FALSE(ParseTableOption(option, &offer, &error)) << option;
    EXPECT_FALSE(error.empty()) << option;
  }
}

TEST_F(TablesTest, ParsesHostVersions) {
  struct Case {
    const char* text;
    bool ok;
    AVTVersionNumPart major, minor;
  };
  // The second and third parts share the minor number: "9.1.2" gives 1 * 256 + 2 = 0x0102 and
  // "10.5" gives 0x0500. Each must fit in a byte, so 256 is refused in both places.
  const Case cases[] = {{"9.0", true, 9, 0},          {"9.1.2", true, 9, 0x0102},
                        {"10.5", true, 10, 0x0500},   {"10.0", true, 10, 0},
                        {"9", false, 0, 0},           {"9.256", false, 0, 0},
                        {"x.0", false, 0, 0},         {"", false, 0, 0},
                        {"9.0.0.0", false, 0, 0},     {"40000.0", false, 0, 0},
                        {"9.1.256", false, 0, 0},     {"9.1.x", false, 0, 0}};
  for (const Case& c : cases) {
    // Starting at -1 exposes a parser that reports success without setting a value. After a
    // failure the values are not checked.
    AVTVersionNumPart major = -1, minor = -1;
    EXPECT_EQ(ParseAppVersion(c.text, &major, &minor), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(major, c.major) << c.text;
      EXPECT_EQ(minor, c.minor) << c.text;
    }
  }
}

using TablesDeathTest = TablesTest;

TEST_F(TablesDeathTest, UnofferedSelectorStopsWithItsNumber) {
  // The "threadsafe" style runs the test binary again for each death check, so the child repeats
  // SetUp before it reaches the call.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  HFT view = TableHandle(HFT_NAME_ACROVIEW);
  // The cast drops the real signature, which is harmless here because the entry is expected to
  // stop the process before arguments matter.
  EXPECT_DEATH(reinterpret_cast<void (*)(void)>(view[6])(),
               "selector 6 of the table \"AcroView\"");
  HFT model = TableHandle(HFT_NAME_PDMODEL);
  EXPECT_DEATH(reinterpret_cast<void (*)(void)>(model[531])(),
               "selector 531 of the table \"PDModel\"");
}

}  // namespace
