// The MFC classes the plug-in and the maker's libraries use, for systems without MFC:
// CString for narrow texts, CWinApp as the base of a module's application object.
#pragma once

#if defined(_WIN32)
#include <afxwin.h>
#else

#include <cstdarg>
#include <cstdio>
#include <string>

#include "win32.h"

class CString {
 public:
  CString() = default;
  CString(const char* text) : m_s(text ? text : "") {}  // NOLINT: implicit, as in MFC
  CString(const std::string& text) : m_s(text) {}     // NOLINT
  operator LPCSTR() const { return m_s.c_str(); }     // NOLINT
  LPCSTR GetString() const { return m_s.c_str(); }
  int GetLength() const { return static_cast<int>(m_s.size()); }
  bool IsEmpty() const { return m_s.empty(); }
  void Empty() { m_s.clear(); }
  CString& operator=(const char* text) {
    m_s = text ? text : "";
    return *this;
  }
  CString& operator+=(const CString& other) {
    m_s += other.m_s;
    return *this;
  }
  bool operator==(const CString& other) const { return m_s == other.m_s; }
  bool operator!=(const CString& other) const { return m_s != other.m_s; }
  bool operator==(const char* other) const { return m_s == (other ? other : ""); }
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    if (n < 0) {
      m_s.clear();
    } else {
      std::string out(static_cast<std::size_t>(n) + 1, '\0');
      std::vsnprintf(&out[0], out.size(), format, args);
      out.resize(static_cast<std::size_t>(n));
      m_s.swap(out);
    }
    va_end(args);
  }
  const std::string& str() const { return m_s; }

 private:
  std::string m_s;
};

inline CString operator+(const CString& a, const CString& b) {
  CString r(a);
  r += b;
  return r;
}

// The application object of a module. Constructing one makes it the module's
// current application; InitInstance and ExitInstance run when the module is
// attached and detached.
class CWinApp {
 public:
  explicit CWinApp(LPCSTR lpszAppName = nullptr) : m_pszAppName(lpszAppName) {}
  virtual ~CWinApp() = default;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  LPCSTR m_pszAppName;
};

#endif
