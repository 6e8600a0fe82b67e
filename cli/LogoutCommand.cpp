// tavi-cli logout: forgets the login and every local copy, as the home scene's logout does.
#include "Command.h"
#include "ServiceCommandSupport.h"

namespace {

int Run(cli::ServiceSession&, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "tavi-cli logout: takes no arguments\n");
    return 2;
  }
  // Not Logout(): a login that stays stored is this command's failure.
  CacheHelper::ClearCache(false);
  std::printf("Logged out\n");
  return 0;
}

const cli::RegisterCommand kRegister("logout", {"logout", "forget the login and the local copies",
                                                [](const std::vector<std::string>& args) {
                                                  return cli::RunServiceCommand("logout", args, Run);
                                                }});

}  // namespace
