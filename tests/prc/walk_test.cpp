/*
 * Reads scripted models through ReadModelFileMeshes and checks what comes back. The tests build
 * trees of FakeEntity with Occurrence, Part, Item and Tessellation, hand the roots over with
 * Model, and then compare the return value, the last error message, the mesh ids in order and the
 * library calls logged in script_. Links and failures have to be set on the entities before the
 * read, since one call runs the whole walk. The cases cover the order of visits, failures at
 * different levels, shared occurrences, cycles, and the limits on depth and on visits.
 */
#include <ostream>
#include <string>
#include <vector>

#include "ModelWalk.h"
#include "ReadyLibraryFixture.h"

namespace {

using WalkTest = ReadyLibraryTest;
using Ids = std::vector<double>;

TEST_F(WalkTest, UnloadableFileFailsWithoutDeletingAnything) {
  script_->loadStatus = A3D_LOAD_CANNOT_ACCESS_FILE;
  Model({Occurrence("root", {}, Part({1}))});
  EXPECT_EQ(ReadModelFileMeshes("/tmp/some model.prc", meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), "Unable to load model file");
  EXPECT_EQ(meshes_.Count(), 0);
  // The whole log is compared rather than searched, so a second logged call after the failed load
  // would fail the test. The path has to arrive with its space intact.
  EXPECT_EQ(script_->log, std::vector<std::string>{"A3DAsmModelFileLoadFromFile /tmp/some model.prc"});
  EXPECT_EQ(script_->modelsDeleted, 0);
}

TEST_F(WalkTest, ModelWithoutOccurrencesOrItemsSucceedsEmpty) {
  // Two ways to hold nothing: an occurrence without a part, and a part without items. The result
  // is still 1, so callers cannot take a mesh count of 0 for a failure.
  Model({Occurrence("bare"), Occurrence("empty part", {}, Part({}))});
  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 1);
  EXPECT_EQ(meshes_.Count(), 0);
  EXPECT_EQ(script_->modelsDeleted, 1);
  EXPECT_TRUE(Called("A3DAsmPartDefinitionGet part"));
}

TEST_F(WalkTest, VisitsPrototypeExternalDataSonsThenOwnPartDepthFirst) {
  // The ids are numbered in the expected order of visits, so the result must read 1 to 9. The rule
  // holds at every depth: son1's prototype (3) comes before son1's own part (4), the grandson (5)
  // before son2's part (6), and root's own items (7, 8) come after everything below it.
  FakeEntity* prototype = Occurrence("prototype", {}, Part({1}));
  FakeEntity* external = Occurrence("external", {}, Part({2}));
  FakeEntity* firstSon = Occurrence("son1", {}, Part({4}));
  firstSon->prototype = Occurrence("son1 prototype", {}, Part({3}));
  FakeEntity* secondSon = Occurrence("son2", {Occurrence("grandson", {}, Part({5}))}, Part({6}));
  FakeEntity* root = Occurrence("root", {firstSon, secondSon}, Part({7, 8}));
  root->prototype = prototype;
  root->externalData = external;
  // An occurrence with no part of its own still yields the meshes of its prototype.
  FakeEntity* onlyPrototype = Occurrence("only a prototype");
  onlyPrototype->prototype = Occurrence("its prototype", {}, Part({9}));
  Model({root, onlyPrototype});

  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 1) << GetLastErrorMessage();
  EXPECT_EQ(MeshIds(), (Ids{1, 2, 3, 4, 5, 6, 7, 8, 9}));
  EXPECT_EQ(script_->modelsDeleted, 1);
}

TEST_F(WalkTest, SharedPrototypeIsWalkedOncePerReference) {
  FakeEntity* shared = Occurrence("shared", {}, Part({5}));
  std::vector<FakeEntity*> roots;
  for (const char* name : {"a", "b", "c"}) {
    roots.push_back(Occurrence(name));
    roots.back()->prototype = shared;
  }
  // Shared below one parent too: not a cycle.
  roots.back()->children = {Occurrence("d"), Occurrence("e")};
  // The occurrence c now leads to the shared one three times: by its own prototype, through d's
  // external data and through e's prototype. With a and b that makes five visits.
  roots.back()->children[0]->externalData = shared;
  roots.back()->children[1]->prototype = shared;
  Model(roots);

  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 1) << GetLastErrorMessage();
  ASSERT_EQ(MeshIds(), (Ids{5, 5, 5, 5, 5}));
  // Equal ids would not show a repeated visit that converted less, so the size and one coordinate
  // are held against the first mesh too.
  for (int i = 1; i < meshes_.Count(); ++i) {
    EXPECT_EQ(meshes_[i].m_V.size(), meshes_[0].m_V.size());
    EXPECT_EQ(meshes_[i].Vertex(2).z, meshes_[0].Vertex(2).z);
  }
}

