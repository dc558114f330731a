/*
 * Checks the COM rules that XML documents depend on: initialization is counted per thread,
 * failures travel as HRESULT codes or as CComError, and document creation tries a newer class
 * before an older one. The plain tests call CoInitialize and CoUninitialize themselves and must
 * leave the count balanced, while the DocumentCreationTest cases rely on the ComTest fixture for a
 * usable thread. Creation failures are forced through SetCreateFailure, and they stay in force for
 * later calls until they are cleared.
 */
#include <thread>

#include "tests/xml/xml_test_util.h"

namespace {

using movra::xml::CreateDomDocument;
using movra::xml::CreateXmlDocument;
using movra::xml::XmlDocument;
using movra::xml::test::ComTest;
using movra::xml::test::ExpectComError;

TEST(ComInit, CountsPerThread) {
  EXPECT_FALSE(movra::com::IsInitializedOnThisThread());
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  EXPECT_EQ(CoInitialize(nullptr), S_FALSE);
  // This thread's count is two here, yet a new thread starts uninitialized.
  std::thread([] { EXPECT_FALSE(movra::com::IsInitializedOnThisThread()); }).join();
  CoUninitialize();
  EXPECT_TRUE(movra::com::IsInitializedOnThisThread());
  CoUninitialize();
  EXPECT_FALSE(movra::com::IsInitializedOnThisThread());
  CoUninitialize();  // one too many: harmless
  // S_OK, not S_FALSE, shows that the count is back at zero and that the surplus call above did
  // not upset it.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  int reserved = 0;
  // A refused call adds nothing to the count, so it needs no matching CoUninitialize.
  EXPECT_EQ(CoInitialize(&reserved), E_INVALIDARG);
  EXPECT_FALSE(movra::com::IsInitializedOnThisThread());
}

TEST(ComError, CarriesItsCode) {
  EXPECT_TRUE(SUCCEEDED(S_OK) && SUCCEEDED(S_FALSE));
  EXPECT_TRUE(FAILED(E_FAIL) && FAILED(CO_E_NOTINITIALIZED) && FAILED(REGDB_E_CLASSNOTREG));
  EXPECT_EQ(static_cast<unsigned>(E_FAIL), 0x80004005u);
  EXPECT_STREQ(CComError(E_OUTOFMEMORY).what(), "COM error 0x8007000E");
  // S_FALSE is a success code, so only real failures throw.
  EXPECT_NO_THROW(ThrowIfFailed(S_FALSE));
  ExpectComError(E_INVALIDARG, [] { ThrowIfFailed(E_INVALIDARG); });
}

TEST(DocumentCreation, FailsWithoutComOnTheThread) {
  // A new thread is sure to have no COM, whatever this one has done.
  std::thread([] {
    XmlDocument doc;
    EXPECT_EQ(CreateDomDocument(CLSID_DOMDocument60, &doc), CO_E_NOTINITIALIZED);
    EXPECT_FALSE(doc);
    ExpectComError(CO_E_NOTINITIALIZED, [] { CreateXmlDocument(); });
    // ASSERT leaves only the lambda on failure, so the thread still ends and is joined.
    ASSERT_EQ(CoInitialize(nullptr), S_OK);
    EXPECT_TRUE(CreateXmlDocument());
    CoUninitialize();
    ExpectComError(CO_E_NOTINITIALIZED, [] { CreateXmlDocument(); });
  }).join();
}

using DocumentCreationTest = ComTest;

TEST_F(DocumentCreationTest, PrefersTheNewerClass) {
  EXPECT_EQ(CreateXmlDocument().classId(), CLSID_DOMDocument60);
}

TEST_F(DocumentCreationTest, FallsBackWhenTheNewerClassFails) {
  movra::com::SetCreateFailure(CLSID_DOMDocument60, REGDB_E_CLASSNOTREG);
  XmlDocument doc = CreateXmlDocument();
  EXPECT_EQ(doc.classId(), CLSID_DOMDocument30);
  // The fallback document works like the other.
  EXPECT_TRUE(doc.loadXML(u"<invoke name=\"x\"/>"));
  EXPECT_EQ(doc.documentElement().getAttribute(u"name"), u"x");
}

TEST_F(DocumentCreationTest, RaisesTheLastCodeWhenBothClassesFail) {
  movra::com::SetCreateFailure(CLSID_DOMDocument60, REGDB_E_CLASSNOTREG);
  movra::com::SetCreateFailure(CLSID_DOMDocument30, E_OUTOFMEMORY);
  // The codes differ on purpose: the one raised belongs to the older class, which is tried second.
  ExpectComError(E_OUTOFMEMORY, [] { CreateXmlDocument(); });
  movra::com::ClearCreateFailures();
  EXPECT_EQ(CreateXmlDocument().classId(), CLSID_DOMDocument60);
}

TEST_F(DocumentCreationTest, RefusesOtherClassesAndNullOutput) {
  constexpr CLSID kOther = {0x12345678, 0x1234, 0x1234, {1, 2, 3, 4, 5, 6, 7, 8}};
  XmlDocument doc;
  EXPECT_EQ(CreateDomDocument(kOther, &doc), REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(doc);
  // A null output pointer is reported as a code, even for a class that could be created.
  EXPECT_EQ(CreateDomDocument(CLSID_DOMDocument60, nullptr), E_POINTER);
}

}  // namespace
