// Compiles the text definition of a form into its binary form data.
//
// Text form:
//   object Name: TClass
//     Property = value          (dotted names allowed: Font.Height)
//     object Child: TClass ... end
//   end
// Values: integers (optionally negative); strings of 'quoted' pieces ('' is a
// quote) and #nn character codes written next to each other; True, False;
// identifiers; sets [a, b]; string lists ('one' 'two'); lines('file'), the
// lines of a text file beside the definition, as a string list; binary('file'),
// a file's bytes as a binary property.
#pragma once

#include <string>

#include "platform/streams.h"

// Raises Exception with "file:line: reason" on a syntax error.
void CompileForm(const std::string& text, const std::string& base_folder, TStream& out,
                 const std::string& source_name = "form");