TEST_F(WalkTest, HiddenAndRemovedOccurrencesAreConvertedLikeVisibleOnes) {
  // Every visibility and removal bit the format has, and none.
  FakeEntity* hidden = Occurrence("hidden", {}, Part({1}));
  hidden->behaviour = 0xFF;
  FakeEntity* removed = Occurrence("removed", {}, Part({2}));
  removed->behaviour = 0x00;
  Model({hidden, removed});
  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 1);
  EXPECT_EQ(MeshIds(), (Ids{1, 2}));
}

// Failures at every level: the first ends the whole walk, the meshes before it
// stay, later siblings are not visited, the model is deleted and every filled
// record is released.
struct FailureCase {
  // Also the name of the generated test, so it must be unique and use only letters, digits and
  // underscores.
  const char* label;
  const char* failing;  // entity whose Get fails
  const char* message;
  Ids meshes;
  // Log lines that must be absent after the walk has stopped.
  std::vector<std::string> notVisited;
  bool withholds = false;  // the Get gives counts without arrays, rather than failing
};
// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// FailureCase. Without it a failing case would be shown as raw bytes.
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.label; }

class WalkFailureTest : public ReadyLibraryTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WalkFailureTest, StopsAtTheFirstFailure) {
  const FailureCase& c = GetParam();
  // root1: part {1}; root2: sons {son (part {2}), son2 (part {3})}, part {4, 5}; root3: part {6}
  FakeEntity* son = Occurrence("son", {}, Part({2}, "son part"));
  FakeEntity* son2 = Occurrence("son2", {}, Part({3}, "son2 part"));
  FakeEntity* root2Part = Part({}, "root2 part");
  root2Part->children = {Item(Tessellation(4), "item4"), Item(Tessellation(5), "item5")};
  FakeEntity* root2 = Occurrence("root2", {son, son2}, root2Part);
  Model({Occurrence("root1", {}, Part({1}, "root1 part")), root2,
         Occurrence("root3", {}, Part({6}, "root3 part"))});
  // Matches the exact name and does not stop at the first hit, so the names in this tree must
  // differ from each other. A row whose name matches nothing leaves the model intact, and the read
  // then returns 1 instead of 0.
  for (FakeEntity& entity : script_->entities) {
    if (entity.name != c.failing) continue;
    if (c.withholds) {
      entity.withholdsArrays = true;
    } else {
      entity.getStatus = A3D_ERROR;
    }
  }

  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), c.message);
  EXPECT_EQ(MeshIds(), c.meshes);
  for (const std::string& line : c.notVisited) EXPECT_FALSE(Called(line)) << line;
  EXPECT_EQ(script_->modelsDeleted, 1);
}

const std::string kRoot1 = "A3DAsmProductOccurrenceGet root1";
const std::string kRoot3 = "A3DAsmProductOccurrenceGet root3";
const std::string kSon = "A3DAsmProductOccurrenceGet son";
const std::string kSon2 = "A3DAsmProductOccurrenceGet son2";
const std::string kRoot2Part = "A3DAsmPartDefinitionGet root2 part";
// The messages are compared letter for letter, so the texts here and those the walk sets can only
// change together.
const char* const kModelData = "Unable to retrieve model file data";
const char* const kOccurrenceData = "Unable to retrieve product occurence data";
const char* const kPartData = "Unable to retrieve part definition data";
const char* const kTessellationData = "Unable to retrieve tesselation data";

// The ids follow from the order of visits. When item4 fails, root1 has given 1 and both sons of
// root2 have given 2 and 3, because sons come before the own part. When t5 fails, item4 has added
// 4. The rows ending in true expect the same messages as a failing status: counts without their
// arrays must end the walk too, not be read as an empty list.
INSTANTIATE_TEST_SUITE_P(
    Levels, WalkFailureTest,
    ::testing::Values(
        FailureCase{"model_file", "model", kModelData, {}, {kRoot1}},
        FailureCase{"second_root", "root2", kOccurrenceData, {1}, {kRoot3, kSon}},
        FailureCase{"son", "son", kOccurrenceData, {1}, {kSon2, kRoot2Part, kRoot3}},
        FailureCase{"son_part", "son part", kPartData, {1}, {kSon2, kRoot2Part}},
        FailureCase{"first_item",
                    "item4",
                    "Unable to retrieve representation item data",
                    {1, 2, 3},
                    {"A3DRiRepresentationItemGet item5", kRoot3}},
        FailureCase{"tessellation", "t5", kTessellationData, {1, 2, 3, 4}, {kRoot3}},
        FailureCase{"model_file_arrays", "model", kModelData, {}, {kRoot1}, true},
        FailureCase{"second_root_arrays", "root2", kOccurrenceData, {1}, {kSon, kRoot2Part, kRoot3}, true},
        FailureCase{"son_part_arrays", "son part", kPartData, {1}, {kSon2, kRoot2Part}, true},
        FailureCase{"tessellation_arrays", "t5", kTessellationData, {1, 2, 3, 4}, {kRoot3}, true}),
    [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.label); });

