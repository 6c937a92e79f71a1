// The compact tables a big batch keeps: what they answer must not change
// with how they are packed.
#include <gtest/gtest.h>

#include <string>

#include "platform/host/dos_alias.h"
#include "platform/host/file_id_set.h"
#include "platform/host/provenance.h"

namespace zarnel::platform::host {
namespace {

TEST(FileIdSetTest, KnowsEveryFileNotedAndNoOther) {
  FileIdSet set;
  for (uint64_t i = 1; i <= 20000; ++i) set.Insert(i % 3, i * 7);
  set.Insert(1, 7);  // a second time
  EXPECT_EQ(set.size(), 20000u);
  for (uint64_t i = 1; i <= 20000; ++i) {
    ASSERT_TRUE(set.Contains(i % 3, i * 7)) << i;
    ASSERT_FALSE(set.Contains(i % 3 + 1, i * 7)) << i;  // another device
    ASSERT_FALSE(set.Contains(i % 3, i * 7 + 1)) << i;
  }
  EXPECT_FALSE(set.Contains(0, 0));
}

TEST(SourceSpellingsTest, GivesTheLastSpellingOfEachKey) {
  SourceSpellings source;
  const std::string report = DosKey("REPORT~1.TXT");
  const std::string readme = DosKey("README.TXT");
  source.Note(report, "Report for May.txt");
  source.Note(readme, "ReadMe.txt");
  EXPECT_EQ(source.Find(report), "Report for May.txt");
  EXPECT_EQ(source.Find(readme), "ReadMe.txt");
  // The lower-case spelling is what a new name tries next anyway: it
  // replaces the one before and is not kept.
  source.Note(readme, "readme.txt");
  EXPECT_EQ(source.Find(readme), "");
  source.Note(readme, "README.TXT");
  EXPECT_EQ(source.Find(readme), "README.TXT");
  EXPECT_EQ(source.Find(DosKey("OTHER.TXT")), "");
  // Far more spellings than one block holds, each found as noted.
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i);
    source.Note(DosKey("F" + n + ".TXT"), "File Number " + n + ".txt");
  }
  for (int i = 0; i < 20000; ++i) {
    std::string n = std::to_string(i);
    ASSERT_EQ(source.Find(DosKey("F" + n + ".TXT")),
              "File Number " + n + ".txt");
  }
  EXPECT_EQ(source.Find(report), "Report for May.txt");
}

}  // namespace
}  // namespace zarnel::platform::host
