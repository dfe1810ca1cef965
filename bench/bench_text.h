// Made-up mail for the fill benchmarks: message text of about a given size, and the command
// line the fills share.  Each fill keeps its own words and names.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string>

#include "bench/bench_random.h"

namespace bench {

struct TextStyle {
  std::span<const char* const> words;
  std::function<std::string(Random&)> quote;  // how a quoted line starts
  bool commas = false;                        // now and then a comma behind a word
};

// About `size` bytes of text: sentences in lines of at most 72 characters, each ending with CR,
// in paragraphs; a third of the texts open with a quoted line and a blank line.
inline std::string message_text(Random& r, size_t size, const TextStyle& style) {
  const auto word_at = [&] { return std::string(style.words[r.below(style.words.size())]); };
  std::string text, line;
  auto end_line = [&] {
    text += line;
    text += '\r';
    line.clear();
  };
  if (r.below(3) == 0) {
    line = style.quote(r);
    for (size_t i = 0, n = 6 + r.below(6); i < n; ++i) line += word_at() + " ";
    end_line();
    end_line();
  }
  bool sentence_start = true;
  while (text.size() + line.size() < size) {
    std::string word = word_at();
    if (sentence_start && word[0] >= 'a' && word[0] <= 'z') word[0] = char(word[0] - 'a' + 'A');
    sentence_start = r.below(9) == 0;
    if (sentence_start) word += r.below(5) == 0 ? "?" : ".";
    else if (style.commas && r.below(14) == 0) word += ",";
    if (line.size() + word.size() + 1 > 72) end_line();
    line += line.empty() ? word : " " + word;
    if (sentence_start && r.below(6) == 0) {
      end_line();
      end_line();  // a blank line between paragraphs
    }
  }
  if (!line.empty()) end_line();
  return text;
}

// A fill's command line: the board's folder, and "--name value" options, each handed to
// `option`, which answers false for a name it does not know.  False for a second folder, an
// option without its value or an unknown one, or no folder.
inline bool parse_fill_args(int argc, char** argv, std::string& dir,
                            const std::function<bool(const std::string& name, const std::string& value)>& option) {
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.rfind("--", 0) != 0) {
      if (!dir.empty()) return false;
      dir = arg;
      continue;
    }
    if (i + 1 >= argc || !option(arg, argv[++i])) return false;
  }
  return !dir.empty();
}

}  // namespace bench
