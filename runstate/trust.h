// Who could have written what one run leaves for the next. A run acts on
// such state (its journal, its lock, the folder that holds them) only when
// the entry is the path's own (no link, no junction, under Wine no Unix
// symbolic link: files::OpenOwnEntry), its owner is a writer the run accepts,
// and its access list lets no one else write to it or delete it. Otherwise
// whoever wrote it could have the run, with rights they lack, act for them.
// A machine-wide run accepts SYSTEM, the Administrators and TrustedInstaller;
// a per-user run the user it runs as besides.
//
// Under Wine every process is the one user with every right, a security
// descriptor given at creation is not kept, and an entry reads back with
// that user as its owner and an access list made from the Unix mode bits:
// the machine-wide check could never pass there. So under Wine (ntdll
// exports wine_get_version) the user the run runs as is a writer of
// machine-wide state too. Nothing is lost by that: there is no one with fewer
// rights to guard against, and a journal is still confined to the product's
// own places (runstate/journal_places.h). The decision itself is Judge, which
// takes a security descriptor, so that it is tested with Windows' own, a
// user's, a planted one and Wine's.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "platform/win/handles.h"
#include "product/install_record.h"

namespace trust {

// The writers a run accepts.
class Writers {
 public:
  // SYSTEM, the Administrators and TrustedInstaller.
  static Writers Machine();
  // Those of a run of scope on this system: Machine(), with the user the
  // process runs as for the per-user scope and under Wine.
  static Writers For(kiv::InstallScope scope);
  Writers& With(PSID sid);
  bool Has(PSID sid) const;

 private:
  std::vector<std::vector<BYTE>> sids_;
};

enum class Verdict {
  Trusted,
  Unreadable,  // its security descriptor could not be read
  Owner,       // its owner is no writer the run accepts
  Writable,    // someone else may write to it or delete it
};

// The decision for one security descriptor: its owner must be one of
// writers, and no entry of its access list that applies to the object itself
// may grant anyone else the right to write, append, delete, delete inside,
// change the access list or take ownership (a missing access list grants
// everyone everything). *who, when given, names the owner or the trustee at
// fault (a SID string).
Verdict Judge(PSECURITY_DESCRIPTOR descriptor, const Writers& writers, std::string* who = nullptr);
// Judge for the entry held by handle (opened with READ_CONTROL).
Verdict JudgeHandle(HANDLE handle, const Writers& writers, std::string* who = nullptr);
// Why an entry fails, for the log: "it is owned by S-1-5-21-..." and the like.
std::string Explain(Verdict verdict, const std::string& who);

// What machine-wide state is made with: owner the Administrators, full
// control for SYSTEM and the Administrators alone, nothing inherited
// (ProtectedSddl in the security descriptor language). Null when it cannot
// be made.
unique_localmem ProtectedDescriptor();
std::string ProtectedSddl();

// The SID of the user the process runs as (empty when it cannot be read).
std::vector<BYTE> ProcessUser();

// ntdll is Wine's.
bool UnderWine();

}  // namespace trust
