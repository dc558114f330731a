// Shared by the XML tests: COM set up on the test thread, readable strings.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"
#include "platform/text/utf.h"
#include "platform/xml/dom.h"

namespace movra::xml::test {

class ComTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(SUCCEEDED(CoInitialize(nullptr))); }
  void TearDown() override {
    movra::com::ClearCreateFailures();
    CoUninitialize();
  }
};

inline std::string U8(const std::u16string& s) { return text::ToUtf8(s); }
inline std::u16string U16(const std::string& s) { return text::ToUtf16(s); }

// Expects `call` to raise CComError with `hr`.
template <typename F>
void ExpectComError(HRESULT hr, F&& call) {
  try {
    call();
    ADD_FAILURE() << "no CComError";
  } catch (const CComError& e) {
    EXPECT_EQ(e.Error(), hr) << e.what();
  }
}

}  // namespace movra::xml::test
