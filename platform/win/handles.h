// Move-only owners for Windows handles and COM pointers, and a scope guard.
// Program logic never calls CloseHandle, RegCloseKey, Release and the like
// itself: it holds one of these.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <utility>

template <typename Handle, typename Traits>
class unique_handle {
 public:
  unique_handle() = default;
  explicit unique_handle(Handle h) : h_(h) {}
  ~unique_handle() { reset(); }
  unique_handle(unique_handle&& other) noexcept : h_(other.release()) {}
  unique_handle& operator=(unique_handle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  unique_handle(const unique_handle&) = delete;
  unique_handle& operator=(const unique_handle&) = delete;

  Handle get() const { return h_; }
  explicit operator bool() const { return h_ != Traits::invalid(); }
  Handle release() { return std::exchange(h_, Traits::invalid()); }
  void reset(Handle h = Traits::invalid()) {
    if (h_ != Traits::invalid()) Traits::close(h_);
    h_ = h;
  }
  // For out-parameters: releases the current handle and exposes the slot.
  Handle* put() {
    reset();
    return &h_;
  }

 private:
  Handle h_ = Traits::invalid();
};

namespace handle_traits {
struct hkey {
  static HKEY invalid() { return nullptr; }
  static void close(HKEY h) { RegCloseKey(h); }
};
struct hfile {
  static HANDLE invalid() { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct handle {
  static HANDLE invalid() { return nullptr; }
  static void close(HANDLE h) { CloseHandle(h); }
};
struct hwnd {
  static HWND invalid() { return nullptr; }
  static void close(HWND h) { DestroyWindow(h); }
};
template <typename T>
struct gdi {
  static T invalid() { return nullptr; }
  static void close(T h) { DeleteObject(h); }
};
struct hicon {
  static HICON invalid() { return nullptr; }
  static void close(HICON h) { DestroyIcon(h); }
};
struct hmodule {
  static HMODULE invalid() { return nullptr; }
  static void close(HMODULE h) { FreeLibrary(h); }
};
struct localmem {
  static void* invalid() { return nullptr; }
  static void close(void* p) { LocalFree(p); }
};
struct cotaskmem {
  static void* invalid() { return nullptr; }
  static void close(void* p) { CoTaskMemFree(p); }
};
}  // namespace handle_traits

using unique_hkey = unique_handle<HKEY, handle_traits::hkey>;
using unique_hfile = unique_handle<HANDLE, handle_traits::hfile>;        // closed is INVALID_HANDLE_VALUE
using unique_handle_null = unique_handle<HANDLE, handle_traits::handle>;  // processes, events
using unique_hwnd = unique_handle<HWND, handle_traits::hwnd>;
using unique_hfont = unique_handle<HFONT, handle_traits::gdi<HFONT>>;
using unique_hbitmap = unique_handle<HBITMAP, handle_traits::gdi<HBITMAP>>;
using unique_hbrush = unique_handle<HBRUSH, handle_traits::gdi<HBRUSH>>;
using unique_hicon = unique_handle<HICON, handle_traits::hicon>;
using unique_hmodule = unique_handle<HMODULE, handle_traits::hmodule>;
using unique_cotaskmem = unique_handle<void*, handle_traits::cotaskmem>;
using unique_localmem = unique_handle<void*, handle_traits::localmem>;

// A COM interface pointer that releases what it holds.
template <typename T>
class com_ptr {
 public:
  com_ptr() = default;
  ~com_ptr() { reset(); }
  com_ptr(com_ptr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
  com_ptr& operator=(com_ptr&& other) noexcept {
    if (this != &other) {
      reset();
      p_ = std::exchange(other.p_, nullptr);
    }
    return *this;
  }
  com_ptr(const com_ptr&) = delete;
  com_ptr& operator=(const com_ptr&) = delete;

  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  void reset() {
    if (p_) std::exchange(p_, nullptr)->Release();
  }
  // For out-parameters such as CoCreateInstance's and QueryInterface's.
  void** put_void() {
    reset();
    return reinterpret_cast<void**>(&p_);
  }

 private:
  T* p_ = nullptr;
};

// COM initialised for the life of the object on the calling thread, in a
// single-threaded apartment unless asked for the multithreaded one.
class unique_couninitialize {
 public:
  explicit unique_couninitialize(DWORD apartment = COINIT_APARTMENTTHREADED)
      : ok_(SUCCEEDED(CoInitializeEx(nullptr, apartment))) {}
  ~unique_couninitialize() {
    if (ok_) CoUninitialize();
  }
  unique_couninitialize(const unique_couninitialize&) = delete;
  unique_couninitialize& operator=(const unique_couninitialize&) = delete;

 private:
  bool ok_;
};

// Runs a function when the scope ends, however it ends.
template <typename F>
class scope_exit_guard {
 public:
  explicit scope_exit_guard(F f) : f_(std::move(f)) {}
  ~scope_exit_guard() {
    if (active_) f_();
  }
  scope_exit_guard(const scope_exit_guard&) = delete;
  scope_exit_guard& operator=(const scope_exit_guard&) = delete;
  void release() { active_ = false; }

 private:
  F f_;
  bool active_ = true;
};

template <typename F>
scope_exit_guard<F> scope_exit(F f) {
  return scope_exit_guard<F>(std::move(f));
}
