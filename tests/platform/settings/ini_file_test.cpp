/*
 * Checks two INI classes against real files in a temporary folder, comparing the values read back
 * and the exact bytes on disk. TMemIniFile is driven as a buffered editor, whose edits are
 * compared with the file after UpdateFile. TIniFile is driven without that call, so a write
 * through one object has to be visible to another on the same name. Three tests start from the
 * same hand-edited text, which puts lookups, an unchanged save and a changed save to one awkward
 * input.
 */
#include "platform/settings/ini_file.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "tests/tools/temp_folder.h"

namespace platform {
namespace {

// Binary mode keeps "\r\n" as it is on disk. A name that cannot be opened gives an empty string,
// the same as an empty file.
std::string ReadBytes(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// The temporary stream closes at the end of the statement, so the bytes are in the file before an
// ini object opens it.
void WriteBytes(const std::string& name, const std::string& bytes) {
    std::ofstream(name, std::ios::binary) << bytes;
}

// A file as people edit them: comments, blank lines, a line that is neither a
// section nor a key, Windows line ends and a last line without one.
const std::string kHandEdited =
    "; written by hand\r\n"
    "[Main]\r\n"
    "Height = 700\r\n"
    "width=abc\r\n"
    "\r\n"
    "stray line\r\n"
    "[Shop]\r\n"
    "Sort=\"Store= ASC\";\"Aisle= DESC\"\r\n"
    "; end of shop\r\n"
    "[Hide Shop]\r\n"
    "Per=1";

TEST(IniFileTest, ReadsSectionsAndKeysWithoutRegardToCase) {
    testing_support::TTempFolder folder;
    WriteBytes(folder / "m.ini", kHandEdited);
    TMemIniFile ini(folder / "m.ini");
    EXPECT_EQ(ini.ReadInteger("MAIN", "height", 600), 700);
    // A value that is not a number reads as the default.
    EXPECT_EQ(ini.ReadInteger("main", "Width", 800), 800);
    // Only the first '=' splits key from value; the later ones and the outer quotes stay in the
    // text.
    EXPECT_EQ(ini.ReadString("shop", "SORT", ""), "\"Store= ASC\";\"Aisle= DESC\"");
    EXPECT_TRUE(ini.ReadBool("hide shop", "per", false));
    EXPECT_FALSE(ini.ReadBool("hide shop", "Store", false));
    EXPECT_EQ(ini.ReadString("Nowhere", "x", "dflt"), "dflt");
    // Names come back in file order and in the file's own spelling, although lookups ignore case.
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Main", "Shop", "Hide Shop"}));
    EXPECT_EQ(ini.ReadSection("main"), (std::vector<std::string>{"Height", "width"}));
}

TEST(IniFileTest, IntegerTexts) {
    testing_support::TTempFolder folder;
    WriteBytes(folder / "i.ini",
               "[N]\na=15780518\nb=-3\nc=$00FF8000\nd=0x10\ne=99999999999\nf=\ng=1.5\nh=$FFFFFFFF\n");
    TIniFile ini(folder / "i.ini");
    // Both "$" and "0x" mark hexadecimal, and $FFFFFFFF wraps to -1 in 32 bits. Too large, empty
    // or fractional text gives the default 42, so "1.5" does not read as 1.
    const std::pair<const char*, int> cases[] = {{"a", 15780518}, {"b", -3}, {"c", 0x00FF8000}, {"d", 16},
                                                 {"e", 42},       {"f", 42}, {"g", 42},         {"h", -1}};
    for (const auto& [key, expected] : cases) EXPECT_EQ(ini.ReadInteger("N", key, 42), expected) << key;
}

TEST(IniFileTest, UnchangedFileIsWrittenBackByteForByte) {
    testing_support::TTempFolder folder;
    WriteBytes(folder / "m.ini", kHandEdited);
    {
        TMemIniFile ini(folder / "m.ini");
        ini.ReadString("Main", "Height", "");
        ini.WriteString("main", "HEIGHT", "700");  // the same value: no change
        ini.UpdateFile();
    }
    // A rewritten line would lose the blanks around '=', so "Height = 700" surviving shows that
    // the line was not touched.
    EXPECT_EQ(ReadBytes(folder / "m.ini"), kHandEdited);
}

TEST(IniFileTest, ChangesKeepEverythingElseInPlace) {
    testing_support::TTempFolder folder;
    WriteBytes(folder / "m.ini", kHandEdited);
    TMemIniFile ini(folder / "m.ini");
    ini.WriteInteger("MAIN", "height", 650);
    ini.WriteBool("Shop", "Flag", true);        // after the section's last key, before its comment
    ini.WriteBool("Hide Shop", "Size", false);  // after a last line without an end
    // No such section exists yet, so it is added at the end of the file, with the "\r\n" line ends
    // of the rest.
    ini.WriteString("General", "Backup", "/home/me/");
    ini.DeleteKey("main", "WIDTH");
    ini.DeleteKey("main", "missing");
    ini.UpdateFile();
    EXPECT_EQ(ReadBytes(folder / "m.ini"),
              "; written by hand\r\n"
              "[Main]\r\n"
              "Height=650\r\n"
              "\r\n"
              "stray line\r\n"
              "[Shop]\r\n"
              "Sort=\"Store= ASC\";\"Aisle= DESC\"\r\n"
              "Flag=1\r\n"
              "; end of shop\r\n"
              "[Hide Shop]\r\n"
              "Per=1\r\n"
              "Size=0\r\n"
              "[General]\r\n"
              "Backup=/home/me/\r\n");
    ini.EraseSection("SHOP");
    EXPECT_FALSE(ini.SectionExists("Shop"));
    EXPECT_TRUE(ini.ValueExists("general", "backup"));
}

TEST(IniFileTest, PlainFileReadsAndWritesStraightThrough) {
    testing_support::TTempFolder folder;
    const std::string name = folder / "p.ini";
    TIniFile writer(name);
    TIniFile reader(name);
    EXPECT_EQ(reader.ReadInteger("Items", "Height", 600), 600);
    writer.WriteInteger("Items", "Height", 480);
    // The reader was built before the file existed, so it must look at the file again to see 480.
    EXPECT_EQ(reader.ReadInteger("items", "height", 600), 480);
    writer.WriteString("Items", "Filter", "Price > 2");
    EXPECT_EQ(ReadBytes(name), "[Items]\nHeight=480\nFilter=Price > 2\n");
    // A missing file reads as empty and is created by the first write only.
    TMemIniFile missing(folder / "none.ini");
    EXPECT_FALSE(missing.SectionExists("Main"));
    missing.UpdateFile();
    EXPECT_EQ(ReadBytes(folder / "none.ini"), "");
}

TEST(IniFileTest, AWriteThatCannotBeMadeRaises) {
    testing_support::TTempFolder folder;
    TIniFile ini(folder / "no-such-folder/x.ini");
    EXPECT_EQ(ini.ReadString("A", "B", "d"), "d");
    // The parent folder does not exist: reading falls back to the default, but a lost write must
    // be reported.
    EXPECT_THROW(ini.WriteString("A", "B", "c"), EIniFileException);
}

}  // namespace
}  // namespace platform
