// Recently used files as desktop file choosers read them: recently-used.xbel through GLib.
#include "common/TestSupport.h"

#include "ui/DesktopWorkspace.h"

#include <glib.h>

namespace telvane {
namespace {

namespace fs = std::filesystem;
using ui::DesktopWorkspace;

// Writes recent-file lists through DesktopWorkspace::addRecent and reads them back with GLib's own
// bookmark parser, so the check covers the format other programs see. The lists live in temporary
// directories; the last test just compares the default path.
TEST(RecentFiles, EachOpenedMovieIsAddedForTelvaneAndEarlierEntriesStay)
{
    test::TempDir dir;
    // Nothing here creates the share directory, so the first addRecent has to.
    fs::path list = dir / "share/recently-used.xbel";
    fs::path other = dir.write("Other.mkv", "x");
    fs::path film = dir.write("My Movie #1 (2019).mkv", "x");
    ASSERT_TRUE(DesktopWorkspace::addRecent(list, other));
    ASSERT_TRUE(DesktopWorkspace::addRecent(list, film));
    ASSERT_TRUE(DesktopWorkspace::addRecent(list, film));  // again: still one entry

    GBookmarkFile* bookmarks = g_bookmark_file_new();
    ASSERT_TRUE(g_bookmark_file_load_from_file(bookmarks, list.c_str(), nullptr));
    EXPECT_EQ(g_bookmark_file_get_size(bookmarks), 2);
    // Escaped by hand: a space becomes %20 and # becomes %23, since a bare # would start a URI
    // fragment. Parentheses stay as they are.
    std::string uri = "file://" + dir.path().string() + "/My%20Movie%20%231%20(2019).mkv";
    EXPECT_TRUE(g_bookmark_file_has_item(bookmarks, uri.c_str()));
    EXPECT_TRUE(g_bookmark_file_has_application(bookmarks, uri.c_str(), "Telvane", nullptr));
    EXPECT_TRUE(g_bookmark_file_has_group(bookmarks, uri.c_str(), "Telvane", nullptr));
    // GLib returns a new string here, which the caller releases with g_free.
    gchar* mime = g_bookmark_file_get_mime_type(bookmarks, uri.c_str(), nullptr);
    EXPECT_STREQ(mime, "video/x-matroska");
    g_free(mime);
    g_bookmark_file_free(bookmarks);
}

TEST(RecentFiles, AListThatCannotBeReadIsLeftAlone)
{
    test::TempDir dir;
    fs::path list = dir.write("recently-used.xbel", "<xbel this is not");
    fs::path film = dir.write("Film.mkv", "x");
    // A list that does not parse must give false and keep its bytes; writing a new one over it
    // would lose the user's earlier entries.
    EXPECT_FALSE(DesktopWorkspace::addRecent(list, film));
    EXPECT_EQ(test::readFile(list), "<xbel this is not");
}

TEST(RecentFiles, TheListLivesInTheDataHome)
{
    // Needs XDG_DATA_HOME set in the test's environment, because a path cannot be built from a
    // null pointer.
    EXPECT_EQ(DesktopWorkspace::recentFile(), fs::path(std::getenv("XDG_DATA_HOME")) / "recently-used.xbel");
}

}  // namespace
}  // namespace telvane
