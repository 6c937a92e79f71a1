// The compact tables a big batch keeps: what they answer must not change
// with how they are packed.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/host/dos_alias.h"
#include "platform/host/file_id_set.h"
#include "platform/host/provenance.h"
#include "platform/host/read_digest.h"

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

TEST(FileIdMapTest, GivesEachFileItsLatestNumber) {
  FileIdMap map;
  for (uint64_t i = 1; i <= 20000; ++i) map.Set(i % 3, i * 7, uint32_t(i));
  map.Set(1, 7, 5);  // an inode given to another file
  EXPECT_EQ(map.Find(1, 7), 5u);
  for (uint64_t i = 2; i <= 20000; ++i) {
    ASSERT_EQ(map.Find(i % 3, i * 7), uint32_t(i)) << i;
    ASSERT_EQ(map.Find(i % 3 + 1, i * 7), FileIdMap::kNone) << i;
    ASSERT_EQ(map.Find(i % 3, i * 7 + 1), FileIdMap::kNone) << i;
  }
  EXPECT_EQ(map.Find(0, 0), FileIdMap::kNone);
}

uint64_t DigestInPieces(const std::string& text, size_t piece) {
  ReadDigest d;
  for (size_t at = 0; at < text.size(); at += piece)
    d.Add(text.data() + at, std::min(piece, text.size() - at));
  EXPECT_EQ(d.bytes(), int64_t(text.size()));
  return d.Value();
}

TEST(ReadDigestTest, TheSameHoweverReadsCutItAndAnotherForAnyChange) {
  std::string text;
  for (int i = 0; i < 4133; ++i) text += char('a' + i * 7 % 26);
  const uint64_t whole = DigestInPieces(text, text.size());
  for (size_t piece : {1, 3, 8, 31, 32, 33, 4096})
    EXPECT_EQ(DigestInPieces(text, piece), whole) << piece;
  // One byte changed in any lane, in the tail, or a zero byte more.
  for (size_t at : {size_t(0), size_t(9), size_t(17), size_t(31),
                    size_t(2048), text.size() - 1}) {
    std::string changed = text;
    changed[at] ^= 1;
    EXPECT_NE(DigestInPieces(changed, 32), whole) << at;
  }
  EXPECT_NE(DigestInPieces(text + '\0', 7), whole);
  EXPECT_NE(DigestInPieces(std::string(), 1), DigestInPieces(std::string(1, '\0'), 1));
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
