#pragma once
// AccountInfo: what the service tells about the logged-in account.

#include <boost/describe.hpp>

struct AccountInfo {
  int account_id = 0;
};
BOOST_DESCRIBE_STRUCT(AccountInfo, (), (account_id))
