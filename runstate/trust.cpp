// The rule for trusting what one run leaves for the next (trust.h).
#include "runstate/trust.h"

#include <aclapi.h>
#include <sddl.h>

#include "platform/exceptions.h"
#include "platform/win/text.h"

namespace trust {
namespace {

const wchar_t kTrustedInstaller[] = L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464";
// Reads as O:BA, then D:P. P keeps the parent folder's entries out, and OICI passes both grants on
// to the files and folders made inside.
const wchar_t kProtectedSddl[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

// Rights that change what an entry holds or who may: writing or appending
// (for a folder, adding files or folders), deleting it or what it holds, and
// its access list or owner. Attributes and extended attributes are left out:
// they change neither.
constexpr ACCESS_MASK kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE | WRITE_DAC |
                                     WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL | MAXIMUM_ALLOWED;

// The bytes are copied so that a SID outlives the buffer it was found in. The caller must pass a
// valid SID, since GetLengthSid is undefined for others.
std::vector<BYTE> Copy(PSID sid) {
  const BYTE* bytes = static_cast<const BYTE*>(sid);
  return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// Starts with room for the largest SID and shrinks to the size written: SYSTEM, S-1-5-18, ends at
// 12 bytes. Empty means failure, which callers test for.
std::vector<BYTE> WellKnown(WELL_KNOWN_SID_TYPE type) {
  std::vector<BYTE> sid(SECURITY_MAX_SID_SIZE);
  DWORD size = DWORD(sid.size());
  if (!CreateWellKnownSid(type, nullptr, sid.data(), &size)) return {};
  sid.resize(size);
  return sid;
}

std::string SidText(PSID sid) {
  wchar_t* text = nullptr;
  if (!sid || !ConvertSidToStringSidW(sid, &text)) return "an unknown account";
  unique_localmem owner(text);
  return text::ToUtf8(text);
}

}  // namespace

// A SID that cannot be made is left out, which can only make Judge stricter.
Writers Writers::Machine() {
  Writers writers;
  for (WELL_KNOWN_SID_TYPE type : {WinLocalSystemSid, WinBuiltinAdministratorsSid}) {
    std::vector<BYTE> sid = WellKnown(type);
    if (!sid.empty()) writers.sids_.push_back(std::move(sid));
  }
  PSID installer = nullptr;
  if (ConvertStringSidToSidW(kTrustedInstaller, &installer)) {
    unique_localmem owner(installer);
    writers.With(installer);
  }
  return writers;
}

Writers Writers::For(kiv::InstallScope scope) {
  Writers writers = Machine();
  std::vector<BYTE> user = ProcessUser();
  // On Windows a machine-wide run leaves its own user out, so a file owned by an administrator's
  // personal account, not by the group, gets Verdict::Owner.
  if (!user.empty() && (scope == kiv::InstallScope::User || UnderWine())) writers.With(user.data());
  return writers;
}

Writers& Writers::With(PSID sid) {
  if (sid && IsValidSid(sid)) sids_.push_back(Copy(sid));
  return *this;
}

// Compares SIDs exactly and looks up no group membership. A null SID is no writer, so a descriptor
// without an owner fails in Judge.
bool Writers::Has(PSID sid) const {
  if (!sid || !IsValidSid(sid)) return false;
  for (const std::vector<BYTE>& known : sids_)
    if (EqualSid(const_cast<BYTE*>(known.data()), sid)) return true;
  return false;
}

Verdict Judge(PSECURITY_DESCRIPTOR descriptor, const Writers& writers, std::string* who) {
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!descriptor || !GetSecurityDescriptorOwner(descriptor, &owner, &defaulted)) return Verdict::Unreadable;
  // The owner comes first because Windows normally lets an owner rewrite the access list, whatever
  // that list grants now.
  if (!writers.Has(owner)) {
    if (who) *who = SidText(owner);
    return Verdict::Owner;
  }
  BOOL present = FALSE;
  PACL dacl = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return Verdict::Unreadable;
  // An absent or null list grants everything; a present list with no entries grants nothing, skips
  // the loop and passes.
  if (!present || !dacl) {
    if (who) *who = "everyone";
    return Verdict::Writable;
  }
  std::vector<BYTE> owner_rights = WellKnown(WinCreatorOwnerRightsSid);
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACE_HEADER* header = nullptr;
    if (!GetAce(dacl, i, reinterpret_cast<void**>(&header))) return Verdict::Unreadable;
    if (header->AceFlags & INHERIT_ONLY_ACE) continue;  // for what is made inside, which is judged itself
    bool allows = header->AceType == ACCESS_ALLOWED_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_ACE_TYPE;
    bool allows_object =
        header->AceType == ACCESS_ALLOWED_OBJECT_ACE_TYPE || header->AceType == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE;
    if (!allows && !allows_object) continue;  // denials take nothing away that matters here
    // Both kinds begin with the header and the mask.
    ACCESS_MASK mask = reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->Mask;
    // Read and execute, 0x1200A9, shares no bit with kWriteRights and is skipped; modify,
    // 0x1301BF, leaves 0x10006 and goes on to the trustee check.
    if (!(mask & kWriteRights)) continue;
    // Object entries hold flags and optional GUIDs before the SID, so SidStart would point at the
    // wrong bytes. Their trustee stays null, and one that grants writing fails whomever it names.
    PSID trustee = allows ? PSID(&reinterpret_cast<ACCESS_ALLOWED_ACE*>(header)->SidStart) : nullptr;
    // The owner's rights are the owner's, a writer already.
    if (trustee && (writers.Has(trustee) || (!owner_rights.empty() && EqualSid(trustee, owner_rights.data()))))
      continue;
    if (who) *who = trustee ? SidText(trustee) : "an object entry";
    return Verdict::Writable;
  }
  return Verdict::Trusted;
}

// Asks through the handle, not the path, so the verdict is about the entry held open even if its
// name changes meanwhile.
Verdict JudgeHandle(HANDLE handle, const Writers& writers, std::string* who) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                      nullptr, nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    return Verdict::Unreadable;
  // Judge's owner and list pointers lead into this one allocation, so it is freed only after Judge
  // returns.
  unique_localmem owner(descriptor);
  return Judge(descriptor, writers, who);
}

std::string Explain(Verdict verdict, const std::string& who) {
  switch (verdict) {
    case Verdict::Trusted:
      break;
    case Verdict::Unreadable:
      return "its owner and rights cannot be read";
    case Verdict::Owner:
      return Format("it is owned by %s, who may have fewer rights than this run", who.c_str());
    case Verdict::Writable:
      return who + " may change it";
  }
  return {};
}

std::string ProtectedSddl() { return text::ToUtf8(kProtectedSddl); }

unique_localmem ProtectedDescriptor() {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kProtectedSddl, SDDL_REVISION_1, &descriptor, nullptr))
    return {};
  return unique_localmem(descriptor);
}

std::vector<BYTE> ProcessUser() {
  HANDLE raw = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
  unique_handle_null token(raw);
  DWORD size = 0;
  // This call is expected to fail and only sets size. If size stays 0, the one-byte buffer makes
  // the next call fail too, and the result is empty.
  GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size ? size : 1);
  if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
  // The SID lies inside buffer, which ends with this function, hence the copy.
  return Copy(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

bool UnderWine() { return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr; }

}  // namespace trust
