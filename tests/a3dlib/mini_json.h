// Just enough JSON to read the corpus index: objects, arrays, strings without
// escapes beyond \" and \\, numbers, true/false/null.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

// One value of any kind. The kind field tells which of the other members is meaningful; the rest
// keep their defaults.
struct Json {
  enum Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = kNull;
  double number = 0;
  bool boolean = false;
  std::string text;
  std::vector<Json> items;
  std::map<std::string, Json> fields;

  bool Has(const std::string& key) const { return kind == kObject && fields.count(key) != 0; }
  // Throws when the key is absent, and also on anything but an object, whose field map is empty.
  const Json& operator[](const std::string& key) const {
    auto it = fields.find(key);
    if (it == fields.end()) throw std::runtime_error("missing key " + key);
    return it->second;
  }
  // The fallback is used only for an absent key: a key that holds a string gives 0.
  double Number(const std::string& key, double fallback) const { return Has(key) ? (*this)[key].number : fallback; }

  static Json Parse(const std::string& s) {
    size_t pos = 0;
    Json j = ParseValue(s, pos);
    return j;
  }

 private:
  // The cast to unsigned char matters because isspace is undefined for negative values.
  static void Space(const std::string& s, size_t& pos) {
    while (pos < s.size() && std::isspace(static_cast<unsigned char>(s[pos]))) ++pos;
  }
  // Expects pos on the opening quote and leaves it just past the closing one.
  static std::string ParseString(const std::string& s, size_t& pos) {
    std::string out;
    ++pos;  // opening quote
    while (pos < s.size() && s[pos] != '"') {
      // Skipping the backslash takes the next character literally, so an escaped quote does not
      // end the string.
      if (s[pos] == '\\' && pos + 1 < s.size()) ++pos;
      out += s[pos++];
    }
    ++pos;
    return out;
  }
  // Recursive: nested values advance the same pos, so each caller resumes right after the value
  // just read.
  static Json ParseValue(const std::string& s, size_t& pos) {
    Space(s, pos);
    if (pos >= s.size()) throw std::runtime_error("unexpected end of JSON");
    Json j;
    char c = s[pos];
    if (c == '{') {
      j.kind = kObject;
      ++pos;
      Space(s, pos);
      while (pos < s.size() && s[pos] != '}') {
        std::string key = ParseString(s, pos);
        Space(s, pos);
        ++pos;  // colon
        // A repeated key overwrites the earlier value.
        j.fields[key] = ParseValue(s, pos);
        Space(s, pos);
        if (pos < s.size() && s[pos] == ',') ++pos;
        Space(s, pos);
      }
      ++pos;
    } else if (c == '[') {
      j.kind = kArray;
      ++pos;
      Space(s, pos);
      while (pos < s.size() && s[pos] != ']') {
        j.items.push_back(ParseValue(s, pos));
        Space(s, pos);
        if (pos < s.size() && s[pos] == ',') ++pos;
        Space(s, pos);
      }
      ++pos;
    } else if (c == '"') {
      j.kind = kString;
      j.text = ParseString(s, pos);
    } else if (s.compare(pos, 4, "true") == 0 || s.compare(pos, 5, "false") == 0) {
      j.kind = kBool;
      j.boolean = s[pos] == 't';
      pos += j.boolean ? 4 : 5;
    } else if (s.compare(pos, 4, "null") == 0) {
      // The kind is already kNull by default.
      pos += 4;
    } else {
      j.kind = kNumber;
      const char* start = s.c_str() + pos;
      char* end = nullptr;
      j.number = std::strtod(start, &end);
      // Without this check pos would not advance, and an enclosing array would loop forever on a
      // stray character.
      if (end == start) throw std::runtime_error("bad JSON value");
      pos += size_t(end - start);
    }
    return j;
  }
};
