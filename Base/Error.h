#pragma once
// The error convention. Every error kind is a value type with
// `std::string description() const` (a complete sentence for the user) and
// `==`. Where an operation fails by throwing, it throws Failure<Kind>, which
// carries the value; `what()` is its description.
//
//   struct ChannelError { ...; std::string description() const; bool operator==(...) const; };
//   raise(ChannelError::timedOut());
//   catch (const Failure<ChannelError>& f) { f.value() ... }

#include <concepts>
#include <exception>
#include <string>
#include <utility>

namespace tarnwick {

template <typename E>
concept ErrorValue = std::equality_comparable<E> && requires(const E& e) {
  { e.description() } -> std::convertible_to<std::string>;
};

template <ErrorValue E>
class Failure : public std::exception {
 public:
  explicit Failure(E value) : value_(std::move(value)), text_(value_.description()) {}
  const E& value() const noexcept { return value_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  E value_;
  std::string text_;
};

template <ErrorValue E>
[[noreturn]] void raise(E value) {
  throw Failure<E>(std::move(value));
}

}  // namespace tarnwick
