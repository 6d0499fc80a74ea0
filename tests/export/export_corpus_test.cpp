// Real 3D PDFs from other producers export to what the corpus records for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ExportFixtures.h"
#include "Read3ds.h"

namespace exporttest {
namespace {

// Just enough JSON for the corpus's records: objects, arrays, strings, numbers.
struct Json {
  // A kBool keeps its value in number: 1 for true, 0 for false.
  enum Kind { kNull, kNumber, kString, kArray, kObject, kBool } kind = kNull;
  double number = 0;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  // A missing key gives a shared null value rather than an error, so lookups can be chained. Its
  // text is empty, its number 0 and its items none; a record without "outcome" is therefore
  // checked as one that must fail.
  const Json& operator[](const std::string& key) const {
    static const Json none;
    auto it = fields.find(key);
    return it == fields.end() ? none : it->second;
  }
};

// Recursive descent over the text, with i_ as the one shared position: each successful read leaves
// it just past what was read. It is never set back, so a parser serves for one Parse. The text is
// held by reference and must outlive the parser. After a failure the result may be partly filled.
class JsonParser {
 public:
  explicit JsonParser(const std::string& s) : s_(s) {}
  bool Parse(Json* out) { return Value(out, 0) && (Space(), i_ == s_.size()); }

 private:
  void Space() {
    while (i_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  bool String(std::string* out) {
    // At the end of the text this reads the string's terminating null, which is no quote, so no
    // separate bounds check is needed.
    if (s_[i_] != '"') return false;
    for (++i_; i_ < s_.size() && s_[i_] != '"'; ++i_) {
      // A backslash is dropped and the next character taken as it stands: \" gives a quote, and \n
      // the letter n.
      if (s_[i_] == '\\' && ++i_ >= s_.size()) return false;
      out->push_back(s_[i_]);
    }
    return i_++ < s_.size();
  }
  bool Value(Json* v, int depth) {
    Space();
    // The depth limit keeps deeply nested input from using up the stack.
    if (i_ >= s_.size() || depth > 32) return false;
    const char c = s_[i_];
    if (c == '{' || c == '[') {
      v->kind = c == '{' ? Json::kObject : Json::kArray;
      ++i_;
      Space();
      if (i_ < s_.size() && s_[i_] == (c == '{' ? '}' : ']')) return ++i_, true;
      for (;;) {
        Space();
        std::string key;
        // Only objects read a key and colon here; arrays go straight on to the value.
        if (c == '{' && (!String(&key) || (Space(), i_ >= s_.size() || s_[i_++] != ':'))) return false;
        Json item;
        if (!Value(&item, depth + 1)) return false;
        if (c == '{') v->fields[key] = item; else v->items.push_back(item);
        Space();
        if (i_ >= s_.size()) return false;
        // After a comma another element must follow, so "[1,]" fails when Value meets the bracket.
        if (s_[i_] == ',') { ++i_; continue; }
        return s_[i_++] == (c == '{' ? '}' : ']');
      }
    }
    if (c == '"') return v->kind = Json::kString, String(&v->text);
    for (const char* word : {"true", "false", "null"}) {
      if (s_.compare(i_, std::strlen(word), word) == 0) {
        i_ += std::strlen(word);
        v->kind = word[0] == 'n' ? Json::kNull : Json::kBool;
        v->number = word[0] == 't';
        return true;
      }
    }
    // strtod stops at the first character that is not part of the number: for "12," it ends at the
    // comma and i_ moves on by 2.
    const char* start = s_.c_str() + i_;
    char* end = nullptr;
    v->number = std::strtod(start, &end);
    if (end == start) return false;
    v->kind = Json::kNumber;
    i_ += static_cast<std::size_t>(end - start);
    return true;
  }

  const std::string& s_;
  std::size_t i_ = 0;
};

std::string CorpusPdfDir() { return std::string(TRAXEL_CORPUS_DIR) + "/pdf"; }

TEST(ExportCorpus, EveryRecordedDocumentExportsAsRecorded) {
  const std::string text = ReadFile(CorpusPdfDir() + "/expected.json");
  if (text.empty()) GTEST_SKIP() << "no corpus at " << CorpusPdfDir();
  Json records;
  ASSERT_TRUE(JsonParser(text).Parse(&records)) << "expected.json does not parse";
  ASSERT_EQ(Json::kArray, records.kind);
  ASSERT_FALSE(records.items.empty());
  Installation inst;
  TempDir out, temp;
  for (const Json& record : records.items) {
    const std::string pdf = std::string(TRAXEL_CORPUS_DIR) + "/" + record["pdf"].text;
    SCOPED_TRACE(pdf);
    const std::string target = out / "out.3ds";
    // All documents share one target, so a file left by the one before could pass for this one's
    // result.
    std::remove(target.c_str());
    const RunResult r = inst.Export(pdf, target, {{"temp", temp.path()}});
    // A document recorded as failing must exit with 1, show exactly one alert and leave no output
    // file. The alert's wording is compared only if the record has it.
    if (record["outcome"].text != "ok") {
      EXPECT_EQ(1, r.status);
      EXPECT_EQ(1u, r.Alerts().size()) << r.err;
      if (record["message"].kind == Json::kString && !r.Alerts().empty()) {
        EXPECT_EQ(record["message"].text, r.Alerts()[0]);
      }
      EXPECT_FALSE(Exists(target));
      continue;
    }
    ASSERT_EQ(0, r.status) << r.err;
    const Read3dsResult got = Read3ds(target);
    ASSERT_TRUE(got.loaded);
    // Small meshes are one object each; the totals hold whatever the split.
    EXPECT_EQ(static_cast<std::size_t>(record["V_total"].number), got.TotalPoints());
    EXPECT_EQ(static_cast<std::size_t>(record["T_total"].number), got.TotalFaces());
    const auto& meshes = record["meshes"].items;
    // Objects are matched to meshes by position, which works only when there are as many of both.
    // A split mesh gives more objects, and then the totals above are the check.
    if (got.objects.size() == meshes.size()) {
      for (std::size_t i = 0; i < meshes.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(meshes[i]["V"].number), got.objects[i].points.size()) << i;
        EXPECT_EQ(static_cast<std::size_t>(meshes[i]["T"].number), got.objects[i].faces.size()) << i;
      }
    } else {
      EXPECT_GT(got.objects.size(), meshes.size()) << "fewer objects than meshes";
    }
    // The folder is shared by all the runs, so a file left by an earlier failing document shows up
    // here too.
    EXPECT_TRUE(NamesIn(temp.path()).empty());
  }
}

TEST(ExportCorpus, TheTriangleDocumentIsOneObjectOfThreeVerticesAndOneFace) {
  const std::string pdf = CorpusPdfDir() + "/m15_triangle.pdf";
  if (!Exists(pdf)) GTEST_SKIP() << "no corpus at " << CorpusPdfDir();
  Installation inst;
  TempDir out, temp;
  const RunResult r = inst.Export(pdf, out / "triangle.3ds", {{"temp", temp.path()}});
  ASSERT_EQ(0, r.status) << r.err;
  const Read3dsResult got = Read3ds(out / "triangle.3ds");
  ASSERT_EQ(1u, got.objects.size());
  EXPECT_EQ(3u, got.objects[0].points.size());
  ASSERT_EQ(1u, got.objects[0].faces.size());
  // Sorted because the face may start at any corner; what matters is that it uses each vertex
  // once.
  std::vector<unsigned> corners(got.objects[0].faces[0].begin(), got.objects[0].faces[0].end());
  std::sort(corners.begin(), corners.end());
  EXPECT_EQ((std::vector<unsigned>{0, 1, 2}), corners);
}

}  // namespace
}  // namespace exporttest
