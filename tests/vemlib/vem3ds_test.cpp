// The mesh writer, checked by reading every written file back with lib3ds.
#include "Vem3DS.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cmath>

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Read3ds.h"
#include "TestFiles.h"

namespace {

using Pos = std::array<float, 3>;
using Tri = std::array<Pos, 3>;

using testfiles::NamesIn;
using testfiles::ReadFile;
using testfiles::TempDir;
using testfiles::WriteFile;

// A point that no other vertex of the test meshes shares, exact in float.
ON_3dPoint Unique(int i) {
  return ON_3dPoint(i % 1000, (i / 1000) % 1000, i / 1000000 + 0.5);
}

// A strip of `quads` quads over 2 * (quads + 1) vertices, stored as real quads
// or as pairs of triangles.
ON_Mesh Strip(int quads, bool as_quads) {
  ON_Mesh m(as_quads ? quads : 2 * quads, 2 * (quads + 1), false, false);
  for (int i = 0; i <= quads; ++i) {
    m.SetVertex(2 * i, Unique(2 * i));
    m.SetVertex(2 * i + 1, Unique(2 * i + 1));
  }
  for (int i = 0; i < quads; ++i) {
    const int a = 2 * i, b = 2 * i + 1, c = 2 * i + 3, d = 2 * i + 2;
    if (as_quads) {
      m.m_F.push_back(ON_MeshFace{{a, b, c, d}});
    } else {
      m.SetTriangle(2 * i, a, b, c);
      m.SetTriangle(2 * i + 1, a, c, d);
    }
  }
  return m;
}

// The triangles of a mesh by their corner positions, as the writer should emit them.
std::vector<Tri> Triangles(const ON_Mesh& m) {
  std::vector<Tri> out;
  auto pos = [&](int v) { return Pos{m.m_V[v].x, m.m_V[v].y, m.m_V[v].z}; };
  for (const ON_MeshFace& f : m.m_F) {
    out.push_back({pos(f.vi[0]), pos(f.vi[1]), pos(f.vi[2])});
    if (f.vi[2] != f.vi[3]) out.push_back({pos(f.vi[0]), pos(f.vi[2]), pos(f.vi[3])});
  }
  return out;
}

std::vector<Tri> Triangles(const std::vector<Read3dsObject>& objects) {
  std::vector<Tri> out;
  for (const auto& o : objects)
    for (const auto& f : o.faces) {
      EXPECT_LT(std::max({f[0], f[1], f[2]}), o.points.size()) << o.name;
      if (std::max({f[0], f[1], f[2]}) >= o.points.size()) continue;
      out.push_back({o.points[f[0]], o.points[f[1]], o.points[f[2]]});
    }
  return out;
}

int Write(const MeshList& meshes, const std::string& path) {
  return Vem3DS::MeshTo3DS(meshes, CString(path.c_str()));
}

TEST(Vem3DSWrite, OneNamedObjectPerMeshWithItsVerticesAndTriangles) {
  TempDir dir;
  MeshList list;
  ON_Mesh tri(1, 3, false, false);
  tri.SetVertex(0, ON_3dPoint(0.1, 0.2, 0.3));
  tri.SetVertex(1, ON_3dPoint(1e-7, -2.5, 1e6));
  tri.SetVertex(2, ON_3dPoint(3, 4, 5));
  tri.SetTriangle(0, 2, 0, 1);
  list.Append(tri);
  list.Append(Strip(2, true));  // two real quads: four triangles
  list.Append(ON_Mesh());       // an empty mesh is still an object
  list.Append(tri);

  ASSERT_EQ(1, Write(list, dir / "out.3ds")) << Vem3DS::GetError().GetString();
  const Read3dsResult r = Read3ds(dir / "out.3ds");
  ASSERT_TRUE(r.loaded);
  ASSERT_EQ(4u, r.objects.size());
  std::set<std::string> names;
  for (int i = 0; i < 4; ++i) {
    const Read3dsObject& o = r.objects[static_cast<std::size_t>(i)];
    const ON_Mesh& m = list[i];
    names.insert(o.name);
    EXPECT_GE(o.name.size(), 1u);
    EXPECT_LE(o.name.size(), 10u) << o.name;
    // Vertices keep their order and their stored single-precision values.
    ASSERT_EQ(m.m_V.size(), o.points.size()) << i;
    for (std::size_t v = 0; v < o.points.size(); ++v)
      EXPECT_EQ((Pos{m.m_V[v].x, m.m_V[v].y, m.m_V[v].z}), o.points[v]) << i << " vertex " << v;
    EXPECT_EQ(Triangles(m), Triangles(std::vector<Read3dsObject>{o})) << i;
  }
  EXPECT_EQ(4u, names.size()) << "object names must be unique";
  EXPECT_EQ((std::array<unsigned, 3>{2, 0, 1}), r.objects[0].faces.at(0));
  EXPECT_EQ(4u, r.objects[1].faces.size());
  EXPECT_TRUE(r.objects[2].points.empty() && r.objects[2].faces.empty());
  EXPECT_EQ((std::vector<std::string>{"out.3ds"}), NamesIn(dir.path())) << "nothing left beside the file";
}

TEST(Vem3DSWrite, EmptyListGivesAValidFileWithoutObjects) {
  TempDir dir;
  ASSERT_EQ(1, Write(MeshList(), dir / "empty.3ds")) << Vem3DS::GetError().GetString();
  const Read3dsResult r = Read3ds(dir / "empty.3ds");
  EXPECT_TRUE(r.loaded);
  EXPECT_TRUE(r.objects.empty());
  const std::string bytes = ReadFile(dir / "empty.3ds");
  ASSERT_GE(bytes.size(), 6u);
  EXPECT_EQ('\x4d', bytes[0]);
  EXPECT_EQ('\x4d', bytes[1]);
}

struct SplitCase {
  const char* name;
  ON_Mesh (*make)();
  std::size_t min_objects;
};

ON_Mesh EightyThousandVertices() { return Strip(39999, false); }          // 80,000 vertices, 79,998 faces
ON_Mesh QuadsOverTheFaceLimit() { return Strip(33000, true); }            // 66,002 vertices, 66,000 triangles
ON_Mesh ManyFacesFewVertices() {                                         // faces over the limit only
  ON_Mesh m(70000, 300, false, false);
  for (int i = 0; i < 300; ++i) m.SetVertex(i, Unique(i));
  for (int f = 0; f < 70000; ++f) m.SetTriangle(f, f % 300, (f / 300) % 300, (f * 7 + 1) % 300);
  return m;
}
ON_Mesh LooseVertices() {                                                 // vertices no face uses
  ON_Mesh m = Strip(10, false);
  for (int i = static_cast<int>(m.m_V.size()); i < 70000; ++i) m.SetVertex(i, Unique(i));
  return m;
}
ON_Mesh ExactlyAtTheLimits() {                                            // 65,535 of each: one object
  ON_Mesh m(65535, 65535, false, false);
  for (int i = 0; i < 65535; ++i) m.SetVertex(i, Unique(i));
  for (int f = 0; f < 65535; ++f) m.SetTriangle(f, f, (f + 1) % 65535, (f + 2) % 65535);
  return m;
}
ON_Mesh OneVertexOverTheLimit() {
  ON_Mesh m = ExactlyAtTheLimits();
  m.SetVertex(65535, Unique(65535));
  return m;
}

// Two triangles on four vertices, then triangles of three vertices of their
// own: when the object holds 65,533 points, the next triangle's three new
// vertices are one too many for it.
ON_Mesh NewTriangleOneVertexShortOfRoom() {
  const int separate = 21844, vertices = 4 + 3 * separate;
  ON_Mesh m(2 + separate, vertices, false, false);
  for (int i = 0; i < vertices; ++i) m.SetVertex(i, Unique(i));
  m.SetTriangle(0, 0, 1, 2);
  m.SetTriangle(1, 1, 2, 3);
  for (int f = 0; f < separate; ++f) m.SetTriangle(2 + f, 4 + 3 * f, 5 + 3 * f, 6 + 3 * f);
  return m;
}

class Vem3DSSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(Vem3DSSplit, ObjectsWithinLimitsHoldExactlyTheMeshFacesAndAllItsVertices) {
  TempDir dir;
  const ON_Mesh mesh = GetParam().make();
  MeshList list;
  list.Append(mesh);
  ASSERT_EQ(1, Write(list, dir / "big.3ds")) << Vem3DS::GetError().GetString();
  const Read3dsResult r = Read3ds(dir / "big.3ds");
  ASSERT_TRUE(r.loaded);
  EXPECT_GE(r.objects.size(), GetParam().min_objects);
  std::set<std::string> names;
  std::set<Pos> written_points;
  for (const auto& o : r.objects) {
    names.insert(o.name);
    EXPECT_LE(o.name.size(), 10u);
    EXPECT_LE(o.points.size(), 65535u) << o.name;
    EXPECT_LE(o.faces.size(), 65535u) << o.name;
    written_points.insert(o.points.begin(), o.points.end());
  }
  EXPECT_EQ(r.objects.size(), names.size());