TEST_F(WalkTest, ItemWithoutTessellationEndsTheWalkAtItsType) {
  FakeEntity* part = script_->Add(FakeEntity::kPart, "with null");
  // The missing tessellation shows up when its type is asked for, hence a message about the type
  // and not about the data. Mesh 1, converted just before, stays.
  part->children = {Item(Tessellation(1)), Item(nullptr, "null item")};
  Model({Occurrence("root", {}, part), Occurrence("after", {}, Part({2}))});
  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), "Unable to get tesselation type");
  EXPECT_EQ(MeshIds(), (Ids{1}));
  EXPECT_FALSE(Called("A3DAsmProductOccurrenceGet after"));
}

// Occurrences that lead back to one of their own ancestors.
struct CycleCase {
  const char* label;
  // Called once both entities exist, as a link may point either way. The lambdas in the table
  // capture nothing, which is what lets them convert to this plain pointer.
  void (*link)(FakeEntity* a, FakeEntity* b);  // a is the root, b its son
};
void PrintTo(const CycleCase& c, std::ostream* os) { *os << c.label; }

class WalkCycleTest : public ReadyLibraryTest, public ::testing::WithParamInterface<CycleCase> {};

TEST_P(WalkCycleTest, EndsTheWalkWithAMessage) {
  FakeEntity* b = Occurrence("b", {}, Part({2}));
  FakeEntity* a = Occurrence("a", {b}, Part({3}));
  GetParam().link(a, b);
  Model({Occurrence("first", {}, Part({1})), a, Occurrence("last", {}, Part({4}))});

  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), "Product occurrences refer to each other in a cycle");
  // Neither 2 nor 3 appears in any row: the cycle closes through a prototype, external data or a
  // son, and those are visited before the part of the same occurrence.
  EXPECT_EQ(MeshIds(), (Ids{1}));
  EXPECT_FALSE(Called("A3DAsmProductOccurrenceGet last"));
  EXPECT_EQ(script_->modelsDeleted, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Links, WalkCycleTest,
    ::testing::Values(CycleCase{"own_prototype", [](FakeEntity* a, FakeEntity*) { a->prototype = a; }},
                      CycleCase{"son_of_son", [](FakeEntity* a, FakeEntity* b) { b->children = {a}; }},
                      CycleCase{"prototype_of_son", [](FakeEntity* a, FakeEntity* b) { b->prototype = a; }},
                      CycleCase{"through_external_data",
                                [](FakeEntity* a, FakeEntity* b) {
                                  // Drops b as a son, so that the prototype is the only way from a
                                  // to b.
                                  a->children.clear();
                                  a->prototype = b;
                                  b->externalData = a;
                                }}),
    [](const ::testing::TestParamInfo<CycleCase>& info) { return std::string(info.param.label); });

TEST_F(WalkTest, NestingIsLimitedInDepth) {
  for (int depth : {kMaxOccurrenceDepth, kMaxOccurrenceDepth + 1}) {
    SCOPED_TRACE(depth);
    meshes_.Destroy();
    script_->logging = false;
    FakeEntity* top = Occurrence("deepest", {}, Part({7}));
    // Starts at 1 because the deepest occurrence already counts as one level: a depth of 3 adds
    // two more around it. The only part sits at the bottom, so a mesh proves that the walk got all
    // the way down.
    for (int level = 1; level < depth; ++level) top = Occurrence("level", {top});
    Model({top});
    // Serves as return value and as mesh count, since the chain holds one mesh or fails before
    // reaching it.
    const int expected = depth <= kMaxOccurrenceDepth ? 1 : 0;
    EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), expected);
    EXPECT_EQ(meshes_.Count(), expected);
    if (!expected) {
      EXPECT_EQ(GetLastErrorMessage(), "Product occurrences are nested too deeply");
    }
  }
}

TEST_F(WalkTest, SharingUponSharingIsLimitedInVisits) {
  // 1 + 1024 + 1024 * 1024 visits: just over the limit, each of them cheap.
  script_->logging = false;
  FakeEntity* leaf = Occurrence("leaf");
  // The vector repeats one pointer 1024 times, so a handful of entities stands for 1,049,601
  // visits.
  FakeEntity* middle = Occurrence("middle", std::vector<FakeEntity*>(1024, leaf));
  middle->part = Part({3});
  Model({Occurrence("top", std::vector<FakeEntity*>(1024, middle))});
  EXPECT_EQ(ReadModelFileMeshes("m.prc", meshes_), 0);
  EXPECT_EQ(GetLastErrorMessage(), "Product occurrences are shared too often to walk");
  // A middle's part is visited after its 1024 leaves, so each mesh marks one finished middle. More
  // than 1000 of them means over a million visits were let through before the limit struck.
  EXPECT_GT(meshes_.Count(), 1000);
  EXPECT_EQ(script_->modelsDeleted, 1);
}

}  // namespace
