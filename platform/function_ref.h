// FunctionRef: a callable handed to a function that calls it before it
// returns and never keeps it (a visitor, a progress or step report, a
// candidate name). It owns and copies nothing: it is the caller's callable
// and one function that calls it. A std::function of a lambda brings a
// manager function and the lambda's type name into the program as well;
// this one does not. Portable.
#pragma once

#include <cstddef>
#include <memory>
#include <type_traits>
#include <utility>

template <typename Signature>
class FunctionRef;

template <typename R, typename... Args>
class FunctionRef<R(Args...)> {
 public:
  // None: calling it is a programming error; test for it first.
  FunctionRef(std::nullptr_t = nullptr) noexcept {}

  // f (a function, or an object that can be called so) must outlive every
  // call through this reference: pass it down, do not store it.
  template <typename F, typename Callable = std::remove_reference_t<F>,
            typename = std::enable_if_t<!std::is_same_v<std::remove_cv_t<Callable>, FunctionRef> &&
                                        std::is_invocable_r_v<R, Callable&, Args...>>>
  FunctionRef(F&& f) noexcept {  // NOLINT: converts as std::function does
    if constexpr (std::is_function_v<Callable>) {
      target_.function = reinterpret_cast<void (*)()>(&f);
      call_ = [](Target target, Args... args) -> R {
        return Invoke(*reinterpret_cast<Callable*>(target.function), std::forward<Args>(args)...);
      };
    } else {
      target_.object = const_cast<void*>(static_cast<const void*>(std::addressof(f)));
      call_ = [](Target target, Args... args) -> R {
        return Invoke(*static_cast<Callable*>(target.object), std::forward<Args>(args)...);
      };
    }
  }

  explicit operator bool() const noexcept { return call_ != nullptr; }
  R operator()(Args... args) const { return call_(target_, std::forward<Args>(args)...); }

 private:
  union Target {
    void* object;
    void (*function)();
  };

  template <typename F>
  static R Invoke(F& f, Args... args) {
    if constexpr (std::is_void_v<R>)
      f(std::forward<Args>(args)...);
    else
      return f(std::forward<Args>(args)...);
  }

  Target target_{};
  R (*call_)(Target, Args...) = nullptr;
};
