// The words nearest to one that was mistyped (a sub-command, an area tag), for the line that
// refuses it.
#pragma once

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

namespace board::cli {

// The edit distance of two words, letter case ignored.
inline size_t edit_distance(const std::string& a, const std::string& b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      size_t above = row[j];
      bool same = std::tolower(static_cast<unsigned char>(a[i - 1])) == std::tolower(static_cast<unsigned char>(b[j - 1]));
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (same ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// At most `most` of `choices`, the nearest to `word` first (ties in their given order).
inline std::vector<std::string> nearest(const std::string& word, std::vector<std::string> choices, size_t most = 3) {
  std::stable_sort(choices.begin(), choices.end(), [&](const std::string& x, const std::string& y) {
    return edit_distance(word, x) < edit_distance(word, y);
  });
  if (choices.size() > most) choices.resize(most);
  return choices;
}

// "a, b or c" (or "a, b and c").
inline std::string one_of(const std::vector<std::string>& words, const char* last = "or") {
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i) out += i + 1 == words.size() ? std::string(" ") + last + " " : ", ";
    out += words[i];
  }
  return out;
}

}  // namespace board::cli
