#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/host/dos_alias.h"
#include "tests/platform/dos_names_of.h"

namespace zarnel::platform::host {
namespace {

TEST(PlainDosNameTest, ValidEightDotThreeNamesOnly) {
  struct Case {
    const char* host;
    const char* plain;
  } cases[] = {
      {"README.TXT", "README.TXT"},
      {"readme", "README"},
      {"a.b", "A.B"},
      {"{}~`^@-_.!#$", "{}~`^@-_.!#$"},
      {"%&'()", "%&'()"},
      {"12345678.123", "12345678.123"},
      {"123456789", ""},    // name too long
      {"a.text", ""},       // extension too long
      {"a.", ""},           // a dot with nothing behind it
      {"a.b.c", ""},        // two dots
      {".profile", ""},     // leading dot
      {"my file", ""},      // space
      {"hot+cold", ""},     // invalid character
      {"caf\xc3\xa9", ""},  // not ASCII
      {"con.txt", ""},      // a device, any extension
      {"Lpt3", ""},
      {"lpt4", "LPT4"},
      {"console", "CONSOLE"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(PlainDosName(c.host), c.plain) << c.host;
}

TEST(DosKeyTest, CutsAndUpperCasesAsDosDoes) {
  EXPECT_EQ(DosKey("readme.txt"), DosKey("README.TXT"));
  EXPECT_EQ(DosKey("LONGFILENAME.TEXT"), DosKey("LONGFILE.TEX"));
  EXPECT_NE(DosKey("MY NEW.TXT"), DosKey("MYNEW.TXT"));
  EXPECT_EQ(NameOfKey(DosKey("a.b")), "A.B");
  EXPECT_EQ(NameOfKey(DosKey("noext")), "NOEXT");
  EXPECT_EQ(NameOfKey(DosKey("My New.txt")), "MY NEW.TXT");
}

// One directory's names, as a fresh listing gives them.
TEST(DosNamesOfTest, AliasTable) {
  std::vector<std::pair<std::string, std::string>> table = {
      {"README.TXT", "README.TXT"},  // the smaller of two case variants
      {"readme.txt", "README~1.TXT"},
      {"Notes.txt", "NOTES.TXT"},
      {"My Report.txt", "MYREPO~1.TXT"},
      {".bashrc", "BASHRC~1"},
      {".config.json", "CONFIG~1.JSO"},
      {"a.b.c", "AB~1.C"},
      {"hot+cold", "HOT_CO~1"},
      {"con.txt", "CON~1.TXT"},
      {"thisisatest", "THISIS~1"},
      {"caf\xc3\xa9.txt", "CAF__~1.TXT"},
      {"longname1.txt", "LONGNA~1.TXT"},
      {"longname2.txt", "LONGNA~2.TXT"},
      {"longname3.text", "LONGNA~1.TEX"},  // another group: its extension
      {"...", "_~1"},
  };
  std::vector<std::string> hosts;
  for (const auto& [host, dos] : table) hosts.push_back(host);
  std::vector<std::string> names = DosNamesOf(hosts);
  for (size_t i = 0; i < table.size(); ++i)
    EXPECT_EQ(names[i], table[i].second) << table[i].first;

  // The order in which the host lists them does not matter.
  std::vector<std::string> reversed(hosts.rbegin(), hosts.rend());
  std::vector<std::string> again = DosNamesOf(reversed);
  std::reverse(again.begin(), again.end());
  EXPECT_EQ(again, names);
}

TEST(DosNamesOfTest, LargeGroupsShortenTheBasis) {
  std::vector<std::string> hosts;
  for (int i = 1; i <= 12; ++i)
    hosts.push_back("file name " + std::to_string(100 + i) + ".txt");
  std::vector<std::string> names = DosNamesOf(hosts);
  EXPECT_EQ(names[0], "FILENA~1.TXT");
  EXPECT_EQ(names[8], "FILENA~9.TXT");
  EXPECT_EQ(names[9], "FILEN~10.TXT");
  EXPECT_EQ(names[11], "FILEN~12.TXT");
  EXPECT_EQ(AliasName({"ABCDEF", "TXT"}, 123456), "A~123456.TXT");
  EXPECT_EQ(AliasName({"ABCDEF", "TXT"}, 1000000), "");
}

TEST(DosNamesOfTest, AnAliasDependsOnlyOnItsGroup) {
  std::vector<std::string> small = {"My Report.txt", "My Report 2.txt"};
  std::vector<std::string> big = {"My Report.txt", "zeta file.txt",
                                  "My Report 2.txt", "Myrepo.txt",
                                  "my other.txt"};
  std::vector<std::string> a = DosNamesOf(small);
  std::vector<std::string> b = DosNamesOf(big);
  EXPECT_EQ(a[0], b[0]);
  EXPECT_EQ(a[1], b[2]);
  // A plain name of that form takes its number from the aliases.
  EXPECT_EQ(DosNamesOf({"My Report.txt", "myrepo~1.txt"})[0], "MYREPO~2.TXT");
}

TEST(DosNameTableTest, AdditionsNeverRenameAndFreedNumbersComeBack) {
  DosNameTable t;
  t.AddListing({{"My Report.txt", false}, {"My Reports.txt", false}});
  EXPECT_EQ(t.Find("My Report.txt")->dos, "MYREPO~1.TXT");
  EXPECT_EQ(t.Find("My Reports.txt")->dos, "MYREPO~2.TXT");
  // Sorts before both, yet takes the next free number.
  EXPECT_EQ(t.Add("My Report 0.txt", false), "MYREPO~3.TXT");
  EXPECT_EQ(t.Find("My Report.txt")->dos, "MYREPO~1.TXT");
  // A case variant that sorts first still leaves the plain name alone.
  t.AddListing({{"notes.txt", false}});
  EXPECT_EQ(t.Add("NOTES.TXT", false), "NOTES~1.TXT");
  EXPECT_EQ(t.Find("notes.txt")->dos, "NOTES.TXT");

  t.Remove("My Report.txt");
  EXPECT_EQ(HostOfKey(t, DosKey("MYREPO~1.TXT")), nullptr);
  EXPECT_EQ(t.NaturalName("My Report.txt"), "MYREPO~1.TXT");
  EXPECT_EQ(t.Add("My Report 9.txt", false), "MYREPO~1.TXT");
  EXPECT_EQ(t.Add("My Report 8.txt", false), "MYREPO~4.TXT");
  ASSERT_NE(HostOfKey(t, DosKey("myrepo~4.txt")), nullptr);
  EXPECT_EQ(*HostOfKey(t, DosKey("myrepo~4.txt")), "My Report 8.txt");

  EXPECT_FALSE(t.Bind("other.txt", "NOTES.TXT", false));
  EXPECT_TRUE(t.Bind("other.txt", "OTHER~7.TXT", false));
}

TEST(DosNameTableTest, ARenewedListingKeepsTheNamesOfWhatStayed) {
  DosNameTable t;
  t.AddListing({{"My Report.txt", false},
                {"My Reports.txt", false},
                {"notes.txt", false},
                {"NOTES.TXT", false},
                {"old.txt", false},
                {"sub", true}});
  ASSERT_EQ(t.Find("My Reports.txt")->dos, "MYREPO~2.TXT");
  ASSERT_EQ(t.Find("notes.txt")->dos, "NOTES~1.TXT");
  // Read again in another order: one alias holder and old.txt gone, a
  // newcomer of the same group, sub now a file, a newcomer sorting first
  // among the case variants.
  const std::vector<std::pair<std::string, bool>> again = {
      {"sub", false},       {"My Reports.txt", false},
      {"My Report 0.txt", false}, {"notes.txt", false},
      {"NOTES.TXT", false}, {"Notes.txt", false},
      {"new.txt", false}};
  {
    // Dropped half way (the read failed): nothing changes.
    DosNameTable::Renewal unfinished(t);
    for (size_t i = 0; i < 4; ++i) unfinished.Saw(again[i].first, false);
  }
  EXPECT_EQ(t.size(), 6u);
  EXPECT_EQ(t.Find("old.txt")->dos, "OLD.TXT");
  EXPECT_EQ(*HostOfKey(t, DosKey("MYREPO~2.TXT")), "My Reports.txt");
  EXPECT_TRUE(t.Find("sub")->is_dir);
  DosNameTable::Renewal renewal(t);
  for (const auto& [host, is_dir] : again) renewal.Saw(host, is_dir);
  renewal.Finish();
  EXPECT_EQ(t.size(), 7u);
  EXPECT_EQ(t.Find("My Reports.txt")->dos, "MYREPO~2.TXT");
  EXPECT_EQ(t.Find("My Report 0.txt")->dos, "MYREPO~1.TXT");
  EXPECT_EQ(t.Find("NOTES.TXT")->dos, "NOTES.TXT");
  EXPECT_EQ(t.Find("notes.txt")->dos, "NOTES~1.TXT");
  EXPECT_EQ(t.Find("Notes.txt")->dos, "NOTES~2.TXT");
  EXPECT_EQ(t.Find("new.txt")->dos, "NEW.TXT");
  EXPECT_FALSE(t.Find("sub")->is_dir);
  EXPECT_EQ(t.Find("old.txt"), nullptr);
  EXPECT_EQ(HostOfKey(t, DosKey("OLD.TXT")), nullptr);
  // Every name leads back to its entry, and the table goes on as before.
  for (const auto& [host, e] : t.entries()) {
    const std::string* back = HostOfKey(t, DosKey(e.dos.view()));
    ASSERT_NE(back, nullptr) << host;
    EXPECT_EQ(*back, host);
  }
  EXPECT_EQ(t.Add("My Report 9.txt", false), "MYREPO~3.TXT");
  EXPECT_EQ(t.Add("old.txt", false), "OLD.TXT");
}

// A number freed by a name that is not of its group's own making (a
// plain name shaped like an alias, or another group's alias cut to the
// same basis) is the smallest free one again, whether the run removed it
// or a listing read again no longer has it.
TEST(DosNameTableTest, ANumberFreedByAnotherNameIsTheSmallestFreeAgain) {
  struct Case {
    const char* what;
    std::vector<std::string> hosts;  // named in this order
    std::string goes;
    std::string newcomer;
    std::string alias;
    bool by_removal;  // else by a renewal
  };
  std::vector<std::string> cut;  // ABCDE~10.TXT is the first's
  for (char g : {'x', 'y'})
    for (int i = 0; i < 10; ++i)
      cut.push_back(std::string("abcde") + g + " " + std::to_string(i) +
                    ".txt");
  const Case cases[] = {
      {"plain", {"READ~1.TXT", "re ad.txt"}, "READ~1.TXT", "r ead.txt",
       "READ~1.TXT", true},
      {"plain", {"READ~1.TXT", "re ad.txt"}, "READ~1.TXT", "r ead.txt",
       "READ~1.TXT", false},
      {"cut", cut, "abcdex 9.txt", "abcdey a.txt", "ABCDE~10.TXT", true},
      {"cut", cut, "abcdex 9.txt", "abcdey a.txt", "ABCDE~10.TXT", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.what) + (c.by_removal ? " removed" : " renewed"));
    DosNameTable t;
    for (const std::string& h : c.hosts) t.Add(h, false);
    const std::string* holder = HostOfKey(t, DosKey(c.alias));
    ASSERT_TRUE(holder && *holder == c.goes);
    if (c.by_removal) {
      t.Remove(c.goes);
      EXPECT_EQ(t.Add(c.newcomer, false), c.alias);
      continue;
    }
    DosNameTable::Renewal renewal(t);
    for (const std::string& h : c.hosts)
      if (h != c.goes) renewal.Saw(h, false);
    renewal.Saw(c.newcomer, false);
    renewal.Finish();
    ASSERT_NE(t.Find(c.newcomer), nullptr);
    EXPECT_EQ(t.Find(c.newcomer)->dos, c.alias);
    EXPECT_EQ(t.size(), c.hosts.size());
  }
}

TEST(DosNameTableTest, ThousandsOfKeysStayFoundThroughRemovals) {
  DosNameTable t;
  std::vector<std::pair<std::string, bool>> listing;
  for (int i = 0; i < 3000; ++i) {
    listing.emplace_back(
        std::string("f").append(std::to_string(i)).append(".txt"), false);
    listing.emplace_back("Long name " + std::to_string(i) + ".text", false);
  }
  t.AddListing(listing);
  std::vector<std::string> hosts;
  for (const auto& [host, e] : t.entries()) hosts.push_back(host);
  ASSERT_EQ(hosts.size(), listing.size());
  // Every third removed, in an order unlike the table's.
  std::vector<std::string> removed;
  for (size_t i = 0; i < hosts.size(); i += 3) removed.push_back(hosts[i]);
  std::reverse(removed.begin(), removed.end());
  std::rotate(removed.begin(), removed.begin() + removed.size() / 3,
              removed.end());
  std::vector<std::string> dos_removed;
  for (const std::string& h : removed) {
    dos_removed.push_back(t.Find(h)->dos.str());
    t.Remove(h);
  }
  for (const auto& [host, e] : t.entries()) {
    const std::string* back = HostOfKey(t, DosKey(e.dos.view()));
    ASSERT_NE(back, nullptr) << host;
    EXPECT_EQ(*back, host);
  }
  for (const std::string& dos : dos_removed)
    EXPECT_EQ(HostOfKey(t, DosKey(dos)), nullptr) << dos;
  EXPECT_EQ(t.size(), hosts.size() - removed.size());
}

TEST(IsDeviceNameTest, AnyExtensionAnyCase) {
  for (const char* name : {"NUL", "nul.txt", "Con", "PRN.X", "aux", "COM1",
                           "com4.dat", "LPT1", "lpt3.txt"})
    EXPECT_TRUE(IsDeviceName(name)) << name;
  for (const char* name : {"COM5", "LPT4", "NULL", "CONSOLE", "XNUL", ""})
    EXPECT_FALSE(IsDeviceName(name)) << name;
}

}  // namespace
}  // namespace zarnel::platform::host
