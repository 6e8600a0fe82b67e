// tavi-cli kv get KEY | kv set KEY VALUE: the learner's study values through the same store the
// application uses — the service when logged in, the local copies otherwise.
#include "Command.h"
#include "ServiceCommandSupport.h"

namespace {

void Resume(cli::ServiceSession& session) {
  bool online = session.Resume();
  if (!online && CacheHelper::GetCredential().account_id >= 0)
    std::fprintf(stderr, "tavi-cli kv: working on the local copies only\n");
}

int Get(cli::ServiceSession& session, const std::string& key) {
  Resume(session);
  auto r = session.Wait(CacheHelper::LoadData(key, 1), 30);
  if (r.error || r.timed_out || !r.value) {
    std::fprintf(stderr, "tavi-cli kv get: %s\n", r.error.value_or("no answer").c_str());
    return 1;
  }
  std::printf("%s\n", r.value->c_str());
  session.SendPending();
  return 0;
}

int Set(cli::ServiceSession& session, const std::string& key, const std::string& value) {
  Resume(session);
  auto r = session.Wait(CacheHelper::SaveData(key, value), 30);
  if (r.error || r.timed_out) {
    // Said to wait only when it does.
    const bool waits = CacheHelper::PendingValue(key) == value;
    std::fprintf(stderr,
                 waits ? "tavi-cli kv set: kept here, not yet on the service (%s); it is sent again later\n"
                       : "tavi-cli kv set: not saved on this device (%s)\n",
                 r.error.value_or("no answer").c_str());
    return 1;
  }
  session.SendPending();
  return 0;
}

int Run(cli::ServiceSession& session, const std::vector<std::string>& args) {
  const bool get = args.size() == 2 && args[0] == "get";
  const bool set = args.size() == 3 && args[0] == "set";
  if (!get && !set) {
    std::fprintf(stderr, "tavi-cli kv: usage: tavi-cli kv get KEY | kv set KEY VALUE\n");
    return 2;
  }
  try {
    return get ? Get(session, args[1]) : Set(session, args[1], args[2]);
  } catch (const platform::UnsafeStorage&) {
    throw;
  } catch (const std::exception& e) {
    // The store itself cannot be used (a full disk): said in the command's own words.
    std::fprintf(stderr, get ? "tavi-cli kv get: cannot read (%s)\n" : "tavi-cli kv set: not saved on this device (%s)\n",
                 e.what());
    return 1;
  }
}

const cli::RegisterCommand kRegister("kv", {"kv get KEY | kv set KEY VALUE", "read or write a study value",
                                            [](const std::vector<std::string>& args) {
                                              return cli::RunServiceCommand("kv", args, Run);
                                            }});

}  // namespace
