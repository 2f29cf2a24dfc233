// Smaller stand-ins for pieces of the C++ and C runtimes that every shipped
// Windows program and library would otherwise link in whole; linked only
// into those (tests keep the full runtime). Each definition here is found
// before the runtime library is searched, so its member is never pulled in.
//
// - libstdc++ raises its errors (a string too long, an index out of range)
//   through the std::__throw_* functions of one object, which brings every
//   standard exception class and a second, reference-counted std::string
//   with it (about 50 KB). Here the error texts are raised as one small
//   std::exception, which the programs' reports catch as they catch the
//   standard classes; the bad_alloc family stays what it is, since code
//   catches std::bad_alloc by type.
// - The default terminate handler prints the active exception's demangled
//   type to a console a GUI program does not have, and takes the demangler
//   (46 KB) with it; here terminate aborts at once.
// - mingw-w64's start-up code runs its pseudo-relocation pass, which patches
//   references to data imported from DLLs that the linker could not bind,
//   and takes its PE section walker and error printing with it (about
//   3 KB). The programs import no data: their lists are empty, which the
//   stand-in checks, ending the program at once should one ever hold any.
// - Formatting goes to msvcrt's printf, with C99's results, instead of
//   mingw-w64's own printf (25 KB with its floating point). The
//   programs' formats are all ones msvcrt knows (%d %u %lu %x %s, widths,
//   precisions); %zu, %lld and %Lf are not among them and must not be used.
#include <climits>
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <new>
#include <typeinfo>

namespace {

// Not the program's Exception: the product's programs link no platform code.
// Its text is kept in the object itself, so that raising it needs no
// std::string; libstdc++'s texts are all far shorter.
class LibraryError final : public std::exception {
 public:
  explicit LibraryError(const char* what) {
    size_t n = 0;
    for (; what[n] != '\0' && n + 1 < sizeof what_; ++n) what_[n] = what[n];
    what_[n] = '\0';
  }
  const char* what() const noexcept override { return what_; }

 private:
  char what_[256];
};

// One place that raises it: each stand-in below is then a jump here.
[[noreturn]] __attribute__((noinline)) void RaiseLibraryError(const char* what) { throw LibraryError(what); }

}  // namespace

namespace std {

void __throw_bad_alloc() { throw std::bad_alloc(); }
void __throw_bad_array_new_length() { throw std::bad_array_new_length(); }
// No program looks at a locale's facets or at typeid, nor catches these by
// type: they are raised as the errors below, and std::bad_exception,
// std::bad_cast and std::bad_typeid stay out.
void __throw_bad_exception() { RaiseLibraryError("bad exception"); }
void __throw_bad_cast() { RaiseLibraryError("bad cast"); }
void __throw_bad_typeid() { RaiseLibraryError("bad typeid"); }
void __throw_logic_error(const char* what) { RaiseLibraryError(what); }
void __throw_domain_error(const char* what) { RaiseLibraryError(what); }
void __throw_invalid_argument(const char* what) { RaiseLibraryError(what); }
void __throw_length_error(const char* what) { RaiseLibraryError(what); }
void __throw_out_of_range(const char* what) { RaiseLibraryError(what); }
void __throw_runtime_error(const char* what) { RaiseLibraryError(what); }
void __throw_range_error(const char* what) { RaiseLibraryError(what); }
void __throw_overflow_error(const char* what) { RaiseLibraryError(what); }
void __throw_underflow_error(const char* what) { RaiseLibraryError(what); }
// Calling an empty std::function: a programming error that nothing catches by
// type, so std::bad_function_call and its object stay out.
void __throw_bad_function_call() { RaiseLibraryError("bad function call"); }

// libstdc++'s formats hold only %s, %zu and %%; msvcrt knows %u, which is
// size_t's in these 32-bit programs, and not %zu.
void __throw_out_of_range_fmt(const char* format, ...) {
  char known[256];
  size_t n = 0;
  for (const char* p = format; *p && n + 1 < sizeof known; ++p)
    if (!(p[0] == 'z' && p > format && p[-1] == '%')) known[n++] = *p;
  known[n] = '\0';
  char what[256];
  va_list args;
  va_start(args, format);
  std::vsnprintf(what, sizeof what, known, args);
  va_end(args);
  RaiseLibraryError(what);
}

}  // namespace std

namespace __gnu_cxx {

void __verbose_terminate_handler() { std::abort(); }

}  // namespace __gnu_cxx

// The linker's bounds of the pseudo-relocation list; under 8 bytes is none
// (mingw-w64 reads it the same way).
extern "C" char __RUNTIME_PSEUDO_RELOC_LIST__, __RUNTIME_PSEUDO_RELOC_LIST_END__;

extern "C" void _pei386_runtime_relocator() {
  if (&__RUNTIME_PSEUDO_RELOC_LIST_END__ - &__RUNTIME_PSEUDO_RELOC_LIST__ >= 8) std::abort();
}

// msvcrt's _vsnprintf gives -1, and no terminating zero, when the text does
// not fit; C99's vsnprintf gives the text's length and cuts it to fit. The
// length is measured in scratch buffers that grow until it fits (mingw-w64's
// own C99 wrapper asks _vscprintf, and brings an emulation of it for
// systems without one).
extern "C" int __mingw_vsnprintf(char* buffer, size_t size, const char* format, va_list args) {
  va_list copy;
  if (size > 0) {
    va_copy(copy, args);
    int n = _vsnprintf(buffer, size, format, copy);
    va_end(copy);
    if (n >= 0 && size_t(n) < size) return n;
    buffer[size - 1] = '\0';
  }
  for (size_t capacity = 256; capacity <= INT_MAX; capacity *= 2) {
    char* scratch = static_cast<char*>(std::malloc(capacity));
    if (!scratch) return -1;
    va_copy(copy, args);
    int n = _vsnprintf(scratch, capacity, format, copy);
    va_end(copy);
    std::free(scratch);
    if (n >= 0 && size_t(n) < capacity) return n;
  }
  return -1;
}
