/*
 * Turns option names and help paragraphs into aligned text. OptionHelp pads the name to the help
 * column, and WrapWords fills lines from there. Runs of spaces in a paragraph collapse, since
 * SplitWords drops empty words.
 */
#include "host/mbhost/option_table.h"

namespace modbus_server::mbhost {
namespace {

// The words of text, which spaces separate.
std::vector<std::string> SplitWords(std::string_view text) {
  std::vector<std::string> words;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    if (end > start) words.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return words;
}

}  // namespace

std::string WrapWords(const std::string& first,
                      const std::vector<std::string>& words, size_t indent,
                      size_t width) {
  std::string text;
  std::string line = first;
  bool lineHasWord = false;
  for (const std::string& word : words) {
    // The first word of a line skips this test, so a word wider than width still gets placed.
    if (lineHasWord && line.size() + 1 + word.size() > width) {
      text += line + "\n";
      line.assign(indent, ' ');
      lineHasWord = false;
    }
    if (lineHasWord) line += ' ';
    line += word;
    lineHasWord = true;
  }
  return text + line + "\n";
}

std::string OptionHelp(const std::string& optionWithValue, const char* help,
                       const HelpLayout& layout) {
  std::string text;
  std::string first = "  " + optionWithValue;
  // One space must remain before the help: with helpColumn 23, 22 characters stay on the line, 23
  // push the help below.
  if (first.size() + 1 > layout.helpColumn) {
    text = first + "\n";
    first.clear();
  }
  first.resize(layout.helpColumn, ' ');
  return text +
         WrapWords(first, SplitWords(help), layout.helpColumn, layout.width);
}

}  // namespace modbus_server::mbhost