  std::set<Pos> mesh_points;
  for (const auto& v : mesh.m_V) mesh_points.insert(Pos{v.x, v.y, v.z});
  EXPECT_EQ(mesh_points, written_points) << "every vertex, and no other";
  EXPECT_GE(r.TotalPoints(), mesh.m_V.size());

  std::vector<Tri> expected = Triangles(mesh), got = Triangles(r.objects);
  std::sort(expected.begin(), expected.end());
  std::sort(got.begin(), got.end());
  EXPECT_EQ(expected.size(), got.size());
  EXPECT_TRUE(expected == got) << "the written triangles differ from the mesh's";
}

INSTANTIATE_TEST_SUITE_P(
    Meshes, Vem3DSSplit,
    ::testing::Values(SplitCase{"EightyThousandVertices", EightyThousandVertices, 2},
                      SplitCase{"QuadsOverTheFaceLimit", QuadsOverTheFaceLimit, 2},
                      SplitCase{"ManyFacesFewVertices", ManyFacesFewVertices, 2},
                      SplitCase{"LooseVertices", LooseVertices, 2},
                      SplitCase{"ExactlyAtTheLimits", ExactlyAtTheLimits, 1},
                      SplitCase{"OneVertexOverTheLimit", OneVertexOverTheLimit, 2},
                      SplitCase{"NewTriangleOneVertexShortOfRoom", NewTriangleOneVertexShortOfRoom, 2}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });

TEST(Vem3DSSplitNaming, ExactlyAtTheLimitsStaysOneObjectInStoredOrder) {
  TempDir dir;
  MeshList list;
  list.Append(ExactlyAtTheLimits());
  ASSERT_EQ(1, Write(list, dir / "limit.3ds"));
  const Read3dsResult r = Read3ds(dir / "limit.3ds");
  ASSERT_EQ(1u, r.objects.size());
  EXPECT_EQ((std::array<unsigned, 3>{65534, 0, 1}), r.objects[0].faces.at(65534));
}

// A file in place before the write.
class Vem3DSReplace : public ::testing::Test {
 protected:
  void SetUp() override {
    target_ = dir_ / "model.3ds";
    WriteFile(target_, "the previous export");
    chmod(target_.c_str(), 0640);
  }
  TempDir dir_;
  std::string target_;
};

TEST_F(Vem3DSReplace, SuccessReplacesTheFileAndKeepsItsPermissions) {
  MeshList list;
  list.Append(Strip(1, false));
  ASSERT_EQ(1, Write(list, target_)) << Vem3DS::GetError().GetString();
  EXPECT_EQ(1u, Read3ds(target_).objects.size());
  struct stat st;
  ASSERT_EQ(0, stat(target_.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ((std::vector<std::string>{"model.3ds"}), NamesIn(dir_.path()));
}

// A name that is a symbolic link: the file it leads to takes the export, in
// its own folder, and the link stays a link.
TEST_F(Vem3DSReplace, ALinkIsWrittenThroughAndStays) {
  TempDir other;
  const std::string link = other / "link.3ds";
  ASSERT_EQ(0, symlink(target_.c_str(), link.c_str()));
  MeshList list;
  list.Append(Strip(1, false));
  ASSERT_EQ(1, Write(list, link)) << Vem3DS::GetError().GetString();
  struct stat st;
  ASSERT_EQ(0, lstat(link.c_str(), &st));
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(1u, Read3ds(target_).objects.size());
  ASSERT_EQ(0, stat(target_.c_str(), &st));
  EXPECT_EQ(0640u, st.st_mode & 07777);
  EXPECT_EQ((std::vector<std::string>{"model.3ds"}), NamesIn(dir_.path()));
  EXPECT_EQ((std::vector<std::string>{"link.3ds"}), NamesIn(other.path()));
}

// A mesh the format cannot hold as it is (a face naming a vertex the mesh
// does not have; a point that is not a finite number, which a damaged model
// can bring) is refused with its place named, and the file is left alone.
TEST_F(Vem3DSReplace, AMeshTheFormatCannotHoldFailsAndLeavesTheFile) {
  const struct {
    const char* what;
    void (*spoil)(ON_Mesh&);
    std::vector<const char*> says;
  } cases[] = {
      {"missing vertex", [](ON_Mesh& m) { m.SetTriangle(1, 0, 1, 4); },  // the strip has four vertices
       {"mesh 2", "vertex 4"}},
      {"not a number", [](ON_Mesh& m) { m.m_V[2].y = std::nanf(""); },
       {"mesh 2", "vertex (3)", "not all finite numbers"}},
      {"infinite", [](ON_Mesh& m) { m.m_V[0].z = -INFINITY; }, {"mesh 2", "vertex (1)", "not all finite numbers"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    MeshList list;
    list.Append(Strip(1, false));
    ON_Mesh bad = Strip(1, false);
    c.spoil(bad);
    list.Append(bad);
    EXPECT_EQ(0, Write(list, target_));
    const std::string error = Vem3DS::GetError().GetString();
    for (const char* part : c.says) EXPECT_NE(std::string::npos, error.find(part)) << error;
    EXPECT_EQ("the previous export", ReadFile(target_));
    EXPECT_EQ((std::vector<std::string>{"model.3ds"}), NamesIn(dir_.path()));
  }
}

// Writes a long strip to `target` in a child process whose files may not
// grow past 4 KB, with the limit's signal ignored (the write fails) or left to
// its default action (the writer is killed). Returns the child's wait status;
// a child that finishes exits 0 when the write failed and said so.
int WriteBeyondTheSizeLimit(const std::string& target, bool killed) {
  MeshList list;
  list.Append(Strip(5000, false));
  const pid_t pid = fork();
  if (pid == 0) {
    signal(SIGXFSZ, killed ? SIG_DFL : SIG_IGN);
    struct rlimit none = {0, 0}, lim = {4096, 4096};
    setrlimit(RLIMIT_CORE, &none);
    setrlimit(RLIMIT_FSIZE, &lim);
    const int r = Write(list, target);
    const std::string error = Vem3DS::GetError().GetString();
    std::fprintf(stdout, "%s", error.c_str());
    _exit(r == 0 && error.find("too large") != std::string::npos ? 0 : 1);
  }
  int status = -1;
  if (pid > 0) waitpid(pid, &status, 0);
  return status;
}

// A write that stops half-way (the file-size limit stands in for a full disk)
// must leave the old file whole and no partial file behind.
TEST_F(Vem3DSReplace, AWriteFailingHalfWayLeavesTheFileAndNothingElse) {
  const int status = WriteBeyondTheSizeLimit(target_, false);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the writer did not report the failed write";
  EXPECT_EQ("the previous export", ReadFile(target_));
  EXPECT_EQ((std::vector<std::string>{"model.3ds"}), NamesIn(dir_.path()));
}

// A writer killed half-way (a kill or a crash) leaves the old file whole and
// nothing else too, where the folder's file system can hold a file without a
// name until it is complete.
TEST_F(Vem3DSReplace, AWriterKilledHalfWayLeavesTheFileAndNothingElse) {
  const int probe = open(dir_.path().c_str(), O_TMPFILE | O_WRONLY, 0600);
  if (probe < 0) GTEST_SKIP() << "the file system here keeps no files without a name";
  close(probe);
  const int status = WriteBeyondTheSizeLimit(target_, true);
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the writer was not stopped half-way";
  EXPECT_EQ("the previous export", ReadFile(target_));
  EXPECT_EQ((std::vector<std::string>{"model.3ds"}), NamesIn(dir_.path()));
}

struct FailureCase {
  const char* name;
  std::string (*target)(const TempDir&);  // prepares the place and names the target
  const char* says;
};

const FailureCase kFailures[] = {
    {"FolderMissing", [](const TempDir& d) { return d / "no-such-folder/out.3ds"; }, "does not exist"},
    {"FolderIsAFile",
     [](const TempDir& d) {
       WriteFile(d / "plain", "x");
       return d / "plain/out.3ds";
     },
     "is not a folder"},
    {"TargetIsAFolder",
     [](const TempDir& d) {
       mkdir((d / "sub").c_str(), 0755);
       return d / "sub";
     },
     "is a folder"},
    {"TargetIsAPipe",
     [](const TempDir& d) {
       mkfifo((d / "pipe.3ds").c_str(), 0644);
       return d / "pipe.3ds";
     },
     "is not a regular file"},
    {"FolderTakesNoFiles", [](const TempDir&) { return std::string("/proc/out.3ds"); },
     "no file can be made in the folder \"/proc\""},
    {"EmptyName", [](const TempDir&) { return std::string(); }, "no file name"},
    {"NameEndsInASlash", [](const TempDir& d) { return d.path() + "/"; }, "folder"},
};

class Vem3DSFailure : public ::testing::TestWithParam<FailureCase> {};

TEST_P(Vem3DSFailure, ReturnsZeroAndSaysWhy) {
  TempDir dir;
  const std::string target = GetParam().target(dir);
  const std::vector<std::string> before = NamesIn(dir.path());
  MeshList list;
  list.Append(Strip(1, false));
  EXPECT_EQ(0, Write(list, target));
  const std::string error = Vem3DS::GetError().GetString();
  EXPECT_NE(std::string::npos, error.find(GetParam().says)) << error;
  EXPECT_NE(std::string::npos, error.find("3DS")) << error;
  EXPECT_EQ(before, NamesIn(dir.path()));
}

INSTANTIATE_TEST_SUITE_P(Places, Vem3DSFailure, ::testing::ValuesIn(kFailures),
                         [](const ::testing::TestParamInfo<FailureCase>& info) { return std::string(info.param.name); });

// A folder the user may not write to. Root writes anywhere, so the check runs
// as an unprivileged user in a child process when the tests run as root.
TEST(Vem3DSPermissions, AFolderThatIsNotWritableIsNamed) {
  TempDir dir;
  const std::string locked = dir / "locked";
  ASSERT_EQ(0, mkdir(locked.c_str(), 0555));
  chmod(dir.path().c_str(), 0755);
  MeshList list;
  list.Append(Strip(1, false));
  int pipe_fd[2];
  ASSERT_EQ(0, pipe(pipe_fd));
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(pipe_fd[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(2);
    const int r = Write(list, locked + "/out.3ds");
    const std::string error = Vem3DS::GetError().GetString();
    if (write(pipe_fd[1], error.data(), error.size()) < 0) _exit(3);
    _exit(r);
  }
  close(pipe_fd[1]);
  std::string error;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fd[0], buf, sizeof buf)) > 0;) error.append(buf, static_cast<std::size_t>(n));
  close(pipe_fd[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 2) GTEST_SKIP() << "cannot drop privileges here";
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_NE(std::string::npos, error.find("is not writable")) << error;
  EXPECT_TRUE(NamesIn(locked).empty());
}

}  // namespace
