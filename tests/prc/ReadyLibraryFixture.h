// The scripted library loaded and initialised through the plug-in's loader,
// with helpers to script model trees. After every test each record the plug-in
// had filled must have been released.
#pragma once

#include <string>
#include <vector>

#include "A3DLoader.h"
#include "FakeLibraryFixture.h"
#include "LastError.h"
#include "MeshList.h"

class ReadyLibraryTest : public FakeLibraryTest {
 protected:
  void SetUp() override {
    FakeLibraryTest::SetUp();
    if (HasFatalFailure()) return;
    module_ = LoadA3DLibrary();
    ASSERT_NE(module_, nullptr) << GetLastErrorMessage();
    ASSERT_EQ(InitializeA3DLibrary(), 1) << GetLastErrorMessage();
    script_->log.clear();
  }
  void TearDown() override {
    if (script_ != nullptr) {
      for (const auto& held : script_->heldRecords) ADD_FAILURE() << "not released: " << held.second.what;
    }
    if (module_ != nullptr) {
      TerminateA3DLibrary();
      UnloadA3DLibrary(module_);
    }
    FakeLibraryTest::TearDown();
  }

  // A tessellation of one triangle whose first vertex lies at x = `id`.
  FakeEntity* Tessellation(double id) {
    FakeEntity* t = script_->Add(FakeEntity::kTessellation, "t" + std::to_string(static_cast<int>(id)));
    t->coordinates = {id, 0, 0, id, 1, 0, id, 0, 1};
    t->indexes = {0, 0, 0, 3, 0, 6};
    return t;
  }
  FakeEntity* Item(FakeEntity* tessellation, const std::string& name = "item") {
    FakeEntity* item = script_->Add(FakeEntity::kItem, name);
    item->tessellation = tessellation;
    return item;
  }
  // A part definition with one item per id.
  FakeEntity* Part(const std::vector<double>& ids, const std::string& name = "part") {
    FakeEntity* part = script_->Add(FakeEntity::kPart, name);
    for (double id : ids) part->children.push_back(Item(Tessellation(id)));
    return part;
  }
  FakeEntity* Occurrence(const std::string& name, std::vector<FakeEntity*> sons = {},
                         FakeEntity* part = nullptr) {
    FakeEntity* occurrence = script_->Add(FakeEntity::kOccurrence, name);
    occurrence->children = std::move(sons);
    occurrence->part = part;
    return occurrence;
  }
  FakeEntity* Model(std::vector<FakeEntity*> roots) {
    FakeEntity* model = script_->Add(FakeEntity::kModelFile, "model");
    model->children = std::move(roots);
    script_->model = model;
    return model;
  }

  // The ids of the meshes in the list, in list order.
  std::vector<double> MeshIds() const {
    std::vector<double> ids;
    for (int i = 0; i < meshes_.Count(); ++i) ids.push_back(meshes_[i].Vertex(0).x);
    return ids;
  }
  bool Called(const std::string& line) const {
    for (const std::string& entry : script_->log) {
      if (entry == line) return true;
    }
    return false;
  }

  HMODULE module_ = nullptr;
  MeshList meshes_;
};
