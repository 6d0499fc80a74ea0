// Shared set-up of the host's tests: every case starts from the default host
// with alerts collected instead of printed.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Host.h"

class HostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    traxel_host::UnloadPlugins();
    traxel_host::CloseAllDocuments();
    traxel_host::ResetTableOffers();
    traxel_host::ResetUserInterface();
    traxel_host::ResetAlertCount();
    traxel_host::SetAppVersion(9, 0);
    traxel_host::SetStreamSizeLimit(uint64_t(1) << 32);
    alerts_.clear();
    traxel_host::SetAlertSink([this](const std::string& text) { alerts_.push_back(text); });
  }
  void TearDown() override {
    traxel_host::UnloadPlugins();
    traxel_host::CloseAllDocuments();
    traxel_host::SetAlertSink(nullptr);
  }

  // The entry of a table, called as the plug-in calls it.
  template <typename Proc>
  static Proc Op(const char* table, unsigned selector) {
    return HFTEntryAs<Proc>(traxel_host::TableHandle(table), selector);
  }

  std::vector<std::string> alerts_;
};
