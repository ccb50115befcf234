#pragma once
// Parameter descriptors of IPC commands and their extraction from a call.
//
// A command declares its parameters in order, each of one kind:
//   state<AppState>("state")        the shared object from the registry  -> AppState&
//   app_handle()                    the application handle               -> shell::ApplicationHandle
//   calling_window()                the window of the calling webview    -> std::shared_ptr<shell::Window>
//   arg<std::string>("sessionId")   a required named argument            -> std::string
//   optional_arg<int>("limit")      missing or null means absent         -> std::optional<int>
// Extraction stops at the first failure; its text is the call's rejection.

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/json/builtin_codecs.hpp"
#include "core/json/codec.hpp"
#include "ipc/ipc_call.hpp"
#include "ipc/rejection_texts.hpp"

namespace qz::ipc {

// What one extraction sees.
struct ArgumentRequest {
  std::string_view command;
  const IpcMessage& message;
};

using Extracted = std::expected<void, std::string>;

template <class T>
struct StateParam {
  using value_type = std::reference_wrapper<T>;
  std::string_view key;

  std::expected<value_type, std::string> extract(const ArgumentRequest& request) const {
    T* object = request.message.webview.app.state().template try_get<T>();
    if (object == nullptr) return std::unexpected(state_not_managed_text(request.command, key));
    return std::ref(*object);
  }
};

struct AppHandleParam {
  using value_type = shell::ApplicationHandle;

  std::expected<value_type, std::string> extract(const ArgumentRequest& request) const {
    return request.message.webview.app;
  }
};

struct CallingWindowParam {
  using value_type = std::shared_ptr<shell::Window>;
  std::string_view key = "window";

  std::expected<value_type, std::string> extract(const ArgumentRequest& request) const {
    auto window = request.message.webview.window();
    if (!window) return std::unexpected(not_a_window_text(request.command, key));
    return window;
  }
};

namespace detail {

// The payload member under `key`: null when missing (or when the payload is
// not an object, which has no members); an error text for a bytes payload.
std::expected<const json::Value*, std::string> find_named_member(const ArgumentRequest& request,
                                                                  std::string_view key);

std::string decode_failure_text(const ArgumentRequest& request, std::string_view key, const json::JsonError& error);

}  // namespace detail

template <class T>
struct ArgParam {
  using value_type = T;
  std::string_view key;

  std::expected<value_type, std::string> extract(const ArgumentRequest& request) const {
    auto member = detail::find_named_member(request, key);
    if (!member) return std::unexpected(std::move(member).error());
    if (*member == nullptr) {
      return std::unexpected(invalid_args_text(key, request.command, missing_key_text(request.command, key)));
    }
    auto decoded = json::decode<T>(**member);
    if (!decoded) return std::unexpected(detail::decode_failure_text(request, key, decoded.error()));
    return std::move(decoded).value();
  }
};

template <class T>
struct OptionalArgParam {
  using value_type = std::optional<T>;
  std::string_view key;

  std::expected<value_type, std::string> extract(const ArgumentRequest& request) const {
    auto member = detail::find_named_member(request, key);
    if (!member) return std::unexpected(std::move(member).error());
    if (*member == nullptr || (*member)->is_null()) return value_type{};
    auto decoded = json::decode<T>(**member);
    if (!decoded) return std::unexpected(detail::decode_failure_text(request, key, decoded.error()));
    return value_type(std::move(decoded).value());
  }
};

template <class T>
constexpr StateParam<T> state(std::string_view key) {
  return {key};
}
constexpr AppHandleParam app_handle() { return {}; }
constexpr CallingWindowParam calling_window() { return {}; }
template <class T>
constexpr ArgParam<T> arg(std::string_view key) {
  return {key};
}
template <class T>
constexpr OptionalArgParam<T> optional_arg(std::string_view key) {
  return {key};
}

// Extracts every parameter in declaration order; the first failure stops it.
template <class... Params>
std::expected<std::tuple<typename Params::value_type...>, std::string> extract_parameters(
    const ArgumentRequest& request, const std::tuple<Params...>& params) {
  std::optional<std::string> failure;
  auto take = [&](const auto& param) {
    using Value = typename std::decay_t<decltype(param)>::value_type;
    std::optional<Value> value;
    if (failure) return value;
    auto extracted = param.extract(request);
    if (extracted) {
      value.emplace(std::move(extracted).value());
    } else {
      failure = std::move(extracted).error();
    }
    return value;
  };
  // A braced list is evaluated left to right: declaration order is kept.
  auto optionals = std::apply(
      [&](const auto&... each) { return std::tuple<std::optional<typename Params::value_type>...>{take(each)...}; },
      params);
  if (failure) return std::unexpected(std::move(*failure));
  return std::apply([](auto&&... each) { return std::tuple<typename Params::value_type...>{std::move(*each)...}; },
                    std::move(optionals));
}

}  // namespace qz::ipc
