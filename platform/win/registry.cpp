// The registry through advapi32's wide calls, behind the RegistryApi seam.
#include "platform/win/registry.h"

#include "platform/win/handles.h"
#include "platform/win/text.h"

namespace {

LONG SystemCreateKey(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  return RegCreateKeyExW(root, path, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key, nullptr);
}
LONG SystemOpenKey(HKEY root, const wchar_t* path, REGSAM access, HKEY* key) {
  return RegOpenKeyExW(root, path, 0, access, key);
}
LONG SystemSetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) {
  return RegSetValueExW(key, name, 0, type, data, size);
}
LONG SystemQueryValue(HKEY key, const wchar_t* name, DWORD* type, BYTE* data, DWORD* size) {
  return RegQueryValueExW(key, name, nullptr, type, data, size);
}
LONG SystemDeleteValue(HKEY key, const wchar_t* name) { return RegDeleteValueW(key, name); }
LONG SystemDeleteTree(HKEY root, const wchar_t* path) {
  LONG status = RegDeleteTreeW(root, path);  // empties the key; the key itself stays
  // RegDeleteKeyW refuses a key that still has subkeys, so this runs only once the tree below is
  // gone; an earlier failure is returned with the key left in place.
  if (status == ERROR_SUCCESS) status = RegDeleteKeyW(root, path);
  return status;
}

const RegistryApi kSystemRegistry = {SystemCreateKey, SystemOpenKey,     SystemSetValue,
                                     SystemQueryValue, SystemDeleteValue, SystemDeleteTree};
// The table that the functions below call through. It is never null, and it is a plain pointer
// without locking, so it must not be swapped while another thread is using the registry.
const RegistryApi* g_registry = &kSystemRegistry;

bool Gone(LONG status) { return status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND; }

// The key, or nothing (with the reason in *status).
unique_hkey Open(HKEY root, const std::string& key, REGSAM access, LONG* status) {
  HKEY h = nullptr;
  *status = g_registry->OpenKey(root, text::ToWide(key).c_str(), access, &h);
  return *status == ERROR_SUCCESS ? unique_hkey(h) : unique_hkey();
}

// The value's type and bytes, reading again while it grows between the
// size query and the read.
LONG Query(HKEY key, const std::wstring& name, DWORD* type, std::vector<BYTE>* data) {
  DWORD size = 0;
  LONG status = g_registry->QueryValue(key, name.c_str(), type, nullptr, &size);
  while (status == ERROR_SUCCESS) {
    data->assign(size, 0);
    // Goes in as the buffer's size and comes out as the value's, so size still holds what was
    // allocated when the two are compared below.
    DWORD got = size;
    status = g_registry->QueryValue(key, name.c_str(), type, data->data(), &got);
    if (status == ERROR_SUCCESS) {
      // The value may have shrunk since the size query; this drops the zero filling beyond the
      // bytes really read.
      data->resize(got);
      break;
    }
    if (status != ERROR_MORE_DATA) break;
    // Takes the reported size if it is larger, else more than doubles: from 10 bytes, a report of
    // 24 gives 24, and a report of 10 gives 22. The + 2 lets the size grow even from 0.
    size = got > size ? got : size * 2 + 2;
    status = ERROR_SUCCESS;
  }
  return status;
}

}  // namespace

const RegistryApi& SystemRegistry() { return kSystemRegistry; }

// The table is not copied, so it must outlive its time in place. The returned pointer is never
// null and can be passed back to restore the earlier table.
const RegistryApi* SetRegistryApi(const RegistryApi* api) {
  const RegistryApi* previous = g_registry;
  g_registry = api ? api : &kSystemRegistry;
  return previous;
}

