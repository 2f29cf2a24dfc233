// zipdll.dll: creates an archive from files (zip/kqzipdll.h).
#include "zip/dll/exec.h"

extern "C" __declspec(dllexport) int KQZIP_CALL GetZipDllVersion(void) { return KQZIP_DLL_VERSION; }
extern "C" __declspec(dllexport) int KQZIP_CALL ZipDllExec(KqZipArgs* args) { return RunZipRequest(args); }
