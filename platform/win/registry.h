// The registry as every program of the project reads and writes it: string
// values read and written, raw values kept and put back, values and keys
// deleted. Key paths are relative to their root, backslash-separated, without
// a leading backslash; an empty value name is the key's default value; text
// is UTF-8, stored as UTF-16 REG_SZ (which is what readers of either form
// see). Nothing here throws: each call returns what happened.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

// The advapi32 calls behind every function below. Tests put their own in
// place to play a user whom Windows refuses access (Wine grants every
// access). Keys handed out must be real keys: they are closed with
// RegCloseKey. Each returns a Win32 error code (ERROR_SUCCESS).
struct RegistryApi {
  LONG (*CreateKey)(HKEY root, const wchar_t* path, REGSAM access, HKEY* key);  // non-volatile, creates parents
  LONG (*OpenKey)(HKEY root, const wchar_t* path, REGSAM access, HKEY* key);
  LONG (*SetValue)(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size);
  LONG (*QueryValue)(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size);
  LONG (*DeleteValue)(HKEY key, const wchar_t* name);
  LONG (*DeleteTree)(HKEY root, const wchar_t* path);  // the key with everything below it
};

// The one that calls advapi32.
const RegistryApi& SystemRegistry();
// Puts api in place (nullptr: the system's) and returns the one it replaces.
const RegistryApi* SetRegistryApi(const RegistryApi* api);

namespace registry {

enum class Read { Found, Missing, WrongType };

struct StringValue {
  Read status = Read::Missing;
  std::string text;  // up to the first zero character
};

// Reads a REG_SZ or REG_EXPAND_SZ value (unexpanded), opening the key for
// reading only. A missing key, a key that may not be read and a missing
// value are Missing; an empty value is Found with no text; any other type is
// WrongType.
StringValue ReadString(HKEY root, const std::string& key, const std::string& name);

// Writes value as REG_SZ, creating the key and its missing parents with the
// given access; the error code of the failing call, or ERROR_SUCCESS.
LONG WriteString(HKEY root, const std::string& key, const std::string& name, const std::string& value,
                 REGSAM access = KEY_ALL_ACCESS);

// A value exactly as stored, to be put back later.
struct RawValue {
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
};
// The value, or nothing when it (or its key) is missing or cannot be read.
std::optional<RawValue> ReadRaw(HKEY root, const std::string& key, const std::string& name);
LONG WriteRaw(HKEY root, const std::string& key, const std::string& name, const RawValue& value);

bool KeyExists(HKEY root, const std::string& key);
// Whether this user may change the key: it opens for setting values and
// making subkeys. False for a missing key too.
bool CanWrite(HKEY root, const std::string& key);
// Delete a value, or a key with everything below it; a missing one is
// ERROR_SUCCESS.
LONG DeleteValue(HKEY root, const std::string& key, const std::string& name);
LONG DeleteKey(HKEY root, const std::string& key);
// Deletes the key when it holds no value and no subkey; ERROR_SUCCESS also
// when it is missing or not empty.
LONG DeleteKeyIfEmpty(HKEY root, const std::string& key);

}  // namespace registry
