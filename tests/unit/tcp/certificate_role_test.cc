// The role that a client certificate names: exactly one role extension
// whose value is exactly one DER UTF8String, and nothing else.

#include "host/tcp/certificate_role.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "test_certificates.h"

namespace modbus_server::tcp::testing {
namespace {

using Kind = CertificateRole::Kind;

// An empty values list makes a certificate without the extension, while a list holding one empty
// Der makes an extension with an empty value; the first is kNone, the second kMalformed. The role
// stays empty for both of these kinds.
struct RoleCase {
  const char* name;
  std::vector<Der> values;  // one role extension for each
  Kind kind;
  std::string role;
};

// Takes first by value and appends to that copy, so the caller's bytes stay as they were.
Der Concatenated(Der first, const Der& second) {
  first.insert(first.end(), second.begin(), second.end());
  return first;
}

// In the handwritten values the first byte is the tag (0x0C for UTF8String) and the next the
// length. DER demands the shortest length form: 200 bytes need the long form 0x81 0xC8 and are
// accepted, but 0x81 2 for two bytes is refused because a plain 2 would do. The name with a NUL is
// built with an explicit size of 4, since a string made from the bare literal would end at "op".
TEST(CertificateRole, OnlyOneUtf8StringNamesARole) {
  const Identity ca = MakeCa("role test CA");
  const std::vector<RoleCase> cases = {
      {"no extension", {}, Kind::kNone, ""},
      {"a UTF8String", {Utf8StringDer("operator")}, Kind::kRole, "operator"},
      {"an empty UTF8String", {Utf8StringDer("")}, Kind::kRole, ""},
      {"a long UTF8String, long-form length",
       {Utf8StringDer(std::string(200, 'r'))},
       Kind::kRole,
       std::string(200, 'r')},
      {"a NUL inside",
       {Utf8StringDer(std::string("op\0x", 4))},
       Kind::kRole,
       std::string("op\0x", 4)},
      {"a PrintableString", {{0x13, 2, 'o', 'p'}}, Kind::kMalformed, ""},
      {"an IA5String", {{0x16, 2, 'o', 'p'}}, Kind::kMalformed, ""},
      {"an OCTET STRING", {{0x04, 2, 'o', 'p'}}, Kind::kMalformed, ""},
      {"a SEQUENCE around a UTF8String",
       {{0x30, 4, 0x0C, 2, 'o', 'p'}},
       Kind::kMalformed,
       ""},
      {"a byte after the UTF8String",
       {Concatenated(Utf8StringDer("op"), {0})},
       Kind::kMalformed,
       ""},
      {"two UTF8Strings in one value",
       {Concatenated(Utf8StringDer("op"), Utf8StringDer("op"))},
       Kind::kMalformed,
       ""},
      {"a length beyond the value",
       {{0x0C, 5, 'o', 'p'}},
       Kind::kMalformed,
       ""},
      {"a tag alone", {{0x0C}}, Kind::kMalformed, ""},
      {"BER: a length in long form",
       {{0x0C, 0x81, 2, 'o', 'p'}},
       Kind::kMalformed,
       ""},
      {"BER: a constructed UTF8String",
       {{0x2C, 4, 0x0C, 2, 'o', 'p'}},
       Kind::kMalformed,
       ""},
      {"BER: an indefinite length",
       {{0x2C, 0x80, 0x0C, 2, 'o', 'p', 0, 0}},
       Kind::kMalformed,
       ""},
      {"an empty value", {Der{}}, Kind::kMalformed, ""},
      {"garbage", {{0xFF, 0xFF, 0xFF}}, Kind::kMalformed, ""},
      {"the extension twice, the same role",
       {Utf8StringDer("operator"), Utf8StringDer("operator")},
       Kind::kMalformed,
       ""},
      {"the extension twice, a malformed second",
       {Utf8StringDer("operator"), {0x13, 2, 'o', 'p'}},
       Kind::kMalformed,
       ""},
  };
  for (const RoleCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Identity client = MakeCertificate(ca, "client", c.values);
    const CertificateRole role = RoleOf(client.certificate.get());
    EXPECT_EQ(role.kind, c.kind);
    EXPECT_EQ(role.name, c.role);
    // An empty role is still a role: Name() must hold an empty string for it and be nullopt only
    // for the other two kinds.
    EXPECT_EQ(role.Name().has_value(), c.kind == Kind::kRole);
  }
}

// A null certificate is valid input and counts as kNone, not as kMalformed.
TEST(CertificateRole, NoCertificateHasNoRole) {
  EXPECT_EQ(RoleOf(nullptr).kind, Kind::kNone);
}

// Each escaped byte becomes four characters, a backslash, an x and two uppercase hex digits, so a
// newline turns into \x0A. The quote and the backslash are escaped as well; otherwise a name could
// seem to end early or imitate an escape.
TEST(CertificateRole, DescribeEscapesWhatWouldBreakALogLine) {
  const struct {
    CertificateRole role;
    const char* text;
  } cases[] = {
      {{Kind::kNone, ""}, "no role"},
      {{Kind::kMalformed, ""}, "a malformed role"},
      {{Kind::kRole, "operator"}, "role \"operator\""},
      {{Kind::kRole, ""}, "role \"\""},
      {{Kind::kRole, "a\nb\rc"}, "role \"a\\x0Ab\\x0Dc\""},
      {{Kind::kRole, std::string("\0\x1F\x7F", 3)}, "role \"\\x00\\x1F\\x7F\""},
      {{Kind::kRole, "say \"hi\"\\"}, "role \"say \\x22hi\\x22\\x5C\""},
      // Bytes beyond ASCII too: a certificate's text need not be valid
      // UTF-8.
      {{Kind::kRole, "b\xC3\xA4r"}, "role \"b\\xC3\\xA4r\""},
      {{Kind::kRole, "\xFF"}, "role \"\\xFF\""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.role.Describe(), c.text);
  }
}

// Needed because the fill constructor of std::string repeats a single character, while an escape
// is four. Zero times gives an empty string.
std::string Repeated(const std::string& piece, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += piece;
  return text;
}

// The limit of 64 counts bytes of the name before escaping. Of 65 newlines, 64 are quoted as 256
// characters, and the suffix gives the name's real length. A name of exactly 64 bytes gets no
// suffix.
TEST(CertificateRole, DescribeQuotesNoMoreThanTheLongestGrantableName) {
  const struct {
    std::string name;
    std::string text;
  } cases[] = {
      {std::string(64, 'r'), "role \"" + std::string(64, 'r') + "\""},
      {std::string(65, 'r'),
       "role \"" + std::string(64, 'r') + "\" (first 64 of 65 bytes)"},
      {std::string(65, '\n'),
       "role \"" + Repeated("\\x0A", 64) + "\" (first 64 of 65 bytes)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.size());
    // The extra parentheses keep the comma inside the braces from splitting the macro's arguments.
    EXPECT_EQ((CertificateRole{Kind::kRole, c.name}.Describe()), c.text);
  }
}

// 65536 is one more than 16 bits can hold, so the DER length takes three bytes after 0x83. The
// name must come back uncut: only Describe shortens, and it leaves the stored role alone.
TEST(CertificateRole, HugeRoleIsKeptWholeAndDescribedShort) {
  const Identity ca = MakeCa("role test CA");
  const std::string huge(65536, 'r');
  const Identity client = MakeCertificate(ca, "client", {Utf8StringDer(huge)});
  const CertificateRole role = RoleOf(client.certificate.get());
  ASSERT_EQ(role.kind, Kind::kRole);
  EXPECT_EQ(role.name, huge);
  EXPECT_EQ(role.Describe(),
            "role \"" + std::string(64, 'r') + "\" (first 64 of 65536 bytes)");
}

}  // namespace
}  // namespace modbus_server::tcp::testing
