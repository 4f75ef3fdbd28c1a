// The Win32 subset that the Windows flavour calls: kernel32 (handles, mutexes, tick count, last
// error, modules and their resources, UTF-8 conversion), user32 (window classes, windows, device
// contexts, window procedures and properties, painting, messages, the mouse and keys), gdi32
// (pixel formats, buffer swaps, pixels of a window) and opengl32 (WGL), with the wide-path file
// opening of the C runtime.
//
// Linux stand-in: windows live in memory and are never shown; a window's device context is an EGL
// pbuffer surface on Mesa's surfaceless platform; a module is an ELF shared object, its instance
// handle the address its ELF header is mapped at, its resources a table that the resource compiler
// links into it. wchar_t holds 32-bit code points here, so wide strings carry no surrogate pairs.
#pragma once

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

// x86-64 Windows has one calling convention; the markers are kept so declarations read as usual.
#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef int INT;
typedef WORD ATOM;
typedef wchar_t WCHAR;
typedef char CHAR;
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef const WCHAR* LPCWCH;
typedef CHAR* LPSTR;
typedef const CHAR* LPCSTR;
typedef const CHAR* LPCCH;
typedef BOOL* LPBOOL;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef uintptr_t UINT_PTR;
typedef intptr_t INT_PTR;
typedef uintptr_t ULONG_PTR;
typedef intptr_t LONG_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;

#define TRUE 1
#define FALSE 0

typedef void* HANDLE;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HWND__* HWND;
typedef struct HDC__* HDC;
typedef struct HGLRC__* HGLRC;
typedef struct HICON__* HICON;
typedef struct HCURSOR__* HCURSOR;
typedef struct HBRUSH__* HBRUSH;
typedef struct HMENU__* HMENU;
typedef struct HRSRC__* HRSRC;
typedef void* HGLOBAL;
typedef void* HGDIOBJ;
typedef INT_PTR (*FARPROC)(void);

typedef struct _SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
} SECURITY_ATTRIBUTES, *LPSECURITY_ATTRIBUTES;

// ---- kernel32: errors -----------------------------------------------------------------------

#define ERROR_SUCCESS 0
#define ERROR_FILE_NOT_FOUND 2
#define ERROR_NOT_ENOUGH_MEMORY 8
#define ERROR_INVALID_HANDLE 6
#define ERROR_INVALID_DATA 13
#define ERROR_NOT_SUPPORTED 50
#define ERROR_INVALID_PARAMETER 87
#define ERROR_INSUFFICIENT_BUFFER 122
#define ERROR_MOD_NOT_FOUND 126
#define ERROR_PROC_NOT_FOUND 127
#define ERROR_BAD_EXE_FORMAT 193
#define ERROR_NOT_OWNER 288
#define ERROR_NO_UNICODE_TRANSLATION 1113
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813
#define ERROR_RESOURCE_NAME_NOT_FOUND 1814
#define ERROR_RESOURCE_LANG_NOT_FOUND 1815
#define ERROR_INVALID_WINDOW_HANDLE 1400
#define ERROR_CLASS_ALREADY_EXISTS 1410
#define ERROR_CLASS_DOES_NOT_EXIST 1411
#define ERROR_CLASS_HAS_WINDOWS 1412
#define ERROR_INVALID_INDEX 1413
#define ERROR_INVALID_PIXEL_FORMAT 2000
#define ERROR_BUSY 170

DWORD WINAPI GetLastError(void);
void WINAPI SetLastError(DWORD code);

// ---- kernel32: handles, mutexes, time ------------------------------------------------------

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu

// Mutexes are unnamed here: a name is refused (ERROR_NOT_SUPPORTED). Ownership is per thread and
// recursive; a thread that ends while owning one leaves it abandoned for the next waiter.
HANDLE WINAPI CreateMutexW(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCWSTR name);
BOOL WINAPI ReleaseMutex(HANDLE mutex);
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
BOOL WINAPI CloseHandle(HANDLE handle);
DWORD WINAPI GetTickCount(void);

// ---- kernel32: modules and resources -------------------------------------------------------

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u

