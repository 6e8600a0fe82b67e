/*
 * Plays both sides of a QR login: it starts the login, waits for the image, confirms its page
 * through a separate HTTPS client, then steps frames until the login completes.
 */
#include "services/ServicesFixture.h"

#include "service/HttpsClient.h"

namespace services_test {

void ServicesFixture::QrLogin(const service_test::ServiceProcess& svc) {
  std::shared_ptr<LoginImage> image;
  auto out = Watch(CacheHelper::Login([&image](std::shared_ptr<LoginImage> img) { image = img; }));
  // Also stops when the login ends early, so its error is shown instead of a timeout.
  PumpUntil([&] { return image != nullptr || out->ended(); });
  ASSERT_TRUE(image) << out->error.value_or("");
  ASSERT_EQ(image->url.rfind(svc.BaseUrl(), 0), 0u) << image->url;
  // The phone opens the page and presses its confirm button.
  service_test::HttpsClient phone(svc.BaseUrl(), svc.CaPath());
  auto confirm = service_test::ConfirmOnPhone(phone, svc.BaseUrl(), image->url.substr(svc.BaseUrl().size()));
  ASSERT_EQ(confirm.status, 200) << confirm.body;
  PumpUntil([&] { return out->ended(); });
  ASSERT_TRUE(out->completed) << out->error.value_or("");
  ASSERT_EQ(out->values, std::vector<int>{0});
}

}  // namespace services_test
