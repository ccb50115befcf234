#pragma once
// Overload{lambdas...}: one visitor from several lambdas, for std::visit.

namespace qz {

template <class... Fs>
struct Overload : Fs... {
  using Fs::operator()...;
};
template <class... Fs>
Overload(Fs...) -> Overload<Fs...>;

}  // namespace qz
