#include "core/files.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>

#include "support/permissions_bind.hpp"
#include "support/temp_folder.hpp"

namespace moxel::core {
namespace {

// Whatever kind of entry a path names, the opener answers at once: a handle only for a regular
// file; `Unsupported` for what can never give a file's bytes, even where the open itself fails (a
// socket refuses it with ENXIO, which once passed for a read that may work later); `Io` for what
// may still become a readable file (a folder in a file's place, a file not there yet or closed).
TEST(OpenRegularFile, EachKindOfEntryGetsItsAnswer) {
  namespace fs = std::filesystem;
  test_support::TempFolder temp{"open-regular"};
  const fs::path& dir = temp.path();
  std::ofstream(dir / "photo.jpg") << "bytes";
  std::ofstream(dir / "closed.jpg") << "bytes";
  fs::permissions(dir / "closed.jpg", fs::perms::none);
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  const int listening = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listening, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socket_path = (dir / "socket.jpg").string();
  ASSERT_LT(socket_path.size(), sizeof address.sun_path);
  socket_path.copy(address.sun_path, socket_path.size());
  ASSERT_EQ(::bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ::close(listening);
  fs::create_directory(dir / "folder.jpg");
  fs::create_symlink("/dev/null", dir / "device.jpg");

  struct Case {
    std::string name;
    std::optional<ErrorKind> kind;  // none: opened
  };
  const Case cases[] = {
      {"photo.jpg", std::nullopt},
      {"fifo.jpg", ErrorKind::Unsupported},
      {"socket.jpg", ErrorKind::Unsupported},
      {"device.jpg", ErrorKind::Unsupported},
      {"folder.jpg", ErrorKind::Io},
      {"gone.jpg", ErrorKind::Io},
      {"closed.jpg", ErrorKind::Io},
  };
  // Root reads a closed file all the same, unless it lays down the capabilities that let it.
  test_support::PermissionsBind bind;
  for (const auto& c : cases) {
    if (c.name == "closed.jpg" && ::geteuid() == 0 && !bind.bound()) {
      std::cout << "[ SKIPPED  ] closed.jpg: " << bind.why_not() << "\n";
      continue;
    }
    auto opened = open_regular_file(dir / c.name);
    if (!c.kind) EXPECT_TRUE(opened.ok()) << c.name << ": " << error_display(opened.error());
    else if (opened.ok()) ADD_FAILURE() << c.name << " was opened";
    else EXPECT_EQ(opened.error().kind(), *c.kind) << c.name << ": " << error_display(opened.error());
  }
  fs::permissions(dir / "closed.jpg", fs::perms::owner_all);
}

// A library file is opened as the scan finds it: from its folder (itself reached through any link
// on its own path), one plain name at a time, no link followed below the folder.
TEST(OpenLibraryFile, NoLinkBelowTheLibraryFolderIsFollowed) {
  namespace fs = std::filesystem;
  test_support::TempFolder temp{"open-library"};
  const fs::path& dir = temp.path();
  const fs::path library = dir / "library", elsewhere = dir / "elsewhere";
  fs::create_directories(library / "sub");
  fs::create_directories(elsewhere / "sub");
  for (const fs::path& folder : {library, library / "sub", elsewhere, elsewhere / "sub"})
    std::ofstream(folder / "photo.jpg") << "bytes";
  fs::create_symlink(elsewhere / "photo.jpg", library / "link.jpg");
  fs::create_directory_symlink(elsewhere / "sub", library / "linked");
  fs::create_directory_symlink(library, dir / "library-link");
  ASSERT_EQ(::mkfifo((library / "fifo.jpg").c_str(), 0600), 0);

  struct Case {
    fs::path folder, path;
    std::optional<ErrorKind> kind;  // none: opened
  };
  const Case cases[] = {
      {library, library / "photo.jpg", std::nullopt},
      {library, library / "sub" / "photo.jpg", std::nullopt},
      {dir / "library-link", dir / "library-link" / "sub" / "photo.jpg", std::nullopt},
      {library, library / "link.jpg", ErrorKind::NotFound},
      {library, library / "linked" / "photo.jpg", ErrorKind::NotFound},
      {library, library / "sub" / ".." / ".." / "elsewhere" / "photo.jpg", ErrorKind::NotFound},
      {library, elsewhere / "photo.jpg", ErrorKind::NotFound},
      {library / "sub", library / "photo.jpg", ErrorKind::NotFound},
      {library, library / "fifo.jpg", ErrorKind::Unsupported},
      {library, library / "sub", ErrorKind::Io},
      {library, library / "gone.jpg", ErrorKind::Io},
  };
  for (const auto& c : cases) {
    auto opened = open_library_file(c.folder, c.path);
    if (!c.kind) EXPECT_TRUE(opened.ok()) << c.path << ": " << error_display(opened.error());
    else if (opened.ok()) ADD_FAILURE() << c.path << " was opened";
    else EXPECT_EQ(opened.error().kind(), *c.kind) << c.path << ": " << error_display(opened.error());
  }
  // Without its folder, only the link at the file's own name is refused.
  EXPECT_TRUE(open_library_file(library / "linked" / "photo.jpg").ok());
  auto link = open_library_file(library / "link.jpg");
  ASSERT_FALSE(link.ok());
  EXPECT_EQ(link.error().kind(), ErrorKind::NotFound);
  EXPECT_TRUE(open_regular_file(library / "link.jpg").ok());
}

// A library folder may be a link to the folder; a file, a missing path or a dangling link is none.
TEST(IsDirectory, AFolderOrALinkToOne) {
  namespace fs = std::filesystem;
  test_support::TempFolder temp{"is-directory"};
  const fs::path& dir = temp.path();
  fs::create_directory(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "link");
  std::ofstream(dir / "photo.jpg") << "bytes";
  fs::create_symlink(dir / "gone", dir / "dangling");
  const std::pair<const char*, bool> cases[] = {
      {"folder", true}, {"link", true}, {"photo.jpg", false}, {"missing", false}, {"dangling", false}};
  for (const auto& [name, folder] : cases) EXPECT_EQ(core::is_directory(dir / name), folder) << name;
}

TEST(PathIsBelow, OnlyWhatLiesUnderTheFolder) {
  struct Case {
    std::string folder, path;
    bool below;
  };
  const Case cases[] = {
      {"/d/photos", "/d/photos/a.jpg", true},
      {"/d/photos", "/d/photos/2024/a.jpg", true},
      {"/d/photos", "/d/photos", false},
      {"/d/photos", "/d/photos 2/a.jpg", false},
      {"/d/photos", "/d/photosa.jpg", false},
      {"/d/photos", "/d", false},
      {"/d/photos/", "/d/photos/a.jpg", true},
      {"/", "/d/photos", true},
      {"/", "/", false},
      {"", "/d", true},
      {"", "d", false},
      {"/D/Photos", "/d/photos/a.jpg", false},
  };
  for (const auto& c : cases) EXPECT_EQ(path_is_below(c.folder, c.path), c.below) << c.folder << " " << c.path;
}

TEST(PathWithin, ThePartOfAPathInsideAFolderByItsExactText) {
  struct Case {
    std::string folder, path;
    std::optional<std::string_view> within;
  };
  const Case cases[] = {
      {"/d/OneDrive", "/d/OneDrive/Pictures/a.jpg", "Pictures/a.jpg"},
      {"/d/OneDrive", "/d/OneDrive", ""},
      {"/d/OneDrive/", "/d/OneDrive", ""},
      {"/d/OneDrive//", "/d/OneDrive/a.jpg", "a.jpg"},
      {"/d/OneDrive", "/d/OneDrive 2/a.jpg", std::nullopt},
      {"/d/OneDrive", "/d/OneDrivea.jpg", std::nullopt},
      {"/d/OneDrive", "/d", std::nullopt},
      {"/d/OneDrive", "/d/onedrive/a.jpg", std::nullopt},
      {"/d/onedrive", "/d/OneDrive/a.jpg", std::nullopt},
      {"/d/OneDrive", "/d/OneDrive\\a.jpg", std::nullopt},
      {"/d\\OneDrive", "/d/OneDrive/a.jpg", std::nullopt},
      {"/d/OneDrive", "/d/OneDrive/x\\a.jpg", "x\\a.jpg"},
      {"/", "/d", "d"},
      {"", "/d", "d"},
      {"", "d", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(path_within(c.folder, c.path), c.within) << c.folder << " " << c.path;
}

}  // namespace
}  // namespace moxel::core
