// Drive-letter paths mapped onto the file system.
#include "record_files/dos_paths.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "testing/temp_directory.hpp"

namespace slr {
namespace {

// Creates each prefix of the path that ends in '/' (a lone leading "/" is skipped), then the whole
// path; mkdir failures are ignored, so directories that already exist are fine.
void make_dirs(const std::string& path) {
  std::string partial;
  for (std::size_t i = 0; i < path.size(); ++i) {
    partial += path[i];
    if (path[i] == '/' && partial.size() > 1) ::mkdir(partial.c_str(), 0755);
  }
  ::mkdir(path.c_str(), 0755);
}

TEST(MapDosPath, NamePartInTheWorkingDirectoryComesFirst) {
  testing::TempDirectory dir;
  const std::string root = dir.path() + "/root/";
  make_dirs(root + "d/EphJpl");
  testing::write_text(root + "d/EphJpl/EphemAll.jpl", "drive copy");
  EXPECT_EQ(map_dos_path("d:\\EphJpl\\EphemAll.jpl", root), root + "d/EphJpl/EphemAll.jpl");

  // Once a file of the name part exists in the working directory, it wins over the copy under the
  // root, matched without regard to case.
  testing::write_text("EPHEMALL.JPL", "working copy");
  EXPECT_EQ(map_dos_path("d:\\EphJpl\\EphemAll.jpl", root), "EPHEMALL.JPL");
  EXPECT_EQ(map_dos_path("EphemAll.jpl", root), "EPHEMALL.JPL");
}

// Each component of the drive path is matched without regard to case, and the answer keeps the
// spelling found on disk.
TEST(MapDosPath, DrivePathComponentsMatchWithoutRegardToCase) {
  testing::TempDirectory dir;
  const std::string root = dir.path() + "/root/";
  make_dirs(root + "D/ephjpl");
  testing::write_text(root + "D/ephjpl/EPHEMALL.jpl", "x");
  EXPECT_EQ(map_dos_path("d:\\EphJpl\\EphemAll.jpl", root), root + "D/ephjpl/EPHEMALL.jpl");
  EXPECT_EQ(map_dos_path("D:/EPHJPL/ephemall.JPL", root), root + "D/ephjpl/EPHEMALL.jpl");
  // No drive letter: a rooted path below the root.
  EXPECT_EQ(map_dos_path("\\D\\EphJpl\\EphemAll.jpl", root), root + "D/ephjpl/EPHEMALL.jpl");
}

// The places named for a missing file are paths of this file system, and
// a file put at any one of them is the one the DOS path finds.
TEST(MapDosPath, ThePlacesNamedForAMissingFileAreWhereItIsFound) {
  testing::TempDirectory dir;
  // Absolute, so that the expected places compare equal to what dos_path_places returns.
  const std::string here = std::filesystem::current_path().string() + "/";
  const std::string root = here + "root/";
  struct Case {
    const char* dos_path;
    std::vector<std::string> places;
  };
  // The working-directory place always comes first; a path without a name part ("d:\\") has no
  // places at all.
  const Case cases[] = {
      {"d:\\EphJpl\\EphemAll.jpl", {here + "EphemAll.jpl", root + "d/EphJpl/EphemAll.jpl"}},
      {"D:/EphJpl/EphemAll.jpl", {here + "EphemAll.jpl", root + "d/EphJpl/EphemAll.jpl"}},
      {"d:EphemAll.jpl", {here + "EphemAll.jpl", root + "d/EphemAll.jpl"}},
      {"\\Data\\x.bin", {here + "x.bin", root + "Data/x.bin"}},
      {"sub\\x.bin", {here + "x.bin", here + "sub/x.bin"}},
      {"EphemAll.jpl", {here + "EphemAll.jpl"}},
      {"d:\\", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dos_path);
    EXPECT_EQ(dos_path_places(c.dos_path, root), c.places);
    // Each place holds the file alone: it is made, looked up and removed before the next, so the
    // lookup cannot find another place's copy.
    for (const std::string& place : c.places) {
      SCOPED_TRACE(place);
      make_dirs(place.substr(0, place.rfind('/')));
      testing::write_text(place, "x");
      const auto found = map_dos_path(c.dos_path, root);
      ASSERT_TRUE(found.has_value());
      // Compared with equivalent because map_dos_path may answer with a relative name while the
      // places are absolute.
      EXPECT_TRUE(std::filesystem::equivalent(*found, place)) << *found;
      std::filesystem::remove(place);
    }
  }
  EXPECT_EQ(dos_path_not_found("d:\\EphJpl\\EphemAll.jpl", root),
            "no such file (looked for " + here + "EphemAll.jpl and " + root +
                "d/EphJpl/EphemAll.jpl, upper and lower case alike)");
  // With no places, the message lists nothing to look for.
  EXPECT_EQ(dos_path_not_found("d:\\", root), "no such file");
}

TEST(MapDosPath, MissingFilesAndDirectoriesGiveNothing) {
  testing::TempDirectory dir;
  const std::string root = dir.path() + "/root/";
  make_dirs(root + "d/EphJpl");
  EXPECT_FALSE(map_dos_path("d:\\EphJpl\\EphemAll.jpl", root).has_value());
  // A drive letter with no directory under the root gives nothing rather than an error.
  EXPECT_FALSE(map_dos_path("e:\\EphJpl\\EphemAll.jpl", root).has_value());
  EXPECT_FALSE(map_dos_path("d:\\", root).has_value());
  EXPECT_FALSE(map_dos_path("", root).has_value());
  // A directory of that name is not the file.
  make_dirs(root + "d/EphJpl/EphemAll.jpl");
  make_dirs("ephemall.jpl");
  EXPECT_FALSE(map_dos_path("d:\\EphJpl\\EphemAll.jpl", root).has_value());
  // A file where a directory is wanted.
  testing::write_text(root + "d/Other", "x");
  EXPECT_FALSE(map_dos_path("d:\\Other\\EphemAll.jpl", root).has_value());
}

}  // namespace
}  // namespace slr
