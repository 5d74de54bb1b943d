// How a listening socket holds its address. The other platform's file of
// the same name has its own option.
#ifndef OSTREL_PLATFORM_LISTEN_ADDRESS_H_
#define OSTREL_PLATFORM_LISTEN_ADDRESS_H_

#include <boost/asio/socket_base.hpp>

namespace ostrel::platform {

// Set on a listening socket before it binds. Here a restart may take its
// port back at once, while the last connections linger in TIME_WAIT; a
// second listener on the same address is still refused ("Address already
// in use").
inline boost::asio::socket_base::reuse_address ListenAddressOption() {
  return boost::asio::socket_base::reuse_address(true);
}

}  // namespace ostrel::platform

#endif  // OSTREL_PLATFORM_LISTEN_ADDRESS_H_
