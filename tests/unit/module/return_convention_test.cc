// Calls the DLL's filters the way a host built by another 32-bit Windows
// compiler does for a cdecl function that returns a large record: push the
// arguments right to left, push the hidden pointer to the reply, call, and
// remove all of them itself. The callee must return with `ret` (leaving the
// hidden pointer for the caller to remove) and hand the pointer back in
// EAX. A callee that pops the hidden pointer itself leaves ESP 4 bytes
// high, which the checks report instead of crashing: the harness restores
// ESP on its own. Built for 32-bit Windows only (tests/unit/module/CMakeLists.txt).

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "gtest/gtest.h"
#include "host/loader/module_loader.h"
#include "host/port/port.h"
#include "tests/support/test_requests.h"

namespace modbus_server {
namespace {

// What one call left behind.
struct CallOutcome {
  uintptr_t stackBefore;  // ESP just before the pushes
  uintptr_t stackAfter;   // ESP after the call and the caller's cleanup
  const void* returned;   // EAX
};

// Read by the assembly below at fixed offsets.
struct CallArguments {
  const void* function;            // 0
  KALVORA_ReplyRecord* reply;      // 4
  KALVORA_RequestRecord* request;  // 8
  uint32_t padding;  // 12: bytes taken off ESP first, to vary alignment
};
static_assert(sizeof(void*) == 4 && sizeof(CallArguments) == 16);

// push request; push reply; call; add esp, 8.
CallOutcome CallWithRequest(const CallArguments& a) {
  CallOutcome outcome;
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "subl 12(%%ebx), %%esp\n\t"
      "movl %%esp, %%esi\n\t"
      "pushl 8(%%ebx)\n\t"
      "pushl 4(%%ebx)\n\t"
      "call *0(%%ebx)\n\t"
      "addl $8, %%esp\n\t"
      "movl %%esp, %%ecx\n\t"
      "movl %%edi, %%esp\n\t"
      : "=&S"(outcome.stackBefore), "=c"(outcome.stackAfter),
        "=a"(outcome.returned)
      : "b"(&a)
      : "edi", "edx", "memory", "cc");
  return outcome;
}

// push reply; call; add esp, 4.
CallOutcome CallWithoutArguments(const CallArguments& a) {
  CallOutcome outcome;
  asm volatile(
      "movl %%esp, %%edi\n\t"
      "subl 12(%%ebx), %%esp\n\t"
      "movl %%esp, %%esi\n\t"
      "pushl 4(%%ebx)\n\t"
      "call *0(%%ebx)\n\t"
      "addl $4, %%esp\n\t"
      "movl %%esp, %%ecx\n\t"
      "movl %%edi, %%esp\n\t"
      : "=&S"(outcome.stackBefore), "=c"(outcome.stackAfter),
        "=a"(outcome.returned)
      : "b"(&a)
      : "edi", "edx", "memory", "cc");
  return outcome;
}

// Stand-ins with either convention, to show that the harness tells them
// apart: each hands the hidden pointer back in EAX, one leaves it to the
// caller, the other pops it. In assembly, so that neither rests on what a
// compiler makes of a record return.
__attribute__((naked)) void CallerPopsStandIn() {
  asm("movl 4(%esp), %eax\n\t"
      "ret");
}
__attribute__((naked)) void CalleePopsStandIn() {
  asm("movl 4(%esp), %eax\n\t"
      "ret $4");
}

// Every alignment that a host with a 4-byte aligned stack may present.
constexpr uint32_t kPaddings[] = {0, 4, 8, 12};

class ReturnConventionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    module_ =
        LoadedModule::Load(port::NativePath(MODBUS_SERVER_MODULE_PATH), &error);
    ASSERT_NE(module_, nullptr) << error;
  }

  const void* Export(const char* name) const {
    return module_->library().Symbol(name);
  }

  std::unique_ptr<LoadedModule> module_;
};

// A request the module answers with the empty reply: command 3 is none.
KALVORA_RequestRecord UnknownCommand() {
  KALVORA_RequestRecord request{};
  request.command = 3;
  return request;
}

TEST(ReturnConventionHarness, TellsCallerPopsFromCalleePops) {
  KALVORA_RequestRecord request = UnknownCommand();
  KALVORA_ReplyRecord reply;
  for (uint32_t padding : kPaddings) {
    CallOutcome right =
        CallWithRequest({reinterpret_cast<const void*>(&CallerPopsStandIn),
                         &reply, &request, padding});
    EXPECT_EQ(right.stackAfter, right.stackBefore);
    EXPECT_EQ(right.returned, &reply);
    CallOutcome wrong =
        CallWithRequest({reinterpret_cast<const void*>(&CalleePopsStandIn),
                         &reply, &request, padding});
    EXPECT_EQ(wrong.stackAfter, wrong.stackBefore + 4);
  }
}

TEST_F(ReturnConventionTest, OutputFilterLeavesTheHiddenPointerToTheCaller) {
  const void* outputFilter = Export("KALVORA_DRV_OutputFilter");
  ASSERT_NE(outputFilter, nullptr);
  KALVORA_RequestRecord request = UnknownCommand();
  for (uint32_t padding : kPaddings) {
    KALVORA_ReplyRecord reply;
    std::memset(&reply, 0xAA, sizeof reply);
    const CallOutcome outcome =
        CallWithRequest({outputFilter, &reply, &request, padding});
    ASSERT_EQ(outcome.stackAfter, outcome.stackBefore)
        << "ESP is off by "
        << static_cast<intptr_t>(outcome.stackAfter - outcome.stackBefore)
        << " bytes after the caller removed both arguments (padding " << padding
        << "): the reply does not come back as a 32-bit Windows "
        << "cdecl host expects";
    EXPECT_EQ(outcome.returned, &reply) << "EAX must hold the hidden pointer";
    EXPECT_TRUE(testing::IsEmptyReply(reply));
  }
}

TEST_F(ReturnConventionTest, InputFilterLeavesTheHiddenPointerToTheCaller) {
  const void* inputFilter = Export("KALVORA_DRV_InputFilter");
  ASSERT_NE(inputFilter, nullptr);
  const KALVORA_ReplyRecord expected = records::FilterReply(true);
  for (uint32_t padding : kPaddings) {
    KALVORA_ReplyRecord reply;
    std::memset(&reply, 0xAA, sizeof reply);
    const CallOutcome outcome =
        CallWithoutArguments({inputFilter, &reply, nullptr, padding});
    ASSERT_EQ(outcome.stackAfter, outcome.stackBefore)
        << "ESP is off by "
        << static_cast<intptr_t>(outcome.stackAfter - outcome.stackBefore)
        << " bytes after the caller removed the hidden pointer (padding "
        << padding << ")";
    EXPECT_EQ(outcome.returned, &reply) << "EAX must hold the hidden pointer";
    EXPECT_EQ(std::memcmp(&reply, &expected, sizeof reply), 0);
  }
}

}  // namespace
}  // namespace modbus_server
