// Stand-ins for UNZDLL.DLL that the component must refuse, one per build
// variant: FAKE_EMPTY exports neither function, FAKE_NOVERSION only
// UnzDllExec, FAKE_FATAL fails without a message, FAKE_FUTURE reports another
// major version.
#include "zip/kqzipdll.h"

#if defined(FAKE_EMPTY)
extern "C" __declspec(dllexport) int KQZIP_CALL SomethingElse(void) { return 0; }
#else
extern "C" __declspec(dllexport) int KQZIP_CALL UnzDllExec(KqUnzipArgs* args) {
  return args ? KQZIP_INTERNAL : KQZIP_BAD_ARGUMENT;
}
#if !defined(FAKE_NOVERSION)
extern "C" __declspec(dllexport) int KQZIP_CALL GetZipDllVersion(void) {
#if defined(FAKE_FUTURE)
  return (KQZIP_DLL_VERSION / 100 + 1) * 100;  // the next major version
#else
  return KQZIP_DLL_VERSION;
#endif
}
#endif
#endif
