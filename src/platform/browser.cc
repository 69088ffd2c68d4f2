/*
 * Turns a BROWSER value into argument lists with the URL already in place. The value is cut into
 * entries and words before fill puts the URL in, so a colon or blank inside the URL can't split an
 * argument.
 */
#include "platform/browser.h"

namespace platform {

namespace {

// The word with "%s" replaced by url and "%%" by "%"; whether url went in.
bool fill(std::string& word, const std::string& url) {
  std::string out;
  bool used = false;
  for (size_t i = 0; i < word.size(); ++i) {
    // Reads only the original word, so a "%s" inside url isn't expanded again, and "%%s" comes out
    // as "%s". A "%" before anything else is kept.
    if (word[i] == '%' && i + 1 < word.size() && (word[i + 1] == 's' || word[i + 1] == '%')) {
      if (word[i + 1] == 's') {
        out += url;
        used = true;
      } else {
        out += '%';
      }
      ++i;
    } else {
      out += word[i];
    }
  }
  word = std::move(out);
  return used;
}

}  // namespace

std::vector<std::vector<std::string>> browserCommands(std::string_view browser, const std::string& url) {
  std::vector<std::vector<std::string>> out;
  while (true) {
    size_t colon = browser.find(':');
    std::string_view entry = browser.substr(0, colon);
    std::vector<std::string> words;
    bool used = false;
    size_t i = 0;
    while (i < entry.size()) {
      while (i < entry.size() && (entry[i] == ' ' || entry[i] == '\t')) ++i;
      size_t start = i;
      while (i < entry.size() && entry[i] != ' ' && entry[i] != '\t') ++i;
      if (i > start) {
        std::string word(entry.substr(start, i - start));
        // The program's own name is taken as written.
        if (!words.empty() && fill(word, url)) used = true;
        words.push_back(std::move(word));
      }
    }
    // An empty or blank entry names no program and is dropped.
    if (!words.empty()) {
      if (!used) words.push_back(url);
      out.push_back(std::move(words));
    }
    // Must come before the step below: npos + 1 wraps to 0, which would read the same entry
    // forever.
    if (colon == std::string_view::npos) break;
    browser.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace platform
