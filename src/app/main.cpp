// tavi: the TV application.
#include <cstdio>

#include "platform/Log.h"

int main(int argc, char** argv) {
  platform::Log::UseDefaultSinks();
  platform::Log::Info("tavi: the screens are still to come; the platform core and schedule are built.");
  std::puts("TAVI: 屏幕还在制作中 (the screens are still to come)");
  return 0;
}
