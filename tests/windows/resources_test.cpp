// What ostrel.exe carries: its icon group, version and manifest, read from
// the built file.
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

namespace {

// Putting L"" before the adjacent narrow literal from the build makes the whole path a wide
// literal.
const std::wstring kProgram = L"" OSTREL_PROGRAM_PATH;

// Maps the program as data and image resources only, so none of its code runs; handle stays null
// when the file cannot be opened, which each test checks.
struct Module {
    HMODULE handle = LoadLibraryExW(kProgram.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ~Module() {
        if (handle) FreeLibrary(handle);
    }
};

// The raw bytes of one resource, empty when it is missing; FindResourceW takes the name before the
// type, the reverse of this function's order.
std::string resource(HMODULE module, LPCWSTR type, LPCWSTR name) {
    HRSRC found = FindResourceW(module, name, type);
    if (!found) return {};
    HGLOBAL loaded = LoadResource(module, found);
    const char* data = static_cast<const char*>(LockResource(loaded));
    return data ? std::string(data, SizeofResource(module, found)) : std::string();
}

#pragma pack(push, 2)
// Packed to 2 bytes the entry is 14 bytes, as stored in the group; default packing would pad it to
// 16 and break the offsets below.
struct GroupIconEntry {
    BYTE width, height, colours, reserved;
    WORD planes, bit_count;
    DWORD bytes;
    WORD id;
};
#pragma pack(pop)

}  // namespace

class ProgramResources : public ::testing::Test {
protected:
    void SetUp() override {
#ifdef OSTREL_NO_PROGRAM
        GTEST_SKIP() << "no ostrel.exe in this build (no WebView2 SDK)";
#endif
    }
};

TEST_F(ProgramResources, IconGroup32512HoldsTheSixSizesIn32Bits) {
    Module m;
    ASSERT_NE(m.handle, nullptr) << "cannot open " << OSTREL_PROGRAM_PATH;
    const std::string group = resource(m.handle, RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
    ASSERT_GE(group.size(), 6u);
    // The group header is 6 bytes with the entry count at offset 4, so six entries make 6 + 6 × 14
    // = 90 bytes.
    const WORD count = *reinterpret_cast<const WORD*>(group.data() + 4);
    ASSERT_EQ(group.size(), 6u + count * sizeof(GroupIconEntry));
    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        GroupIconEntry e;
        memcpy(&e, group.data() + 6 + i * sizeof e, sizeof e);
        // A width byte of 0 stands for 256 in the icon format.
        sizes.push_back(e.width == 0 ? 256 : e.width);
        EXPECT_EQ(e.bit_count, 32) << sizes.back();
        EXPECT_FALSE(resource(m.handle, RT_ICON, MAKEINTRESOURCEW(e.id)).empty());
    }
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));
}

TEST_F(ProgramResources, VersionComesFromTheProject) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(kProgram.c_str(), &ignored);
    ASSERT_GT(size, 0u);
    std::vector<char> info(size);
    ASSERT_TRUE(GetFileVersionInfoW(kProgram.c_str(), 0, size, info.data()));
    const auto text = [&](const wchar_t* key) {
        wchar_t* value = nullptr;
        UINT length = 0;
        std::wstring path = std::wstring(L"\\StringFileInfo\\040C04B0\\") + key;
        if (!VerQueryValueW(info.data(), path.c_str(), reinterpret_cast<void**>(&value), &length) || !value) return std::wstring();
        return std::wstring(value);
    };
    EXPECT_EQ(text(L"ProductVersion"), L"" OSTREL_VERSION_TEXT);
    EXPECT_EQ(text(L"ProductName"), L"Ostrel");
    EXPECT_EQ(text(L"FileDescription"), L"Ostrel pour Windows");
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
    // Major and minor fill the high and low words of MS, patch the high word of LS with zero below
    // it: 1.2.3 gives 0x00010002 and 0x00030000.
    EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>((OSTREL_VERSION_MAJOR << 16) | OSTREL_VERSION_MINOR));
    EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(OSTREL_VERSION_PATCH << 16));
}

TEST_F(ProgramResources, ManifestAsksForPerMonitorV2CommonControls6AndUtf8) {
    Module m;
    ASSERT_NE(m.handle, nullptr);
    const std::string manifest = resource(m.handle, RT_MANIFEST, MAKEINTRESOURCEW(1));
    ASSERT_FALSE(manifest.empty());
    // Plain substring checks, so each fragment must appear with exactly this spelling and quoting.
    for (const char* part : {">PerMonitorV2", "name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\"",
                             ">UTF-8</activeCodePage>", "level=\"asInvoker\""})
        EXPECT_NE(manifest.find(part), std::string::npos) << part;
}
