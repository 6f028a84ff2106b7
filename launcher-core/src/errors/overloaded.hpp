#pragma once

// One visitor out of several lambdas, for std::visit over the error variants.

namespace orvalis::core {

template <class... Ts>
struct overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
overloaded(Ts...) -> overloaded<Ts...>;

}  // namespace orvalis::core
