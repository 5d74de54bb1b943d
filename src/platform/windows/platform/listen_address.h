// How a listening socket holds its address. The other platform's file of
// the same name has its own option.
#ifndef OSTREL_PLATFORM_LISTEN_ADDRESS_H_
#define OSTREL_PLATFORM_LISTEN_ADDRESS_H_

#include <boost/asio/detail/socket_option.hpp>
#include <boost/asio/detail/socket_types.hpp>

namespace ostrel::platform {

// Set on a listening socket before it binds. Windows's SO_REUSEADDR would
// let a second program bind the same address and take connections meant
// for this one; exclusive use refuses it instead ("Address already in
// use", as on Linux).
using ListenAddressOptionType =
    boost::asio::detail::socket_option::boolean<SOL_SOCKET,
                                                SO_EXCLUSIVEADDRUSE>;

inline ListenAddressOptionType ListenAddressOption() {
  return ListenAddressOptionType(true);
}

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_LISTEN_ADDRESS_H_
