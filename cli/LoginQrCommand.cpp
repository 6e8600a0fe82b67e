// tavi-cli login-qr: the QR login of the TV, in a terminal. Prints the code as block
// characters and its URL, then waits until a phone confirms it.
#include <qrencode.h>

#include "Command.h"
#include "ServiceCommandSupport.h"

namespace {

// Light modules as full blocks, two rows per line, with a quiet zone: readable by phone
// cameras on the usual dark terminal.
void PrintQr(const std::string& text) {
  QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) {
    std::fprintf(stderr, "tavi-cli login-qr: cannot draw the code\n");
    return;
  }
  const int quiet = 2, w = code->width;
  auto dark = [&](int x, int y) {
    if (x < 0 || y < 0 || x >= w || y >= w) return false;
    return (code->data[y * w + x] & 1) != 0;
  };
  for (int y = -quiet; y < w + quiet; y += 2) {
    std::string line;
    for (int x = -quiet; x < w + quiet; ++x) {
      bool top = !dark(x, y), bottom = !dark(x, y + 1);
      line += top && bottom ? "\u2588" : top ? "\u2580" : bottom ? "\u2584" : " ";
    }
    std::printf("%s\n", line.c_str());
  }
  QRcode_free(code);
}

int Run(cli::ServiceSession& session, const std::vector<std::string>& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "tavi-cli login-qr: usage: tavi-cli login-qr [--service-host H] [--ca-file F] [--data-dir D]\n");
    return 2;
  }
  auto result = session.Wait(CacheHelper::Login([](std::shared_ptr<LoginImage> image) {
                               PrintQr(image->url);
                               std::printf("Scan the code with a phone, or open: %s\n", image->url.c_str());
                               std::printf("Waiting for the login ...\n");
                               std::fflush(stdout);
                             }),
                             600);
  if (result.timed_out) {
    std::fprintf(stderr, "tavi-cli login-qr: nobody confirmed the login within 10 minutes\n");
    return 1;
  }
  if (result.error) {
    std::fprintf(stderr, "tavi-cli login-qr: login failed: %s\n", result.error->c_str());
    return 1;
  }
  std::printf("Logged in: account %d\n", CacheHelper::GetCredential().account_id);
  session.SendPending();
  return 0;
}

const cli::RegisterCommand kRegister("login-qr",
                                     {"login-qr", "log in by QR code confirmed on a phone",
                                      [](const std::vector<std::string>& args) {
                                        return cli::RunServiceCommand("login-qr", args, Run);
                                      }});

}  // namespace
