// The main function of the GoogleTest programs: GoogleTest's own, with two
// exit statuses more for CTest. 77 when every case that ran skipped itself
// (GTEST_SKIP) and none failed, which CTest reports as skipped
// (SKIP_RETURN_CODE); a case that may skip runs as an entry of its own, so
// that its skip hides no pass of the cases beside it. And a failure when
// the filter selects no case at all, so that an entry whose case was
// renamed cannot pass with nothing run.

#include <gtest/gtest.h>

#include <cstdio>

namespace {

constexpr int kEverySelectedCaseSkipped = 77;

}  // namespace

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int status = RUN_ALL_TESTS();
  if (status != 0 || GTEST_FLAG_GET(list_tests)) return status;
  const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
  if (unit.test_to_run_count() == 0) {
    std::fprintf(stderr, "no test case matches the filter\n");
    return 1;
  }
  if (unit.successful_test_count() == 0 && unit.skipped_test_count() > 0) {
    return kEverySelectedCaseSkipped;
  }
  return 0;
}
