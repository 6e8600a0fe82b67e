/*
 * Builds complete HTML pages as strings for the phone's side of a TV login. The page methods write
 * their own body markup and pass it to Page, which adds the head and the style. Nothing is
 * remembered between calls: what a page shows comes from its arguments. Confirm's form posts the
 * token and the chosen learner under the field names fixed in the header, so the code that reads
 * the form must use the same names.
 */
#include "service/PhonePage.h"

namespace service {

// Works in one pass, so an ampersand it has just written is not escaped a second time: R&D becomes
// R&amp;D. UTF-8 text passes through whole, because the bytes of a multi-byte character never
// equal one of these ASCII characters.
std::string PhonePage::Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

const std::string& PhonePage::Css() {
  static const std::string css = R"(body { font-family: sans-serif; margin: 0; padding: 2em 1.5em; background: #fdf8ef; color: #333; text-align: center; }
h1 { font-size: 1.6em; margin: 1em 0 0.6em; }
p { font-size: 1.1em; line-height: 1.6; }
a { color: #2e7d4f; font-size: 1.2em; }
button { font-size: 1.3em; padding: 0.8em 2.5em; border: 0; border-radius: 2em; background: #2e9d5b; color: #fff; margin-top: 1.5em; }
button.other { background: #fff; color: #2e7d4f; border: 2px solid #2e9d5b; font-size: 1.1em; }
)";
  return css;
}

// Escapes the title only. `body` goes in as markup, so a caller must escape any outside text
// before putting it there.
std::string PhonePage::Page(const std::string& title, const std::string& body, bool linked_style) {
  return R"(<!DOCTYPE html>
<html lang="zh-CN">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)" + Escape(title) + "</title>\n" +
         (linked_style ? std::string("<link rel=\"stylesheet\" href=\"/ott/scan/report/phone.css\">\n")
                       : "<style>\n" + Css() + "</style>\n") +
         "</head>\n<body>\n" + body + "\n</body>\n</html>\n";
}

// The result is ready for HTML and must not be escaped again. A learner with no name is shown by
// number, which needs no escaping.
std::string PhonePage::Who(const LearnerName& learner) {
  return learner.name.empty() ? "学习者 " + std::to_string(learner.account_id) : Escape(learner.name);
}

std::string PhonePage::Confirm(const std::string& page_id, const std::vector<LearnerName>& known,
                               const std::string& form_token, bool shown_again) {
  std::string who, buttons;
  if (known.empty()) {
    who = "<p id=\"who\">确认后将为孩子创建学习账号，学习进度会保存在账号里。</p>";
    buttons = "<button type=\"submit\" id=\"confirm\">确认登录</button>";
  } else {
    who = known.size() == 1 ? "<p id=\"who\">这部手机已关联" + Who(known[0]) + "，确认后电视将登录同一位学习者的学习进度。</p>"
                            : "<p id=\"who\">这部手机已关联 " + std::to_string(known.size()) + " 个孩子。请选择在电视上学习的孩子：</p>";
    // A submit button sends its name and value only when it is the one pressed, so the buttons can
    // share one field and the form still carries a single choice. The first keeps the plain id:
    // learners 7 and 9 give the ids confirm and confirm-9.
    for (size_t i = 0; i < known.size(); ++i) {
      const std::string id = std::to_string(known[i].account_id);
      buttons += "<button type=\"submit\" name=\"" + std::string(kLearnerField) + "\" value=\"" + id + "\" id=\"" +
                 (i == 0 ? std::string("confirm") : "confirm-" + id) + "\">" +
                 (known.size() == 1 ? std::string("确认登录") : "登录 " + Who(known[i])) + "</button><br>\n";
    }
    buttons += "<button type=\"submit\" class=\"other\" name=\"" + std::string(kLearnerField) +
               "\" value=\"new\" id=\"confirm-new\">另一个孩子（新的学习账号）</button>";
  }
  return Page("在电视上登录",
              std::string("<h1>在电视上登录</h1>\n<p>电视正在等待你的确认。</p>\n") +
                  (shown_again ? "<p id=\"again\">这部手机关联的学习者和刚才页面上写的不同，电视还没有登录。请看清下面的说明，再确认一次。</p>\n"
                               : "") +
                  who + "\n<form method=\"post\" action=\"/ott/scan/" + Escape(page_id) +
                  "/confirm\">\n<input type=\"hidden\" name=\"" + kFormTokenField + "\" value=\"" + Escape(form_token) +
                  "\">\n" + buttons + "\n</form>");
}

std::string PhonePage::Done(const LearnerName& learner) {
  return Page("登录成功", "<h1 id=\"done\">登录成功</h1>\n<p>电视已登录" + Who(learner) +
                              "，现在可以放下手机，在电视上开始学习了。</p>\n"
                              "<p><a id=\"report\" href=\"/ott/scan/report?learner=" + std::to_string(learner.account_id) +
                              "\">查看每日学习报告</a></p>");
}

std::string PhonePage::NoReport() {
  return Page("每日学习报告", "<h1 id=\"no-report\">还看不到学习报告</h1>\n"
                            "<p>请先用这部手机扫描电视上的二维码并确认登录，之后就能在这里查看孩子的每日学习报告。</p>",
              true);
}

std::string PhonePage::Expired() {
  return Page("二维码已失效",
              "<h1 id=\"expired\">二维码已失效</h1>\n<p>这个二维码已过期或已使用。请在电视上重新打开登录，扫描新的二维码。</p>");
}

std::string PhonePage::NotWaiting() {
  return Page("电视已不在等待",
              "<h1 id=\"not-waiting\">电视已不在等待</h1>\n<p>电视上的登录已经关闭，这次没有登录，也没有创建账号。"
              "请在电视上重新打开登录，扫描新的二维码。</p>");
}

std::string PhonePage::Refused() {
  return Page("无法确认登录",
              "<h1 id=\"refused\">无法确认登录</h1>\n<p>只能在扫描二维码后打开的页面上确认登录。"
              "请用手机扫描电视上的二维码，再按页面上的“确认登录”。</p>");
}

std::string PhonePage::TryLater(int64_t seconds) {
  // Rounds up, so that the phone is not told to come back too early: 61 seconds give (61 + 59) /
  // 60 = 2 minutes, and 60 give 1.
  int64_t minutes = (seconds + 59) / 60;
  return Page("请稍后再试", "<h1 id=\"later\">请稍后再试</h1>\n<p>这个网络刚刚创建了很多学习账号。请在 " +
                               std::to_string(minutes) + " 分钟后重新扫描电视上的二维码。</p>");
}

}  // namespace service
