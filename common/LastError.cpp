#include "LastError.h"

namespace {
// Empty while the module is loaded and nothing has failed yet.
std::string& LastErrorMessage() {
  static std::string message;
  return message;
}
}  // namespace

void SetLastErrorMessage(const char* message) { LastErrorMessage() = message ? message : ""; }

std::string GetLastErrorMessage() { return LastErrorMessage(); }