#define MAKEINTRESOURCEW(i) ((LPWSTR)(ULONG_PTR)(WORD)(i))
#define IS_INTRESOURCE(p) ((((ULONG_PTR)(p)) >> 16) == 0)
#define RT_RCDATA MAKEINTRESOURCEW(10)
#define RT_MANIFEST MAKEINTRESOURCEW(24)
#define MAKELANGID(primary, sub) ((WORD)((((WORD)(sub)) << 10) | (WORD)(primary)))
#define LANG_NEUTRAL 0x00
#define LANG_ENGLISH 0x09
#define SUBLANG_NEUTRAL 0x00
#define SUBLANG_ENGLISH_US 0x01

// LoadLibraryW runs the module (dlopen). With one of the data-file flags LoadLibraryExW only maps
// the file for its resources; the handle then has its lowest bit set and names no code.
HMODULE WINAPI LoadLibraryW(LPCWSTR fileName);
HMODULE WINAPI LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
BOOL WINAPI FreeLibrary(HMODULE module);
FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName);
// Null: the program itself. A name is matched against the file names of the loaded modules,
// letter case ignored.
HMODULE WINAPI GetModuleHandleW(LPCWSTR moduleName);

// Types and names are integer ids (MAKEINTRESOURCEW, or a text "#123") or texts, which compare
// without regard to letter case. FindResourceW prefers the neutral language, then US English,
// then any.
HRSRC WINAPI FindResourceW(HMODULE module, LPCWSTR name, LPCWSTR type);
HRSRC WINAPI FindResourceExW(HMODULE module, LPCWSTR type, LPCWSTR name, WORD language);
DWORD WINAPI SizeofResource(HMODULE module, HRSRC resource);
HGLOBAL WINAPI LoadResource(HMODULE module, HRSRC resource);
LPVOID WINAPI LockResource(HGLOBAL data);

// ---- kernel32: text conversion -------------------------------------------------------------

// Only UTF-8 is converted, and strictly: ill-formed input fails with
// ERROR_NO_UNICODE_TRANSLATION whether or not the caller asked for the error flag.
#define CP_UTF8 65001u
#define MB_ERR_INVALID_CHARS 0x00000008u
#define WC_ERR_INVALID_CHARS 0x00000080u

int WINAPI MultiByteToWideChar(UINT codePage, DWORD flags, LPCCH multiByte, int multiByteCount, LPWSTR wide,
                               int wideCount);
int WINAPI WideCharToMultiByte(UINT codePage, DWORD flags, LPCWCH wide, int wideCount, LPSTR multiByte,
                               int multiByteCount, LPCCH defaultChar, LPBOOL usedDefaultChar);

// ---- user32: window classes, windows, device contexts --------------------------------------

typedef int16_t SHORT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT, *LPPOINT;

typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
} RECT, *LPRECT;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

typedef struct tagWNDCLASSEXW {
  UINT cbSize;
  UINT style;
  WNDPROC lpfnWndProc;
  int cbClsExtra;
  int cbWndExtra;
  HINSTANCE hInstance;
  HICON hIcon;
  HCURSOR hCursor;
  HBRUSH hbrBackground;
  LPCWSTR lpszMenuName;
  LPCWSTR lpszClassName;
  HICON hIconSm;
} WNDCLASSEXW;

#define CS_VREDRAW 0x0001u
#define CS_HREDRAW 0x0002u
#define CS_OWNDC 0x0020u

#define WS_OVERLAPPED 0x00000000u
#define WS_CHILD 0x40000000u
#define WS_VISIBLE 0x10000000u

#define IDC_ARROW MAKEINTRESOURCEW(32512)

// Class names compare without regard to letter case, within one instance handle.
ATOM WINAPI RegisterClassExW(const WNDCLASSEXW* windowClass);
// Fails with ERROR_CLASS_HAS_WINDOWS while windows of the class exist.
BOOL WINAPI UnregisterClassW(LPCWSTR className, HINSTANCE instance);
// Windows have no frame here: the client area is the whole width and height.
HWND WINAPI CreateWindowExW(DWORD exStyle, LPCWSTR className, LPCWSTR windowName, DWORD style, int x, int y, int width,
                            int height, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param);
BOOL WINAPI DestroyWindow(HWND window);
BOOL WINAPI IsWindow(HWND window);
int WINAPI GetClassNameW(HWND window, LPWSTR className, int maxCount);
int WINAPI GetWindowTextW(HWND window, LPWSTR text, int maxCount);
HCURSOR WINAPI LoadCursorW(HINSTANCE instance, LPCWSTR cursorName);

