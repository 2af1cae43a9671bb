// The check of a module file before it reaches the platform loader, on the
// module that this build made (ELF natively, PE under the win32 preset):
// the file passes, and every copy cut short or with a header that points
// outside the file is refused.

#include "host/loader/module_file_check.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <span>
#include <string>
#include <vector>

namespace modbus_server {
namespace {

using Bytes = std::vector<unsigned char>;

Bytes ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

uint64_t Get(const Bytes& b, size_t at, size_t width) {
  uint64_t value = 0;
  for (size_t i = width; i-- > 0;) value = value << 8 | b.at(at + i);
  return value;
}

void Put(Bytes& b, size_t at, size_t width, uint64_t value) {
  for (size_t i = 0; i < width; ++i) b.at(at + i) = (value >> (8 * i)) & 0xFF;
}

class ModuleFileCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    module_ = ReadAll(MBHOST_TEST_MODULE);
    ASSERT_GT(module_.size(), 4096u);
    path_ =
        (std::filesystem::temp_directory_path() /
         ("module_file_check_" +
          std::string(
              ::testing::UnitTest::GetInstance()->current_test_info()->name())))
            .string();
  }
  void TearDown() override { std::filesystem::remove(path_); }

  bool IsElf() const { return module_[0] == 0x7F && module_[1] == 'E'; }

  // Checks bytes written to a file of their own, and the same bytes in
  // memory, which must give the same answer; the error, or "" when the
  // check passes.
  std::string Check(const Bytes& bytes) {
    {
      std::ofstream out(path_, std::ios::binary | std::ios::trunc);
      out.write(reinterpret_cast<const char*>(bytes.data()),
                static_cast<std::streamsize>(bytes.size()));
    }
    std::string error;
    const std::string fileError = CheckModuleFile(path_, &error) ? "" : error;
    error.clear();
    const std::string bytesError =
        CheckModuleBytes(std::span<const uint8_t>(bytes), &error) ? "" : error;
    EXPECT_EQ(fileError, bytesError) << "the file and its bytes disagree";
    return fileError;
  }

  Bytes module_;
  std::string path_;
};

TEST_F(ModuleFileCheckTest, TheBuiltModulePasses) {
  EXPECT_EQ(Check(module_), "");
  std::string error;
  EXPECT_TRUE(CheckModuleFile(MBHOST_TEST_MODULE, &error)) << error;
}

// How many bytes at the end of a built module no header need name: lld
// pads a PE file ("MZ") that keeps its symbols to its file alignment of
// 512 bytes after the string table.
size_t UnnamedTail(const Bytes& module) {
  const bool is_pe = module.size() >= 2 && module[0] == 'M' && module[1] == 'Z';
  return is_pe ? 512 : 1;
}

// The loader maps what the headers name; no prefix of the file names only
// bytes that are there.
TEST_F(ModuleFileCheckTest, EveryCopyCutShortIsRefused) {
  const size_t size = module_.size();
  std::vector<size_t> lengths = {
      0, 1, 4, 63, 64, 65, 400, 4096, size - UnnamedTail(module_)};
  for (size_t part = 1; part < 16; ++part) lengths.push_back(size * part / 16);
  for (size_t length : lengths) {
    const std::string error =
        Check(Bytes(module_.begin(), module_.begin() + length));
    EXPECT_NE(error, "") << "cut to " << length << " bytes";
    EXPECT_TRUE(error.find("cut short") != std::string::npos ||
                error.find("not a shared library") != std::string::npos)
        << "cut to " << length << " bytes: " << error;
  }
}

struct Damage {
  const char* what;
  void (*apply)(Bytes&);
  const char* message;
};

// The fields are those of a 64-bit little-endian ELF file, as built here.
const Damage kElfDamage[] = {
    {"an executable, not a shared object", [](Bytes& b) { Put(b, 16, 2, 2); },
     "ELF type 2"},
    {"program headers at an offset that wraps around",
     [](Bytes& b) { Put(b, 32, 8, ~uint64_t{0} - 7); }, "program headers"},
    {"65535 program headers of 65535 bytes",
     [](Bytes& b) {
       Put(b, 54, 2, 0xFFFF);
       Put(b, 56, 2, 0xFFFF);
     },
     "program headers"},
    {"program headers smaller than their record",
     [](Bytes& b) { Put(b, 54, 2, 8); }, "too small"},
    {"a segment that ends past the file",
     [](Bytes& b) {
       const size_t first = Get(b, 32, 8);
       Put(b, first + 32, 8, b.size() - Get(b, first + 8, 8) + 1);
     },
     "segment 0"},
    {"a section whose contents lie past the file",
     [](Bytes& b) {
       const size_t table = Get(b, 40, 8);
       Put(b, table + 64 + 4, 4, 1);  // section 1 becomes PROGBITS
       Put(b, table + 64 + 24, 8, b.size());
       Put(b, table + 64 + 32, 8, 16);
     },
     "section 1"},
    {"an unknown ELF class", [](Bytes& b) { b[4] = 9; }, "unknown class"},
};

// The fields of a PE DLL.
const Damage kPeDamage[] = {
    {"an executable, not a DLL",
     [](Bytes& b) {
       const size_t pe = Get(b, 0x3C, 4);
       Put(b, pe + 22, 2, Get(b, pe + 22, 2) & ~uint64_t{0x2000});
     },
     "not a DLL"},
    {"a PE header past the file", [](Bytes& b) { Put(b, 0x3C, 4, 0xFFFFFF00); },
     "no PE header"},
    {"a section whose raw data lies past the file",
     [](Bytes& b) {
       const size_t pe = Get(b, 0x3C, 4);
       const size_t table = pe + 24 + Get(b, pe + 20, 2);
       Put(b, table + 16, 4, 0x100);
       Put(b, table + 20, 4, 0xFFFFFFF0);
     },
     "section 0"},
    {"a section table that runs past the file",
     [](Bytes& b) {
       const size_t pe = Get(b, 0x3C, 4);
       const size_t table = pe + 24 + Get(b, pe + 20, 2);
       const size_t count = (b.size() - table) / 40 + 1;
       Put(b, pe + 6, 2, count < 0xFFFF ? count : 0xFFFF);
     },
     "section"},
};

TEST_F(ModuleFileCheckTest, HeadersThatPointOutsideTheFileAreRefused) {
  const std::span<const Damage> cases =
      IsElf() ? std::span<const Damage>(kElfDamage)
              : std::span<const Damage>(kPeDamage);
  for (const Damage& damage : cases) {
    Bytes bytes = module_;
    damage.apply(bytes);
    const std::string error = Check(bytes);
    EXPECT_NE(error.find(damage.message), std::string::npos)
        << damage.what << " gave: '" << error << "'";
  }
}

TEST_F(ModuleFileCheckTest, WhatIsNoModuleFileIsNamed) {
  std::string error;
  EXPECT_FALSE(CheckModuleFile("no/such/module", &error));
  EXPECT_NE(error, "");
  EXPECT_FALSE(CheckModuleFile(".", &error));
  EXPECT_EQ(error, "not a regular file");
  EXPECT_EQ(Check(Bytes(100, 'x')),
            "not a shared library (neither ELF nor PE)");
}

}  // namespace
}  // namespace modbus_server
