// formc IN.dfm OUT.bin: compiles a form's text definition into form data.
#include <cstdio>
#include <fstream>
#include <sstream>

#include "platform/files.h"
#include "tools/formc/formc.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: formc IN.dfm OUT.bin\n");
    return 2;
  }
  // Output goes to a neighbouring partial file first, so a failed compile leaves an existing OUT
  // untouched.
  std::string in = argv[1], out = argv[2], partial = out + ".partial";
  try {
    std::ifstream file(in, std::ios::binary);
    if (!file) throw Exception("cannot read " + in);
    std::stringstream text;
    text << file.rdbuf();
    size_t slash = in.find_last_of('/');
    // "forms/a.dfm" gives "forms"; a bare file name gives the current folder.
    std::string base = slash == std::string::npos ? "." : in.substr(0, slash);
    {
      // The inner block destroys the stream before the partial file is moved into place.
      TFileStream stream(partial, FileMode::Create);
      CompileForm(text.str(), base, stream, in);
    }
    if (!files::Replace(partial, out)) throw Exception("cannot write " + out);
  } catch (const std::exception& e) {
    files::Delete(partial);
    std::fprintf(stderr, "formc: %s\n", e.what());
    return 1;
  }
  return 0;
}