// Each window has one device context, handed out by every GetDC until the window is destroyed.
HDC WINAPI GetDC(HWND window);
int WINAPI ReleaseDC(HWND window, HDC dc);
HWND WINAPI WindowFromDC(HDC dc);

// ---- user32: window procedures, properties, painting, messages ------------------------------

#define WM_NULL 0x0000u
#define WM_DESTROY 0x0002u
#define WM_SIZE 0x0005u
#define WM_PAINT 0x000Fu
#define WM_CLOSE 0x0010u
#define WM_QUIT 0x0012u
#define WM_KEYDOWN 0x0100u
#define WM_KEYUP 0x0101u
#define WM_CHAR 0x0102u
#define WM_MOUSEMOVE 0x0200u
#define WM_LBUTTONDOWN 0x0201u
#define WM_LBUTTONUP 0x0202u
#define WM_MOUSEWHEEL 0x020Au
#define WM_USER 0x0400u

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define PM_NOREMOVE 0x0000u
#define PM_REMOVE 0x0001u

typedef struct tagMSG {
  HWND hwnd;
  UINT message;
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;
  POINT pt;
} MSG, *LPMSG;

// GWLP_WNDPROC and GWLP_USERDATA only; another index fails with ERROR_INVALID_INDEX.
LONG_PTR WINAPI GetWindowLongPtrW(HWND window, int index);
// Returns the previous value; 0 with ERROR_SUCCESS when that was 0.
LONG_PTR WINAPI SetWindowLongPtrW(HWND window, int index, LONG_PTR value);
// A null procedure: nothing runs, the result is 0.
LRESULT WINAPI CallWindowProcW(WNDPROC procedure, HWND window, UINT message, WPARAM wParam, LPARAM lParam);
// Answers WM_PAINT by validating the window, as BeginPaint and EndPaint would; every other
// message with 0.
LRESULT WINAPI DefWindowProcW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Property names compare without regard to letter case; an integer atom names a property too.
BOOL WINAPI SetPropW(HWND window, LPCWSTR name, HANDLE data);
HANDLE WINAPI GetPropW(HWND window, LPCWSTR name);
HANDLE WINAPI RemovePropW(HWND window, LPCWSTR name);

// The whole client area when no rectangle is given. A null window is refused here: the stand-in
// does not repaint every window of the desktop.
BOOL WINAPI InvalidateRect(HWND window, const RECT* rect, BOOL erase);
BOOL WINAPI ValidateRect(HWND window, const RECT* rect);
// Whether the window needs painting, and the smallest rectangle around what does.
BOOL WINAPI GetUpdateRect(HWND window, LPRECT rect, BOOL erase);
// Sends WM_PAINT at once when the window needs painting.
BOOL WINAPI UpdateWindow(HWND window);

// Windows have no frame: the client area starts at the window's position, which is on the screen
// for a window without parent and in the parent's client area for a child.
BOOL WINAPI GetClientRect(HWND window, LPRECT rect);
BOOL WINAPI ScreenToClient(HWND window, LPPOINT point);
BOOL WINAPI ClientToScreen(HWND window, LPPOINT point);
// A new size gives the window's device context a new drawing surface of that size; its visible
// picture starts black again.
BOOL WINAPI MoveWindow(HWND window, int x, int y, int width, int height, BOOL repaint);

// Each thread has one message queue, for the windows it created and for messages posted to no
// window. SendMessageW runs the window's procedure on the calling thread. GetMessageW and
// PeekMessageW return posted messages first, then WM_QUIT, then a WM_PAINT for a window of the
// thread that needs painting; GetMessageW waits for one of them.
LRESULT WINAPI SendMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
BOOL WINAPI PostMessageW(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
void WINAPI PostQuitMessage(int exitCode);
BOOL WINAPI GetMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax);
BOOL WINAPI PeekMessageW(LPMSG message, HWND window, UINT filterMin, UINT filterMax, UINT removeMessage);
LRESULT WINAPI DispatchMessageW(const MSG* message);

// ---- user32: the mouse and the keys -----------------------------------------------------------

#define VK_LBUTTON 0x01
#define VK_RBUTTON 0x02
#define VK_MBUTTON 0x04

