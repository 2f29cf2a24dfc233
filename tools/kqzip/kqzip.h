// The kqzip command line:
//   kqzip create OUT.zip FILE...    entries named by each file's base name,
//                                   deflated (level 9); OUT.zip is replaced only
//                                   once the new archive is complete
//   kqzip list ZIP                  size, compressed size, method and name of
//                                   every entry
//   kqzip extract [--flat] [--keep] ZIP DIR
//                                   extracts every entry into DIR by the zip
//                                   component's rules; --flat drops the entries'
//                                   folders, --keep leaves existing files alone
// Returns the process exit code: 0 success, 1 failure (message on stderr),
// 2 wrong usage.
#pragma once

#include <cstdio>

int KqzipMain(int argc, char** argv, std::FILE* out, std::FILE* err);
