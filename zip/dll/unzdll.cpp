// unzdll.dll: extracts an archive into a folder (zip/kqzipdll.h).
#include "zip/dll/exec.h"

extern "C" __declspec(dllexport) int KQZIP_CALL GetZipDllVersion(void) { return KQZIP_DLL_VERSION; }
extern "C" __declspec(dllexport) int KQZIP_CALL UnzDllExec(KqUnzipArgs* args) { return RunUnzipRequest(args); }
