// The Win32 calls the plug-in makes, for systems that have no Win32.
// On Windows the system's own headers take this one's place.
#pragma once

#if defined(_WIN32)
#include <windows.h>
#else

#include <cstddef>
#include <cstdint>

#define DESKTOP_API __attribute__((visibility("default")))
#define WINAPI
#define CALLBACK

typedef int BOOL;
typedef unsigned int UINT;
typedef uint32_t DWORD;
typedef const char* LPCSTR;
typedef char* LPSTR;
typedef void* HANDLE;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef struct HBITMAP__* HBITMAP;
typedef void* HGDIOBJ;
typedef void* LPVOID;
typedef int (*FARPROC)(void);

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif
#define MAX_PATH 260
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008
#define SW_SHOW 5
#define IDOK 1
#define IDCANCEL 2
#define MAKEINTRESOURCEA(i) (reinterpret_cast<LPCSTR>(static_cast<uintptr_t>(static_cast<uint16_t>(i))))
#define RT_BITMAP 2
#define SE_ERR_NOASSOC 31
#define _MAX_DRIVE 3
#define _MAX_DIR 256
#define _MAX_FNAME 256
#define _MAX_EXT 256

// What GetObjectA tells about a bitmap.
typedef struct tagBITMAP {
  int32_t bmType;
  int32_t bmWidth;
  int32_t bmHeight;
  int32_t bmWidthBytes;
  uint16_t bmPlanes;
  uint16_t bmBitsPixel;
  LPVOID bmBits;
} BITMAP;

extern "C" {
// Loads a module. A bare name is looked for beside the running executable first,
// then by the system's search; a name with a folder is loaded from there.
DESKTOP_API HMODULE WINAPI LoadLibraryExA(LPCSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
DESKTOP_API FARPROC WINAPI GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
DESKTOP_API BOOL WINAPI FreeLibrary(HMODULE hLibModule);

// The handle of a module already loaded into the process, found by its file name;
// null names the executable.
DESKTOP_API HMODULE WINAPI GetModuleHandleA(LPCSTR lpModuleName);
// The full path of a loaded module (null: the executable). Returns the length
// copied, truncated to nSize - 1 characters and always terminated.
DESKTOP_API DWORD WINAPI GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize);
// A bitmap resource of a module, or null.
DESKTOP_API HBITMAP WINAPI LoadBitmapA(HINSTANCE hInstance, LPCSTR lpBitmapName);
// Fills a BITMAP for a bitmap handle; returns the bytes written, 0 for anything else.
DESKTOP_API int WINAPI GetObjectA(HGDIOBJ h, int c, LPVOID pv);
DESKTOP_API BOOL WINAPI DeleteObject(HGDIOBJ ho);
// Opens a file with the desktop's opener. Above 32 on success, else an error code
// (2: file not found, 31: nothing to open it with).
DESKTOP_API HINSTANCE WINAPI ShellExecuteA(HWND hwnd, LPCSTR lpOperation, LPCSTR lpFile,
                                           LPCSTR lpParameters, LPCSTR lpDirectory, int nShowCmd);

DESKTOP_API void _splitpath(const char* path, char* drive, char* dir, char* fname, char* ext);
DESKTOP_API int _unlink(const char* path);
}

#endif
