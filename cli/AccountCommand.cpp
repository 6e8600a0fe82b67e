// tavi-cli account: the account this device is logged in to. Prints the id only; tokens never.
#include "Command.h"
#include "ServiceCommandSupport.h"

namespace {

// Returns 2 for wrong usage, 1 when not logged in or without an answer, and 0 once the id is
// printed.
int Run(cli::ServiceSession& session, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "tavi-cli account: takes no arguments\n");
    return 2;
  }
  // A negative id means no login is stored, so this ends before the session is used.
  if (CacheHelper::GetCredential().account_id < 0) {
    std::printf("Not logged in\n");
    return 1;
  }
  if (!session.Resume()) return 1;
  auto info = session.Wait(CacheHelper::GetAccountInfo(2), 30);
  // Both the outer value and what it holds are checked, because printing dereferences twice.
  if (info.error || info.timed_out || !info.value || !*info.value) {
    std::fprintf(stderr, "tavi-cli account: %s\n", info.error.value_or("no answer").c_str());
    return 1;
  }
  std::printf("account_id %d\n", (*info.value)->account_id);
  return 0;
}

// Constructed before main runs, which is when the command is registered.
const cli::RegisterCommand kRegister("account", {"account", "print the logged-in account id",
                                                 [](const std::vector<std::string>& args) {
                                                   return cli::RunServiceCommand("account", args, Run);
                                                 }});

}  // namespace
