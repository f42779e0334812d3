// The single-instance hand-over message and the private folder; the tray
// icon's pixel order.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "platform/linux/single_instance.h"
#include "platform/linux/tray.h"

namespace {

using namespace ostrel::linux_backend;

TEST(Handover, RoundTripsFolderAndArguments) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"/usr/bin/ostrel"},
      {"/usr/bin/ostrel", "--minimized", ""},
      {"/usr/bin/ostrel", "a b", "\xff\xfe", "é"},
  };
  for (const auto& args : cases) {
    const std::string msg = encode_handover("/home/u/dir with space", args);
    Handover h = decode_handover(msg);
    EXPECT_EQ(h.working_folder, "/home/u/dir with space");
    EXPECT_EQ(h.args, args);
  }
}

TEST(PrivateFolder, CreatedAt0700AndTightened) {
  char tmpl[] = "/tmp/ostrel-si-XXXXXX";
  ASSERT_TRUE(mkdtemp(tmpl));
  const std::string dir = std::string(tmpl) + "/inst";
  ASSERT_TRUE(ensure_private_folder(dir).ok());
  struct stat st;
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  chmod(dir.c_str(), 0755);
  ASSERT_TRUE(ensure_private_folder(dir).ok());
  ASSERT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  // A symbolic link or a file in its place is refused.
  const std::string link = std::string(tmpl) + "/link";
  ASSERT_EQ(symlink(dir.c_str(), link.c_str()), 0);
  EXPECT_FALSE(ensure_private_folder(link).ok());
  std::filesystem::remove_all(tmpl);
}

}  // namespace

namespace {

TEST(TrayPixmap, RgbaBecomesArgbInNetworkOrder) {
  ostrel::RgbaImage img{{1, 2, 3, 4, 250, 251, 252, 0}, 2, 1};
  EXPECT_EQ(rgba_to_argb32(img), (std::vector<uint8_t>{4, 1, 2, 3, 0, 250, 251, 252}));
}

}  // namespace
