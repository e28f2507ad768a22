/*
 * Produces the self-contained page shown when the application's site fails to load.
 * `make_unreachable_page` gives the window a function that turns the address of a failed load into
 * a document or declines it. The document comes from `unreachable_page_html`, which combines the
 * texts of one language with the escaped target address.
 */
#include "src/lib/unreachable_page.hpp"

#include <utility>

namespace zentik::app {

namespace {

const UnreachableTexts kEnglish{
    "en",
    "Zentik cannot be reached",
    "Check that this computer is connected to the internet. Zentik tries again by itself.",
    "Try again",
};
const UnreachableTexts kThai{
    "th",
    "ไม่สามารถเชื่อมต่อ Zentik ได้",
    "ตรวจสอบว่าคอมพิวเตอร์เครื่องนี้เชื่อมต่ออินเทอร์เน็ตอยู่ Zentik จะลองเชื่อมต่อใหม่เอง",
    "ลองอีกครั้ง",
};
const UnreachableTexts kJapanese{
    "ja",
    "Zentikに接続できません",
    "このコンピューターがインターネットに接続されているか確認してください。Zentikは自動的に再接続を"
    "試みます。",
    "再試行",
};

// Text and attribute values alike; the target's fragment is the sign-in's, which no markup of
// its own may break out of.
std::string escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // Reads the input once and writes to a separate string, so the ampersand of a replacement is
  // never escaped again. Bytes of Thai and Japanese characters are all above 127 in UTF-8 and pass
  // through unchanged.
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace

const UnreachableTexts& unreachable_texts(TrayLanguage language) {
  return in_language(language, kEnglish, kThai, kJapanese);
}

std::string unreachable_page_html(TrayLanguage language, const url::Url& target) {
  const UnreachableTexts& texts = unreachable_texts(language);
  std::string html;
  html += "<!doctype html>\n<html lang=\"";
  html += texts.lang;
  html += "\"><head><meta charset=\"utf-8\"><title>";
  html += escaped(texts.heading);
  html +=
      "</title>\n<style>\n"
      "html,body{margin:0;height:100%;font-family:system-ui,sans-serif;background:#f6f6f7;"
      "color:#222}\n"
      "body{display:flex;align-items:center;justify-content:center;text-align:center}\n"
      "main{max-width:28em;padding:2em}\nh1{font-size:1.4em;font-weight:600}\n"
      "button{font:inherit;padding:.5em 1.5em;border-radius:6px;border:1px solid #888;"
      "background:#fff;cursor:pointer}\n"
      "</style></head>\n<body><main><h1>";
  html += escaped(texts.heading);
  html += "</h1><p>";
  html += escaped(texts.explanation);
  html += "</p><button id=\"try-again\" autofocus data-target=\"";
  // The address travels as an attribute value, which the browser unescapes, so the script below
  // reads the original text and needs no escaping rules of its own.
  html += escaped(target.href());
  html += "\">";
  html += escaped(texts.try_again);
  // `location.replace` puts the target in this page's place in the history, so going back does not
  // return here.
  html +=
      "</button></main>\n<script>\n"
      "document.getElementById('try-again').addEventListener('click', (event) => {\n"
      "  location.replace(event.currentTarget.dataset.target);\n"
      "});\n</script></body></html>\n";
  return html;
}

shell::UnreachablePage make_unreachable_page(url::Url app_url) {
  return [app_url = std::move(app_url)](const std::string& text) -> std::optional<std::string> {
    auto url = url::Url::parse(text);
    // Text that does not parse is declined like a foreign site. Origins are compared, not whole
    // addresses, so any path or fragment on the application's site gets the page.
    if (!url || !(url->origin() == app_url.origin())) return std::nullopt;
    return unreachable_page_html(tray_language(), *url);
  };
}

}  // namespace zentik::app
