#pragma once
// Result<T, E>: a must-check value-or-error. A thin layer over std::expected,
// which in libstdc++ 12 is neither [[nodiscard]] nor has and_then.
//
//   Result<int> parse(std::string_view);
//   QZ_TRY(auto n, parse(text));   // returns the error early
//   QZ_TRY_VOID(write(n));
//   QZ_CO_TRY(...) / QZ_CO_TRY_VOID(...) do the same inside coroutines.

#include <expected>
#include <type_traits>
#include <utility>

namespace qz {

class AppError;

template <class T, class E = AppError>
class [[nodiscard]] Result : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  Result(const std::expected<T, E>& other) : std::expected<T, E>(other) {}  // NOLINT
  Result(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}  // NOLINT
};

// std::unexpected with the error type deduced, for `return fail(AppError::...)`.
template <class E>
std::unexpected<std::decay_t<E>> fail(E&& error) {
  return std::unexpected<std::decay_t<E>>(std::forward<E>(error));
}

}  // namespace qz

#define QZ_RESULT_CONCAT_INNER(a, b) a##b
#define QZ_RESULT_CONCAT(a, b) QZ_RESULT_CONCAT_INNER(a, b)

#define QZ_TRY_IMPL(tmp, decl, expr, ret)            \
  auto tmp = (expr);                                 \
  if (!tmp.has_value()) ret ::std::unexpected(std::move(tmp).error()); \
  decl = std::move(tmp).value()

#define QZ_TRY(decl, expr) QZ_TRY_IMPL(QZ_RESULT_CONCAT(qz_try_, __LINE__), decl, expr, return)
#define QZ_CO_TRY(decl, expr) QZ_TRY_IMPL(QZ_RESULT_CONCAT(qz_try_, __LINE__), decl, expr, co_return)

#define QZ_TRY_VOID_IMPL(tmp, expr, ret) \
  do {                                   \
    auto tmp = (expr);                   \
    if (!tmp.has_value()) ret ::std::unexpected(std::move(tmp).error()); \
  } while (false)

#define QZ_TRY_VOID(expr) QZ_TRY_VOID_IMPL(QZ_RESULT_CONCAT(qz_try_, __LINE__), expr, return)
#define QZ_CO_TRY_VOID(expr) QZ_TRY_VOID_IMPL(QZ_RESULT_CONCAT(qz_try_, __LINE__), expr, co_return)
