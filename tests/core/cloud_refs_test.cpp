/*
 * Checks the text form of a cloud item and the way from that text to a local file. A reference is
 * split into drive and item id, the registry finds the drive, and the drive writes the item into
 * the cache, where the next request finds it. A fake drive counts its fetches and can fail, so the
 * tests can tell a download from a cache hit.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "core/cloud_refs.hpp"
#include "core/hash.hpp"
#include "support/temp_folder.hpp"

namespace moxel::core {
namespace {

namespace fs = std::filesystem;

TEST(CloudRefs, TextFormRoundTrips) {
  // The id must come back exactly, so its slash and percent sign are escaped. The name is not part
  // of the parsed result, so its unsuitable characters just become underscores.
  EXPECT_EQ(make_cloud_ref("d1", "a/b%c", "x:y.jpg"), "cloud://d1/a%2Fb%25c/x_y.jpg");
  EXPECT_EQ(make_cloud_ref("d1", "i", std::string("a\\b/c\0d", 7)), "cloud://d1/i/a_b_c_d");
  EXPECT_EQ(parse_cloud_ref("cloud://d1/a%2Fb%25c/x_y.jpg"), (ParsedCloudRef{"d1", "a/b%c"}));

  // An id that already looks escaped has its percent sign escaped again, so one decoding gives
  // back "odd%2Fid" and not "odd/id".
  const std::string tricky = "odd%2Fid";
  std::string ref = make_cloud_ref("d1", tricky, "n");
  EXPECT_EQ(ref, "cloud://d1/odd%252Fid/n");
  EXPECT_EQ(parse_cloud_ref(ref)->id, tricky);
}

TEST(CloudRefs, Parsing) {
  struct Case {
    const char* text;
    std::optional<ParsedCloudRef> parsed;
  };
  const Case cases[] = {
      {"cloud://d1", std::nullopt},
      {"cloud:///x/y", std::nullopt},
      {"cloud://d1//n", std::nullopt},
      {"cloud://d1/x", ParsedCloudRef{"d1", "x"}},
      {"cloud://d1/x/n/extra/parts", ParsedCloudRef{"d1", "x"}},
      {"CLOUD://d1/x/n", std::nullopt},
      {"/home/a.jpg", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_cloud_ref(c.text), c.parsed) << c.text;
  EXPECT_FALSE(is_cloud_ref("cloud:/"));
  EXPECT_FALSE(is_cloud_ref("CLOUD://d1/x"));
  EXPECT_TRUE(is_cloud_ref("cloud://"));
}

TEST(CloudRefs, NothingResolvesWithoutDrives) {
  EXPECT_EQ(*fetch_cloud_item("/home/me/a.jpg", true), "/home/me/a.jpg");
  EXPECT_EQ(*fetch_cloud_item("bad\xff/cloud://", true), "bad\xff/cloud://");
  auto missing = fetch_cloud_item("cloud://d1/x/n.jpg", true);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error(), CoreError::invalid("d1 is not available on this computer"));
  auto malformed = fetch_cloud_item("cloud://d1", false);
  EXPECT_EQ(malformed.error(), CoreError::io("cloud://d1 is not a cloud path"));
  EXPECT_EQ(cloud_drive_of_folder("cloud://d1/x"), nullptr);
  EXPECT_EQ(cloud_drive_of_folder("cloud://d1"), nullptr);
}

// A drive whose items are their ids written as text; it can be told to fail.
class FakeDrive : public CloudDrive {
 public:
  std::string id() const override { return "d1"; }
  Status fetch(const std::string& item_id, bool, const fs::path& target) override {
    // Counted before the failure check, so a failed try counts too.
    ++fetches;
    if (fail) return CoreError::io("network down");
    std::ofstream(target) << item_id;
    return {};
  }
  Status walk(const std::function<bool(const CloudItem&)>&) override { return {}; }
  int fetches = 0;
  bool fail = false;
};

class CloudFetch : public ::testing::Test {
 protected:
  void SetUp() override {
    drive = std::make_shared<FakeDrive>();
    registry.add_drive(drive);
  }
  test_support::TempFolder temp_{"cloud"};
  // Built from temp_, which must therefore be declared first.
  fs::path cache = temp_ / "cache";
  std::shared_ptr<FakeDrive> drive;
  CloudRegistry registry;
};

TEST_F(CloudFetch, NeedsACache) {
  auto r = fetch_cloud_item(registry, "cloud://d1/x/n.jpg", true);
  EXPECT_EQ(r.error(), CoreError::invalid("the cloud cache is not set up"));
}

TEST_F(CloudFetch, DownloadsOnceIntoTheCache) {
  registry.set_cache(CloudCacheSetting{cache, 0});
  const std::string ref = make_cloud_ref("d1", "item/7", "holiday.HEIC");
  auto first = fetch_cloud_item(registry, ref, true);
  ASSERT_TRUE(first.ok()) << error_display(first.error());
  // The file name is the hash of the id, so the slash in the id makes no folder; the extension
  // comes from the item's name.
  EXPECT_EQ(*first, (cache / "d1" / "original" / (hex16(fnv1a_64("item/7")) + ".HEIC")).string());
  std::ifstream in(*first);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes, "item/7");

  auto again = fetch_cloud_item(registry, ref, true);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(drive->fetches, 1);

  // A preview has its own folder, so the cached original does not answer for it. Without an
  // extension in the name a preview gets .jpg and an original .bin.
  auto preview = fetch_cloud_item(registry, make_cloud_ref("d1", "item/7", "noext"), false);
  EXPECT_EQ(*preview, (cache / "d1" / "preview" / (hex16(fnv1a_64("item/7")) + ".jpg")).string());
  auto bin = fetch_cloud_item(registry, make_cloud_ref("d1", "z", "noext"), true);
  EXPECT_EQ(fs::path(*bin).extension(), ".bin");
}

TEST_F(CloudFetch, FailedDownloadLeavesNothingBehind) {
  registry.set_cache(CloudCacheSetting{cache, 0});
  drive->fail = true;
  // The count belongs to no registry, and other tests may have raised it, so only the difference
  // is checked.
  std::uint64_t before = cloud_fetch_count();
  auto r = fetch_cloud_item(registry, "cloud://d1/x/n.jpg", true);
  EXPECT_EQ(r.error(), CoreError::io("network down"));
  EXPECT_EQ(cloud_fetch_count(), before + 1);
  // is_empty throws when the folder is missing, so this also needs the folder to exist although
  // the fetch failed.
  EXPECT_TRUE(fs::is_empty(cache / "d1" / "original"));
}

TEST(Hashes, Fnv1a) {
  EXPECT_EQ(fnv1a_64(""), 0xcbf29ce484222325ULL);
  EXPECT_EQ(hex16(fnv1a_64("a")), "af63dc4c8601ec8c");
  EXPECT_EQ(hex16(0x1), "0000000000000001");
}

}  // namespace
}  // namespace moxel::core
