// A small driver for the product's tests under Wine: starts programs, finds
// their windows and message boxes, reads texts, clicks buttons, and sets up
// and checks registry values, files and shortcuts. Text and paths are UTF-8;
// every call to Windows is its W form, so names in any script work.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace driver {

// A folder named by a Unix path in the environment (as ctest passes them),
// in the form Windows programs under Wine use ("Z:\..."). Empty when unset.
std::string FolderFromEnv(const char* variable);

std::string TempFolder();  // no trailing backslash
std::string Join(const std::string& folder, const std::string& name);

// A started process; the handle closes with the object.
class Process {
 public:
  Process() = default;
  Process(HANDLE process, DWORD id) : handle_(process), id_(id) {}
  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  ~Process();
  DWORD id() const { return id_; }
  HANDLE handle() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Waits for the end; returns the exit code, or STILL_ACTIVE on time-out.
  DWORD Wait(DWORD timeout_ms);

 private:
  HANDLE handle_ = nullptr;
  DWORD id_ = 0;
};

// Starts program with the given (already quoted) argument text in folder;
// with inherit, it inherits this process's inheritable handles.
Process Start(const std::string& program, const std::string& arguments, const std::string& folder,
              bool inherit = false);
// Opens an already running process (for waiting on it).
Process Attach(DWORD process_id);

std::string Text(HWND window);
DWORD ProcessOf(HWND window);

// Waits for a visible top-level window with this caption (and, when
// process_id is not 0, of that process). nullptr on time-out.
HWND WaitForWindow(const std::string& caption, DWORD process_id, DWORD timeout_ms);
// The same for a window of a given class, whatever its caption.
HWND WaitForClass(const char* class_name, DWORD process_id, DWORD timeout_ms);
// Waits until the window is gone.
bool WaitGone(HWND window, DWORD timeout_ms);

// The message text of a message box.
std::string MessageText(HWND box);
// Presses the button whose caption, without '&', is label. False when the
// box has no such button or does not close.
bool Press(HWND box, const std::string& label);

HWND Child(HWND parent, int id);
// Replaces the text of an edit box as typing would (select all, then one
// WM_CHAR per character, "\r" for a line break), so that its owner hears of
// every change.
void Type(HWND edit, const std::string& text);
std::vector<std::string> ListItems(HWND list);

// Registry, all REG_SZ (platform/win/registry.h underneath).
void SetString(HKEY root, const std::string& key, const std::string& name, const std::string& value);
void SetDword(HKEY root, const std::string& key, const std::string& name, DWORD value);
bool HasValue(HKEY root, const std::string& key, const std::string& name);
std::string GetString(HKEY root, const std::string& key, const std::string& name);
bool HasKey(HKEY root, const std::string& key);
void DeleteTree(HKEY root, const std::string& key);

// Files.
bool FileExists(const std::string& path);
bool FolderExists(const std::string& path);
// Creates the folder and any missing parents.
void MakeFolders(const std::string& path);
void WriteFile(const std::string& path, const std::string& data);
std::string ReadFile(const std::string& path);
bool CopyTo(const std::string& from, const std::string& to);
void DeleteFile(const std::string& path);
// The names of the files (not folders) in folder matching pattern ("*.exe").
std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern);
void RemoveTree(const std::string& folder);

// A shell link to target saved at link_path; false when it cannot be saved.
bool CreateShortcut(const std::string& target, const std::string& link_path);

}  // namespace driver
