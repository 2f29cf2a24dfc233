// Included before every C++ source of the Windows build (see CMakeLists.txt).
// libstdc++ declares its std::string, std::wstring and stream templates
// "extern", so that a program calls the copies compiled into the library;
// linked statically, that brings in each such object file whole, with every
// member function of the class (about 35 KB for each string type), because
// the unwind tables that PE keeps whole hold them all alive. Without the
// extern declarations a program instantiates only the members it uses.
#pragma once

#include <bits/c++config.h>

#undef _GLIBCXX_EXTERN_TEMPLATE
#define _GLIBCXX_EXTERN_TEMPLATE 0