namespace registry {

StringValue ReadString(HKEY root, const std::string& key, const std::string& name) {
  StringValue value;
  LONG status;
  // Reading needs no more than read access; asking for more would hide the
  // values from a user who may not write them.
  unique_hkey k = Open(root, key, KEY_READ, &status);
  if (!k) return value;
  DWORD type = REG_NONE;
  std::vector<BYTE> data;
  if (Query(k.get(), text::ToWide(name), &type, &data) != ERROR_SUCCESS) return value;
  // Tested before the type, so a value without bytes is Found with empty text whatever its type.
  if (data.empty()) {
    value.status = Read::Found;
    return value;
  }
  if (type != REG_SZ && type != REG_EXPAND_SZ) {
    value.status = Read::WrongType;
    return value;
  }
  // A stored string need not end in a zero, nor end at its first one.
  const auto* chars = reinterpret_cast<const wchar_t*>(data.data());
  // The division drops an odd last byte: 7 bytes count as 3 characters, and without a zero among
  // them all 3 are the text.
  size_t count = data.size() / sizeof(wchar_t), length = 0;
  while (length < count && chars[length] != L'\0') ++length;
  value.status = Read::Found;
  value.text = text::ToUtf8(chars, length);
  return value;
}

LONG WriteString(HKEY root, const std::string& key, const std::string& name, const std::string& value,
                 REGSAM access) {
  HKEY h = nullptr;
  // The access must include KEY_SET_VALUE, or the write below is refused. A key created here stays
  // even when that write fails.
  LONG status = g_registry->CreateKey(root, text::ToWide(key).c_str(), access, &h);
  if (status != ERROR_SUCCESS) return status;
  unique_hkey k(h);
  std::wstring wide = text::ToWide(value);
  // The size is in bytes and includes the terminating zero: "abc" is stored as (3 + 1) * 2 = 8
  // bytes.
  return g_registry->SetValue(k.get(), text::ToWide(name).c_str(), REG_SZ, reinterpret_cast<const BYTE*>(wide.c_str()),
                              DWORD((wide.size() + 1) * sizeof(wchar_t)));
}

std::optional<RawValue> ReadRaw(HKEY root, const std::string& key, const std::string& name) {
  LONG status;
  unique_hkey k = Open(root, key, KEY_READ, &status);
  if (!k) return std::nullopt;
  RawValue value;
  if (Query(k.get(), text::ToWide(name), &value.type, &value.data) != ERROR_SUCCESS) return std::nullopt;
  return value;
}

// Puts the bytes back under their own type with no terminator added, so a string stored without
// one returns unchanged. A key deleted in the meantime is created again.
LONG WriteRaw(HKEY root, const std::string& key, const std::string& name, const RawValue& value) {
  HKEY h = nullptr;
  LONG status = g_registry->CreateKey(root, text::ToWide(key).c_str(), KEY_SET_VALUE, &h);
  if (status != ERROR_SUCCESS) return status;
  unique_hkey k(h);
  return g_registry->SetValue(k.get(), text::ToWide(name).c_str(), value.type, value.data.data(),
                              DWORD(value.data.size()));
}

bool KeyExists(HKEY root, const std::string& key) {
  LONG status;
  // A refused open still proves that the key is there. Open has set status by the time the right
  // side of || reads it, and the temporary handle closes with the statement.
  return bool(Open(root, key, KEY_QUERY_VALUE, &status)) || status == ERROR_ACCESS_DENIED;
}

bool CanWrite(HKEY root, const std::string& key) {
  LONG status;
  return bool(Open(root, key, KEY_SET_VALUE | KEY_CREATE_SUB_KEY, &status));
}

LONG DeleteValue(HKEY root, const std::string& key, const std::string& name) {
  LONG status;
  unique_hkey k = Open(root, key, KEY_SET_VALUE, &status);
  // Without the key there is no value either, so a missing key counts as done; other failures,
  // such as refused access, are returned.
  if (!k) return Gone(status) ? ERROR_SUCCESS : status;
  status = g_registry->DeleteValue(k.get(), text::ToWide(name).c_str());
  return Gone(status) ? ERROR_SUCCESS : status;
}

LONG DeleteKey(HKEY root, const std::string& key) {
  LONG status = g_registry->DeleteTree(root, text::ToWide(key).c_str());
  return Gone(status) ? ERROR_SUCCESS : status;
}

LONG DeleteKeyIfEmpty(HKEY root, const std::string& key) {
  LONG status;
  unique_hkey k = Open(root, key, KEY_READ, &status);
  if (!k) return Gone(status) ? ERROR_SUCCESS : status;
  DWORD subkeys = 0, values = 0;
  // A failed count is treated like a key in use: the key is kept and the result is still
  // ERROR_SUCCESS.
  if (RegQueryInfoKeyW(k.get(), nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr, nullptr,
                       nullptr, nullptr) != ERROR_SUCCESS ||
      subkeys || values)
    return ERROR_SUCCESS;
  // Windows removes a deleted key only when its last handle is closed, so this one is given up
  // first.
  k.reset();
  return DeleteKey(root, key);
}

}  // namespace registry