#define MOUSEEVENTF_MOVE 0x0001u
#define MOUSEEVENTF_LEFTDOWN 0x0002u
#define MOUSEEVENTF_LEFTUP 0x0004u
#define MOUSEEVENTF_RIGHTDOWN 0x0008u
#define MOUSEEVENTF_RIGHTUP 0x0010u
#define MOUSEEVENTF_MIDDLEDOWN 0x0020u
#define MOUSEEVENTF_MIDDLEUP 0x0040u

// The one cursor of the desktop, in screen coordinates; it is not confined to a screen size.
BOOL WINAPI GetCursorPos(LPPOINT point);
BOOL WINAPI SetCursorPos(int x, int y);
// Bit 0x8000 while the key or mouse button is down.
SHORT WINAPI GetAsyncKeyState(int virtualKey);
// The user's hand on the mouse: moves the cursor by (dx, dy) pixels and presses or lets go of its
// buttons. The state changes at once; no input messages are generated, so a program that wants
// to hear of it polls, or is sent messages by whoever plays the user.
void WINAPI mouse_event(DWORD flags, DWORD dx, DWORD dy, DWORD data, ULONG_PTR extraInfo);

// ---- gdi32: pixel formats, buffers, stock objects ------------------------------------------

typedef struct tagPIXELFORMATDESCRIPTOR {
  WORD nSize;
  WORD nVersion;
  DWORD dwFlags;
  BYTE iPixelType;
  BYTE cColorBits;
  BYTE cRedBits;
  BYTE cRedShift;
  BYTE cGreenBits;
  BYTE cGreenShift;
  BYTE cBlueBits;
  BYTE cBlueShift;
  BYTE cAlphaBits;
  BYTE cAlphaShift;
  BYTE cAccumBits;
  BYTE cAccumRedBits;
  BYTE cAccumGreenBits;
  BYTE cAccumBlueBits;
  BYTE cAccumAlphaBits;
  BYTE cDepthBits;
  BYTE cStencilBits;
  BYTE cAuxBuffers;
  BYTE iLayerType;
  BYTE bReserved;
  DWORD dwLayerMask;
  DWORD dwVisibleMask;
  DWORD dwDamageMask;
} PIXELFORMATDESCRIPTOR;

#define PFD_DOUBLEBUFFER 0x00000001u
#define PFD_DRAW_TO_WINDOW 0x00000004u
#define PFD_SUPPORT_OPENGL 0x00000020u
#define PFD_TYPE_RGBA 0
#define PFD_MAIN_PLANE 0

#define BLACK_BRUSH 4
#define CLR_INVALID 0xFFFFFFFFu
#define RGB(r, g, b) ((COLORREF)(((BYTE)(r)) | ((WORD)((BYTE)(g)) << 8) | (((DWORD)(BYTE)(b)) << 16)))

// The formats are the EGL configurations that render OpenGL into pbuffers with 8-bit colour
// channels; indices start at 1, 0 means none.
int WINAPI ChoosePixelFormat(HDC dc, const PIXELFORMATDESCRIPTOR* descriptor);
// A window's pixel format can be set once; the device context then gets its drawing surface.
BOOL WINAPI SetPixelFormat(HDC dc, int format, const PIXELFORMATDESCRIPTOR* descriptor);
int WINAPI GetPixelFormat(HDC dc);
// Presents the back buffer: what was drawn becomes the window's visible picture, which GetPixel
// reads (top row first, as Windows counts).
BOOL WINAPI SwapBuffers(HDC dc);
COLORREF WINAPI GetPixel(HDC dc, int x, int y);
HGDIOBJ WINAPI GetStockObject(int object);

// ---- opengl32: WGL ---------------------------------------------------------------------------

HGLRC WINAPI wglCreateContext(HDC dc);
BOOL WINAPI wglDeleteContext(HGLRC context);
// A null context makes none current on the calling thread.
BOOL WINAPI wglMakeCurrent(HDC dc, HGLRC context);
HGLRC WINAPI wglGetCurrentContext(void);
HDC WINAPI wglGetCurrentDC(void);

// ---- C runtime: files by wide path -----------------------------------------------------------

// Opens for reading only ("r", "rt", "rb"). Backslashes separate folders as slashes do. Text
// mode reads CR LF as LF and ends at a Ctrl-Z byte; a folder does not open.
FILE* _wfopen(const wchar_t* fileName, const wchar_t* mode);

#ifdef __cplusplus
}
#endif
