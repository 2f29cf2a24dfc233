/*
 * Decides whether an install is for the machine or the user, and can restart the program with
 * administrator rights. RunElevated passes on the original arguments, waits for the new process
 * and returns its exit code as its own.
 */
#include "app/install_scope.h"

#include <windows.h>

#include <string>

#include "app/setup_main.h"
#include "platform/files.h"
#include "platform/win/handles.h"
#include "platform/win/registry.h"
#include "platform/win/shell.h"

bool CanWriteMachineRecords() { return registry::CanWrite(HKEY_LOCAL_MACHINE, kiv::kUninstallListKey); }

// An explicit request wins; an empty optional matches neither test, so write access decides.
// Asking for all users without that access gives Machine with true as the second field.
ScopeChoice ChooseInstallScope(std::optional<bool> all_users, bool can_write_machine) {
  if (all_users == false) return {kiv::InstallScope::User, false};
  if (all_users == true) return {kiv::InstallScope::Machine, !can_write_machine};
  return {can_write_machine ? kiv::InstallScope::Machine : kiv::InstallScope::User, false};
}

bool RunsElevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  unique_handle_null owned(token);
  TOKEN_ELEVATION elevation = {};
  DWORD size = 0;
  return GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) && elevation.TokenIsElevated;
}

int RunElevated(std::string* error) {
  // The arguments exactly as this process got them: everything after the
  // program's name, which ends at its closing quote or, unquoted, at the
  // first space (as CommandLineToArgvW splits it).
  const wchar_t* arguments = GetCommandLineW();
  if (*arguments == L'"') {
    for (++arguments; *arguments && *arguments != L'"'; ++arguments) {}
    if (*arguments) ++arguments;
  } else {
    while (*arguments && *arguments != L' ' && *arguments != L'\t') ++arguments;
  }
  while (*arguments == L' ' || *arguments == L'\t') ++arguments;
  // Room for the longest path Windows allows; resize then cuts it to the length returned.
  std::wstring program(32768, L'\0');
  program.resize(GetModuleFileNameW(nullptr, &program[0], DWORD(program.size())));

  SHELLEXECUTEINFOW run = {};
  run.cbSize = sizeof(run);
  // These flags keep a process handle to wait on, finish the start before the call returns, and
  // suppress the shell's error boxes, so failures are reported through error.
  run.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  run.lpVerb = L"runas";
  run.lpFile = program.c_str();
  run.lpParameters = arguments;
  run.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteWith(&run)) {
    DWORD code = GetLastError();
    // Declining the elevation prompt counts as cancelling, and error stays untouched.
    if (code == ERROR_CANCELLED) return kExitCancelled;
    *error = files::SystemErrorText(code);
    return kExitFailed;
  }
  if (!run.hProcess) return kExitInstalled;  // the system handed the start to a process of its own
  unique_handle_null process(run.hProcess);
  WaitForSingleObject(run.hProcess, INFINITE);
  // Remains the result if the exit code cannot be read.
  DWORD exit_code = kExitFailed;
  GetExitCodeProcess(run.hProcess, &exit_code);
  return int(exit_code);
}
