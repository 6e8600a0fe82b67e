#pragma once
// Credential: the stored login of this device. account_id -1 means no account. It is also the
// body of the silent re-login.

#include <boost/describe.hpp>
#include <optional>
#include <string>

struct Credential {
  int account_id = -1;
  std::optional<std::string> token;
};
BOOST_DESCRIBE_STRUCT(Credential, (), (account_id, token))
