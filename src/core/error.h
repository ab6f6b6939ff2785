// Errors travel as values from the lowest layer up to the page. A ChainedError
// is a message plus, optionally, the error that caused it; adding context wraps
// an error in a new outer message.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <variant>

namespace tarn {

class ChainedError {
 public:
  explicit ChainedError(std::string message) : message_(std::move(message)) {}
  ChainedError(std::string message, ChainedError cause)
      : message_(std::move(message)),
        cause_(std::make_shared<const ChainedError>(std::move(cause))) {}

  const std::string& message() const { return message_; }
  const ChainedError* cause() const { return cause_.get(); }

  // Wraps this error in a new outer message.
  ChainedError context(std::string outer) const& { return ChainedError(std::move(outer), *this); }

  // The outermost message alone.
  const std::string& outer_text() const { return message_; }
  // Every message from the outermost to the first cause, joined by ": ".
  std::string chain_text() const;

 private:
  std::string message_;
  std::shared_ptr<const ChainedError> cause_;
};

// A violated internal invariant ends the process at once, on any thread:
// nothing is unwound and nothing is reported to the page.
[[noreturn]] inline void fatal(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::fflush(stderr);
  std::abort();
}

// A value or the ChainedError that explains why there is none.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}             // NOLINT(google-explicit-constructor)
  Result(ChainedError error) : state_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return state_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return checked_value(); }
  const T& value() const& { return const_cast<Result*>(this)->checked_value(); }
  T&& value() && { return std::move(checked_value()); }
  T* operator->() { return &checked_value(); }
  const T* operator->() const { return &const_cast<Result*>(this)->checked_value(); }
  T& operator*() & { return checked_value(); }

  const ChainedError& error() const {
    if (ok()) fatal("Result::error() called on a value");
    return std::get<1>(state_);
  }

 private:
  T& checked_value() {
    if (!ok()) fatal("Result::value() called on an error");
    return std::get<0>(state_);
  }

  std::variant<T, ChainedError> state_;
};

// Success without a value.
struct Unit {};
using Status = Result<Unit>;
inline Status success() {
  return Unit{};
}

}  // namespace tarn
