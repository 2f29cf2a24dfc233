// The work behind the libraries' entry points, portable so that it is tested
// natively too: each runs one request of the C interface (zip/kqzipdll.h) and
// turns every failure into a code and a message. They never throw.
#pragma once

#include "zip/kqzipdll.h"

int RunUnzipRequest(KqUnzipArgs* args);
int RunZipRequest(KqZipArgs* args);
