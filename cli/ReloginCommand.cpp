// tavi-cli relogin: resumes the stored login as the application does at start.
#include "Command.h"
#include "ServiceCommandSupport.h"

namespace {

int Run(cli::ServiceSession& session, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "tavi-cli relogin: takes no arguments\n");
    return 2;
  }
  // Waits on ReLogin directly because Resume folds a missing login, an error, a time-out and a
  // refusal into one false, while this command reports errors and refusals differently.
  auto result = session.Wait(CacheHelper::ReLogin(), 30);
  if (result.error || result.timed_out) {
    std::fprintf(stderr, "tavi-cli relogin: %s\n", result.error.value_or("no answer").c_str());
    return 1;
  }
  // Ending without an error is not yet a login: only a session token shows that the service
  // accepted it.
  if (!CacheHelper::s_session_token) {
    std::printf("The service ended this device's login\n");
    return 1;
  }
  std::printf("Logged in: account %d\n", CacheHelper::GetCredential().account_id);
  session.SendPending();
  return 0;
}

const cli::RegisterCommand kRegister("relogin", {"relogin", "resume the stored login",
                                                 [](const std::vector<std::string>& args) {
                                                   return cli::RunServiceCommand("relogin", args, Run);
                                                 }});

}  // namespace
