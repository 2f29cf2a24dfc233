// Who could have written what one run leaves for the next. Wine keeps no
// security descriptor given at creation and every process there is one user
// with every right, so the rule is tested through its seam, trust::Judge,
// with descriptors built here: the one setup makes (Windows keeps it), an
// ordinary user's, planted ones, and the one Wine reads back.
#include "runstate/trust.h"

#include <windows.h>
#include <sddl.h>

#include <gtest/gtest.h>

#include <string>

#include "platform/win/text.h"

namespace {

using trust::Verdict;

const char kUser[] = "S-1-5-21-1004336348-1177238915-682003330-1001";  // an ordinary user
const char kWineUser[] = "S-1-5-21-0-0-0-1000";

unique_localmem Descriptor(const std::string& sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(text::ToWide(sddl).c_str(), SDDL_REVISION_1,
                                                                   &descriptor, nullptr))
      << sddl;
  return unique_localmem(descriptor);
}

unique_localmem Sid(const char* text) {
  PSID sid = nullptr;
  EXPECT_TRUE(ConvertStringSidToSidW(text::ToWide(text).c_str(), &sid)) << text;
  return unique_localmem(sid);
}

TEST(Trust, OnlyWhatNoOneWithFewerRightsCouldHaveWrittenIsTrusted) {
  unique_localmem user = Sid(kUser), wine_user = Sid(kWineUser);
  trust::Writers machine = trust::Writers::Machine();
  trust::Writers per_user = trust::Writers::Machine().With(user.get());
  trust::Writers wine = trust::Writers::Machine().With(wine_user.get());
  const std::string u = kUser;
  struct Case {
    std::string sddl;
    Verdict machine, per_user;
    const char* why;
  } cases[] = {
      {trust::ProtectedSddl(), Verdict::Trusted, Verdict::Trusted, "what setup makes for machine-wide state"},
      {"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)", Verdict::Trusted, Verdict::Trusted,
       "SYSTEM's, others may only read"},
      {"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;SY)", Verdict::Trusted,
       Verdict::Trusted, "TrustedInstaller's"},
      {"O:BAD:P(A;;FA;;;BA)(A;OICIIO;FA;;;WD)", Verdict::Trusted, Verdict::Trusted,
       "a grant for what is made inside only"},
      {"O:BAD:P(A;;FA;;;BA)(D;;FA;;;WD)", Verdict::Trusted, Verdict::Trusted, "a denial grants nothing"},
      {"O:BAD:P(A;;FA;;;BA)(A;;FA;;;OW)", Verdict::Trusted, Verdict::Trusted, "the owner's rights are the owner's"},
      {"O:" + u + "D:(A;OICI;FA;;;" + u + ")(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", Verdict::Owner, Verdict::Trusted,
       "a user's own folder in the profile"},
      {"O:" + u + "D:(A;;FA;;;BA)", Verdict::Owner, Verdict::Trusted, "made by the user"},
      {"O:BAD:(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;WD)", Verdict::Writable, Verdict::Writable, "everyone may write"},
      {"O:BAD:(A;;FA;;;BA)(A;CIID;0x6;;;BU)", Verdict::Writable, Verdict::Writable,
       "ProgramData's: users may add files and folders"},
      {"O:BAD:(A;;FA;;;BA)(A;;0x10000;;;AU)", Verdict::Writable, Verdict::Writable, "users may delete it"},
      {"O:BAD:(A;;FA;;;BA)(A;;0x40000;;;AU)", Verdict::Writable, Verdict::Writable, "users may change its rights"},
      {"O:BAD:(A;;FA;;;BA)(A;;GW;;;AU)", Verdict::Writable, Verdict::Writable, "generic write for users"},
      {"O:BAD:(A;;FA;;;BA)(A;;FA;;;" + u + ")", Verdict::Writable, Verdict::Trusted,
       "the user may write: fine for the user's own state only"},
      {"O:WDD:P(A;;FA;;;BA)", Verdict::Owner, Verdict::Owner, "owned by everyone"},
  };
  for (const Case& c : cases) {
    unique_localmem descriptor = Descriptor(c.sddl);
    std::string who;
    EXPECT_EQ(trust::Judge(descriptor.get(), machine, &who), c.machine) << c.why << ": " << c.sddl;
    EXPECT_EQ(trust::Judge(descriptor.get(), per_user), c.per_user) << c.why << ": " << c.sddl;
    if (c.machine != Verdict::Trusted) {
      EXPECT_FALSE(who.empty()) << c.why;
    }
  }
  // No access list at all grants everyone everything.
  SECURITY_DESCRIPTOR open;
  InitializeSecurityDescriptor(&open, SECURITY_DESCRIPTOR_REVISION);
  unique_localmem administrators = Sid("S-1-5-32-544");
  SetSecurityDescriptorOwner(&open, administrators.get(), FALSE);
  SetSecurityDescriptorDacl(&open, TRUE, nullptr, FALSE);
  EXPECT_EQ(trust::Judge(&open, machine), Verdict::Writable);
  SetSecurityDescriptorDacl(&open, FALSE, nullptr, FALSE);
  EXPECT_EQ(trust::Judge(&open, machine), Verdict::Writable);
  // What Wine reads back for a folder setup made with the protected
  // descriptor: the user as owner, the rights from the Unix mode bits. Only
  // the allowance for Wine's user trusts it.
  unique_localmem wines = Descriptor(std::string("O:") + kWineUser + "D:(A;OICI;FA;;;SY)(A;OICI;FA;;;" + kWineUser +
                                     ")(A;OICI;0x1200a9;;;WD)");
  std::string who;
  EXPECT_EQ(trust::Judge(wines.get(), machine, &who), Verdict::Owner);
  EXPECT_EQ(who, kWineUser);
  EXPECT_EQ(trust::Judge(wines.get(), wine), Verdict::Trusted);
  EXPECT_EQ(trust::Explain(Verdict::Owner, who), std::string("it is owned by ") + kWineUser +
                                                      ", who may have fewer rights than this run");
}

TEST(Trust, UnderWineTheRunsOwnUserIsAWriterOfMachineWideState) {
  ASSERT_TRUE(trust::UnderWine()) << "these tests run under Wine";
  std::vector<BYTE> me = trust::ProcessUser();
  ASSERT_FALSE(me.empty());
  EXPECT_TRUE(trust::Writers::For(kiv::InstallScope::Machine).Has(me.data()));
  EXPECT_TRUE(trust::Writers::For(kiv::InstallScope::User).Has(me.data()));
  EXPECT_FALSE(trust::Writers::Machine().Has(me.data()));
}

}  // namespace
