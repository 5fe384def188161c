/*
 * Erases a callable's type by moving or copying it into a heap-allocated Model, which calls reach
 * through the virtual Concept::call().
 */
#pragma once
// A move-only callable wrapper (std::move_only_function arrives in C++23).
// Queue tasks and Asio completion handlers are often move-only, so queues
// take this rather than std::function.

#include <memory>
#include <type_traits>
#include <utility>

namespace tarnwick {

template <typename Signature>
class UniqueFunction;

template <typename R, typename... Args>
class UniqueFunction<R(Args...)> {
 public:
  UniqueFunction() = default;
  // Makes `task = nullptr` work: an empty wrapper is move-assigned, which destroys the held
  // callable at once.
  UniqueFunction(std::nullptr_t) {}

  // Excluding UniqueFunction itself keeps a move from wrapping one wrapper in another.
  // Invocability is tested on `F&` because the stored callable is called as an lvalue.
  template <typename F>
  requires(!std::is_same_v<std::decay_t<F>, UniqueFunction> && std::is_invocable_r_v<R, F&, Args...>)
      UniqueFunction(F&& f)
      : callable_(std::make_unique<Model<std::decay_t<F>>>(std::forward<F>(f))) {}

  UniqueFunction(UniqueFunction&&) noexcept = default;
  UniqueFunction& operator=(UniqueFunction&&) noexcept = default;
  UniqueFunction(const UniqueFunction&) = delete;
  UniqueFunction& operator=(const UniqueFunction&) = delete;

  explicit operator bool() const noexcept { return callable_ != nullptr; }
  // Precondition: not empty, as `callable_` is dereferenced unchecked.
  R operator()(Args... args) { return callable_->call(std::forward<Args>(args)...); }

 private:
  struct Concept {
    virtual ~Concept() = default;
    virtual R call(Args... args) = 0;
  };
  template <typename F>
  struct Model final : Concept {
    // `F` belongs to the class, so this binds rvalues only; lvalues take the copying overload
    // below, which a move-only callable never instantiates.
    explicit Model(F&& f) : fn(std::move(f)) {}
    explicit Model(const F& f) : fn(f) {}
    R call(Args... args) override { return fn(std::forward<Args>(args)...); }
    F fn;
  };
  std::unique_ptr<Concept> callable_;
};

}  // namespace tarnwick
