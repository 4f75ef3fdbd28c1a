// Text reads on macOS: the file's bytes, line ends included, as they are.
#include "TestSupport.h"
#include "Utils.h"

#include <gtest/gtest.h>

namespace {

using velmora::test::Bytes;

TEST(TextFile, LineEndsArriveUnchanged) {
  velmora::test::TempDir temp;
  const auto path = temp.path() / "crlf.js";
  velmora::test::WriteFile(path, Bytes("a\r\nb\r\n"));
  EXPECT_EQ(Utils::ReadWholeTextFile(Utils::WidePath(path.string())), "a\r\nb\r\n");
  EXPECT_EQ(Utils::ReadWholeFile(Utils::WidePath(path.string())), Bytes("a\r\nb\r\n"));
}

}  // namespace
