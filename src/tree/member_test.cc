/*
 * Checks the rules for tar members with tables of names and links: how a name is made plain, where
 * a symbolic link may point, and which members are refused altogether. No files are touched, since
 * the functions work on text alone.
 */
#include "tree/member.h"

#include <gtest/gtest.h>

namespace tree {
namespace {

// "a/.." is refused although it would end at the top: any ".." fails, with no attempt to resolve
// it.
TEST(Member, NamesBecomePlainRelativePathsOrAreRefused) {
  struct Case {
    const char* name;
    const char* plain;  // null: refused
  } cases[] = {
      {"a/b", "a/b"},           {"./a//b/", "a/b"},       {".", ""},          {"./", ""},
      {"a/./b", "a/b"},         {"a b/c'd \"e\"", "a b/c'd \"e\""},
      {"/etc/passwd", nullptr}, {"../x", nullptr},        {"a/../../x", nullptr},
      {"a/..", nullptr},        {"..", nullptr},          {"//x", nullptr},
  };
  for (const auto& c : cases) {
    auto got = memberPath(c.name);
    if (c.plain) {
      ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
      EXPECT_EQ(got.value(), c.plain) << c.name;
    } else {
      EXPECT_FALSE(got.ok()) << c.name << " came out as " << got.value();
    }
  }
}

// For "a/b/link" the depth starts at 2, and "../../c" brings it to 0, which is still inside. For
// "a/link" it starts at 1, and "../../x" brings it to -1.
TEST(Member, LinksMayPointAnywhereInsideTheTreeAndNowhereElse) {
  struct Case {
    const char* path;
    const char* target;
    bool inside;
  } cases[] = {
      {"link", "file", true},
      {"link", ".", true},
      {"a/link", "../b/file", true},
      {"a/b/link", "../../c", true},
      {"a/link", "b/c/d", true},
      {"link", "../x", false},       // one above the top
      {"a/link", "../../x", false},
      {"link", "/etc/passwd", false},
      {"link", "", false},
      // "s/.." counts back to the top, but s may itself be a link to
      // "."; then it climbs out. No ".." after a name.
      {"t", "s/..", false},
      {"a/link", "b/../c", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(staysInside(c.path, c.target), c.inside) << c.path << " -> " << c.target;
}

TEST(Member, OnlyFilesDirectoriesAndLinksThatStayInsideAreTaken) {
  EXPECT_FALSE(refusal("./a/file", Kind::file, ""));
  EXPECT_FALSE(refusal("./", Kind::directory, ""));
  // A hard link's target is read from the top of the tree, not from the link's own directory.
  EXPECT_FALSE(refusal("a/twin", Kind::hardlink, "./a/file"));
  EXPECT_FALSE(refusal("a/up", Kind::symlink, "../b"));

  EXPECT_TRUE(refusal("../file", Kind::file, ""));
  EXPECT_TRUE(refusal("a/twin", Kind::hardlink, "/etc/shadow"));
  EXPECT_TRUE(refusal("a/twin", Kind::hardlink, "../../outside"));
  EXPECT_TRUE(refusal("a/up", Kind::symlink, "../../b"));
  // "." is the target directory itself, so no link may take its place, even one that points
  // inside.
  EXPECT_TRUE(refusal(".", Kind::symlink, "a"));
  EXPECT_TRUE(refusal("dev/null", Kind::other, ""));
}

}  // namespace
}  // namespace tree
