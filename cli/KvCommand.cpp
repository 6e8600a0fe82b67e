// tavi-cli kv get KEY | kv set KEY VALUE: the learner's study values through the same store the
// application uses — the service when logged in, the local copies otherwise.
#include "Command.h"
#include "ServiceCommandSupport.h"

namespace {

int Run(cli::ServiceSession& session, const std::vector<std::string>& args) {
  const bool get = args.size() == 2 && args[0] == "get";
  const bool set = args.size() == 3 && args[0] == "set";
  if (!get && !set) {
    std::fprintf(stderr, "tavi-cli kv: usage: tavi-cli kv get KEY | kv set KEY VALUE\n");
    return 2;
  }
  bool online = session.Resume();
  if (!online && CacheHelper::GetCredential().account_id >= 0)
    std::fprintf(stderr, "tavi-cli kv: working on the local copies only\n");
  if (get) {
    auto r = session.Wait(CacheHelper::LoadData(args[1], 1), 30);
    if (r.error || r.timed_out || !r.value) {
      std::fprintf(stderr, "tavi-cli kv get: %s\n", r.error.value_or("no answer").c_str());
      return 1;
    }
    std::printf("%s\n", r.value->c_str());
    session.SendPending();
    return 0;
  }
  auto r = session.Wait(CacheHelper::SaveData(args[1], args[2]), 30);
  if (r.error || r.timed_out) {
    // Said to wait only when it does.
    const bool waits = CacheHelper::PendingValue(args[1]) == args[2];
    std::fprintf(stderr,
                 waits ? "tavi-cli kv set: kept here, not yet on the service (%s); it is sent again later\n"
                       : "tavi-cli kv set: not saved on this device (%s)\n",
                 r.error.value_or("no answer").c_str());
    return 1;
  }
  session.SendPending();
  return 0;
}

const cli::RegisterCommand kRegister("kv", {"kv get KEY | kv set KEY VALUE", "read or write a study value",
                                            [](const std::vector<std::string>& args) {
                                              return cli::RunServiceCommand("kv", args, Run);
                                            }});

}  // namespace
