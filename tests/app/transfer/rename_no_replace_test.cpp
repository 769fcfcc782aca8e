// Rename that never replaces: a free target takes the entry, an existing one
// (also one that differs only in case) refuses and leaves both as they were.
// The hard-link way, which file systems without RENAME_NOREPLACE use, must
// give the same answers for files.

#include "app/transfer/rename_no_replace.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "tests/tools/temp_folder.h"

namespace marketly {
namespace {

namespace fs = std::filesystem;
using TTree = std::map<std::string, std::string>;  // relative name -> content, "<folder>" for folders

// The temporary stream closes at the end of the statement, so the content is in the file before
// the next step reads or renames it.
void Write(const fs::path& path, const std::string& content) { std::ofstream(path) << content; }

// The fixture: a.txt "A", b.txt "B", été.txt "E", sub/ holding s.txt "S", other/ empty.
void MakeFixture(const fs::path& root) {
    Write(root / "a.txt", "A");
    Write(root / "b.txt", "B");
    Write(root / "été.txt", "E");
    fs::create_directory(root / "sub");
    Write(root / "sub" / "s.txt", "S");
    fs::create_directory(root / "other");
}

// Keys are relative to root with forward slashes, and the map sorts them, so two trees compare
// equal whatever order the iterator lists entries in. Root itself gets no entry.
TTree TreeOf(const fs::path& root) {
    TTree tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).generic_string();
        // Folders get an entry of their own; otherwise an empty one such as "other" could vanish
        // or appear unnoticed.
        if (entry.is_directory()) {
            tree[name] = "<folder>";
        } else {
            std::ifstream in(entry.path());
            std::stringstream content;
            content << in.rdbuf();
            tree[name] = content.str();
        }
    }
    return tree;
}

// Must match what MakeFixture writes, since every refused rename is compared with it.
const TTree kFixture = {{"a.txt", "A"},        {"b.txt", "B"},      {"été.txt", "E"},
                        {"other", "<folder>"}, {"sub", "<folder>"}, {"sub/s.txt", "S"}};

// Takes the tree by value, so kFixture stays unchanged. Names are erased exactly, not by prefix:
// moving "sub" has to list "sub/s.txt" as well.
TTree With(TTree tree, const std::vector<std::string>& removed, const TTree& added) {
    for (const std::string& name : removed) tree.erase(name);
    for (const auto& [name, content] : added) tree[name] = content;
    return tree;
}

struct TRenameCase {
    std::string what;
    std::string from, to;
    // Both answers are 0 for a rename done, otherwise an errno value. They differ only where the
    // source is a folder: the link way expects EISDIR, even when the target exists.
    int error;      // RenameNoReplace's answer
    int linkError;  // RenameNoReplaceByLink's answer
    // Counts only for a way whose expected answer is 0.
    TTree after;
};

TEST(RenameNoReplaceTest, NeverReplacesAndMovesOnlyWhenFree) {
    const TRenameCase cases[] = {
        {"to a free name", "a.txt", "c.txt", 0, 0, With(kFixture, {"a.txt"}, {{"c.txt", "A"}})},
        {"onto an existing file", "a.txt", "b.txt", EEXIST, EEXIST, kFixture},
        {"onto a name that differs only in case", "a.txt", "B.TXT", EEXIST, EEXIST, kFixture},
        {"its own name in another case", "a.txt", "A.TXT", 0, 0, With(kFixture, {"a.txt"}, {{"A.TXT", "A"}})},
        {"onto an accented name in another case", "a.txt", "ÉTÉ.TXT", EEXIST, EEXIST, kFixture},
        {"into a sub-folder", "a.txt", "sub/a.txt", 0, 0, With(kFixture, {"a.txt"}, {{"sub/a.txt", "A"}})},
        {"onto a file of a sub-folder in another case", "a.txt", "sub/S.txt", EEXIST, EEXIST, kFixture},
        {"a missing source", "z.txt", "c.txt", ENOENT, ENOENT, kFixture},
        {"into a missing folder", "a.txt", "none/c.txt", ENOENT, ENOENT, kFixture},
        {"a folder to a free name", "sub", "moved", 0, EISDIR,
         With(kFixture, {"sub", "sub/s.txt"}, {{"moved", "<folder>"}, {"moved/s.txt", "S"}})},
        {"a folder onto an existing folder", "sub", "other", EEXIST, EISDIR, kFixture},
        {"a file onto an existing folder", "a.txt", "other", EEXIST, EEXIST, kFixture},
    };
    for (const TRenameCase& c : cases) {
        for (const bool byLink : {false, true}) {
            // Each way starts from a fresh fixture, because a successful rename by the first would
            // leave no a.txt for the second.
            testing_support::TTempFolder folder;
            const fs::path root = folder.Path();
            MakeFixture(root);
            const std::string from = (root / c.from).string();
            const std::string to = (root / c.to).string();
            const int error = byLink ? RenameNoReplaceByLink(from, to) : RenameNoReplace(from, to);
            const int expected = byLink ? c.linkError : c.error;
            const char* way = byLink ? " (by link)" : "";
            EXPECT_EQ(error, expected) << c.what << way << ": " << std::strerror(error);
            // The tree is chosen by the expected answer, not the returned one: "sub" to "moved"
            // must give the moved tree by rename (0) but the untouched fixture by link (EISDIR).
            EXPECT_EQ(TreeOf(root), expected == 0 ? c.after : kFixture) << c.what << way;
        }
    }
}

}  // namespace
}  // namespace marketly
