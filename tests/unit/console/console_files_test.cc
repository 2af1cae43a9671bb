// The console's table of files as mbhost serves it: the page, its style
// sheet and scripts and the charts library, each with its content type, and
// every file that the page and its scripts ask for present, with nothing
// inline that the server's Content-Security-Policy would block.

#include "host/console/console_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace modbus_server::console {
namespace {

const EmbeddedFile* Find(std::string_view path) {
  for (const EmbeddedFile& file : ConsoleFiles()) {
    if (file.path == path) return &file;
  }
  return nullptr;
}

// The values of every `before"..."` in text, e.g. the paths of src="...".
std::vector<std::string> QuotedAfter(std::string_view text,
                                     std::string_view before) {
  std::vector<std::string> values;
  for (size_t at = text.find(before); at != std::string_view::npos;
       at = text.find(before, at + 1)) {
    const size_t start = at + before.size();
    const size_t end = text.find('"', start);
    if (end == std::string_view::npos) break;
    values.emplace_back(text.substr(start, end - start));
  }
  return values;
}

TEST(ConsoleFiles, HoldsThePageAndTheChartsLibraryWithTheirContentTypes) {
  const struct {
    std::string_view path;
    std::string_view type;
  } expected[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/console.css", "text/css; charset=utf-8"},
      {"/console.js", "text/javascript; charset=utf-8"},
      {"/uPlot.iife.min.js", "text/javascript; charset=utf-8"},
      {"/uPlot.min.css", "text/css; charset=utf-8"},
  };
  for (const auto& [path, type] : expected) {
    const EmbeddedFile* file = Find(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->contentType, type) << path;
    EXPECT_FALSE(file->bytes.empty()) << path;
  }
}

TEST(ConsoleFiles, EachPathIsThereOnceAndNoFileIsEmpty) {
  std::set<std::string_view> paths;
  for (const EmbeddedFile& file : ConsoleFiles()) {
    EXPECT_TRUE(file.path.starts_with("/")) << file.path;
    EXPECT_TRUE(paths.insert(file.path).second) << file.path;
    EXPECT_FALSE(file.bytes.empty()) << file.path;
    EXPECT_FALSE(file.contentType.empty()) << file.path;
  }
}

TEST(ConsoleFiles, TheBytesAreTheFilesAsTheyAre) {
  const EmbeddedFile* page = Find("/index.html");
  ASSERT_NE(page, nullptr);
  EXPECT_TRUE(page->bytes.starts_with("<!DOCTYPE html>"));
  EXPECT_TRUE(page->bytes.ends_with("</html>\n"));
  // uPlot's built script, whole: it ends in the global that it defines.
  const EmbeddedFile* uplot = Find("/uPlot.iife.min.js");
  ASSERT_NE(uplot, nullptr);
  EXPECT_NE(uplot->bytes.find("uPlot"), std::string_view::npos);
  EXPECT_GT(uplot->bytes.size(), 10000u);
}

TEST(ConsoleFiles, ThePageNamesItsScriptAndStyleSheet) {
  const EmbeddedFile* page = Find("/index.html");
  ASSERT_NE(page, nullptr);
  const std::vector<std::string> scripts = QuotedAfter(page->bytes, "src=\"");
  const std::vector<std::string> links = QuotedAfter(page->bytes, "href=\"");
  EXPECT_NE(std::find(scripts.begin(), scripts.end(), "/console.js"),
            scripts.end());
  EXPECT_NE(std::find(links.begin(), links.end(), "/console.css"),
            links.end());
}

TEST(ConsoleFiles, EveryFileThatThePageOrAScriptAsksForIsThere) {
  const EmbeddedFile* page = Find("/index.html");
  ASSERT_NE(page, nullptr);
  std::vector<std::string> wanted = QuotedAfter(page->bytes, "src=\"");
  for (std::string& link : QuotedAfter(page->bytes, "href=\"")) {
    wanted.push_back(std::move(link));
  }
  // The scripts import each other as "./name.js".
  for (const EmbeddedFile& file : ConsoleFiles()) {
    if (!file.path.ends_with(".js") || file.path.starts_with("/uPlot")) {
      continue;
    }
    for (const std::string& module : QuotedAfter(file.bytes, "from \"./")) {
      wanted.push_back("/" + module);
    }
  }
  EXPECT_GT(wanted.size(), 3u);
  for (const std::string& path : wanted) {
    EXPECT_NE(Find(path), nullptr) << path;
  }
}

TEST(ConsoleFiles, ThePageHasNothingInlineThatItsPolicyWouldBlock) {
  const EmbeddedFile* page = Find("/index.html");
  ASSERT_NE(page, nullptr);
  const std::string_view html = page->bytes;
  EXPECT_EQ(html.find("<style"), std::string_view::npos);
  EXPECT_EQ(html.find(" style="), std::string_view::npos);
  // No handler attributes (onclick=...).
  for (size_t at = html.find(" on"); at != std::string_view::npos;
       at = html.find(" on", at + 1)) {
    size_t end = at + 3;
    while (end < html.size() && std::isalpha(static_cast<unsigned char>(html[end]))) {
      ++end;
    }
    EXPECT_FALSE(end < html.size() && html[end] == '=')
        << html.substr(at, end - at);
  }
  // Every script is a file of its own.
  for (size_t at = html.find("<script"); at != std::string_view::npos;
       at = html.find("<script", at + 1)) {
    const size_t end = html.find('>', at);
    ASSERT_NE(end, std::string_view::npos);
    EXPECT_NE(html.substr(at, end - at).find(" src=\"/"),
              std::string_view::npos)
        << html.substr(at, end - at);
    EXPECT_TRUE(html.substr(end + 1).starts_with("</script>"));
  }
  // Nothing from another origin.
  EXPECT_EQ(html.find("://"), std::string_view::npos);
}

}  // namespace
}  // namespace modbus_server::console
