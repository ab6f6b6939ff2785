// The resources of a Windows program (TARN_PROGRAM names it): icon group
// 32512 with PNG images of the six sizes, the version record and the
// application manifest. Read back through the system's own resource API.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

// An unset TARN_PROGRAM gives an empty path, which SetUp passes to the loader unchanged, so the
// fixture tests report it as a load failure with the error code.
std::wstring program_path() {
  const wchar_t* path = _wgetenv(L"TARN_PROGRAM");
  return path == nullptr ? std::wstring() : std::wstring(path);
}

// The program, loaded as data only: nothing of it runs.
class ProgramResources : public testing::Test {
 protected:
  // The two flags map the file for its resources only: no entry point or imports run. The ASSERT
  // in SetUp stops the test body, so no test reads through a null module.
  void SetUp() override {
    module_ = LoadLibraryExW(program_path().c_str(), nullptr,
                             LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    ASSERT_NE(module_, nullptr) << "cannot load TARN_PROGRAM, error " << GetLastError();
  }
  // Guarded because a failed SetUp leaves module_ null.
  void TearDown() override {
    if (module_ != nullptr) FreeLibrary(module_);
  }

  // The view points into the loaded module's memory and stays valid only until TearDown frees it.
  // Not found and not loadable both give an empty view, which the callers catch by checking its
  // size.
  std::string_view resource(const wchar_t* type, const wchar_t* name) const {
    HRSRC found = FindResourceW(module_, name, type);
    if (found == nullptr) return {};
    HGLOBAL loaded = LoadResource(module_, found);
    if (loaded == nullptr) return {};
    return {static_cast<const char*>(LockResource(loaded)), SizeofResource(module_, found)};
  }

  // Set by SetUp and released by TearDown. It stays null when loading failed.
  HMODULE module_ = nullptr;
};

#pragma pack(push, 2)
// Mirrors a group-icon directory entry as stored in the resource: with pack(2) it is 14 bytes, not
// 16, and the size check in the test depends on that. id is the RT_ICON name of the image.
struct GroupIconEntry {
  BYTE width;
  BYTE height;
  BYTE colours;
  BYTE reserved;
  WORD planes;
  WORD bits;
  DWORD bytes;
  WORD id;
};
// Six bytes, followed directly by count entries.
struct GroupIconHeader {
  WORD reserved;
  WORD type;
  WORD count;
};
#pragma pack(pop)

TEST_F(ProgramResources, IconGroup32512HoldsOnePngImagePerSize) {
  const std::string_view group = resource(RT_GROUP_ICON, MAKEINTRESOURCEW(32512));
  ASSERT_GE(group.size(), sizeof(GroupIconHeader));
  GroupIconHeader header;
  std::memcpy(&header, group.data(), sizeof header);
  EXPECT_EQ(header.type, 1);
  // Exact size: six entries give 6 + 6 × 14 = 90 bytes. Missing or extra bytes fail here, before
  // the loop reads entries at computed offsets.
  ASSERT_EQ(group.size(), sizeof header + header.count * sizeof(GroupIconEntry));

  std::vector<int> sizes;
  for (WORD i = 0; i < header.count; ++i) {
    GroupIconEntry entry;
    std::memcpy(&entry, group.data() + sizeof header + i * sizeof entry, sizeof entry);
    // A width byte cannot hold 256, so 0 stands for it.
    const int size = entry.width == 0 ? 256 : entry.width;
    sizes.push_back(size);
    EXPECT_EQ(entry.height, entry.width);
    EXPECT_EQ(entry.bits, 32);
    const std::string_view image = resource(RT_ICON, MAKEINTRESOURCEW(entry.id));
    ASSERT_EQ(image.size(), entry.bytes) << "image of " << size << " px";
    ASSERT_GE(image.size(), 24U);
    EXPECT_EQ(image.substr(0, 8), std::string_view("\x89PNG\r\n\x1a\n", 8));
    // The PNG header's width and height, big-endian, match the entry.
    const auto byte = [&](std::size_t at) { return static_cast<unsigned char>(image[at]); };
    // Bytes 16 to 23 are the IHDR width and height: 8 signature bytes, 4 length bytes and 4 type
    // bytes come first. A 256 px image reads 00 00 01 00.
    EXPECT_EQ((byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19), size);
    EXPECT_EQ((byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23), size);
  }
  // Compared as a list, so the entries must also appear in this ascending order.
  EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 256}));

  // The system finds the icon the way the window host asks for it.
  HICON icon = static_cast<HICON>(
      LoadImageW(module_, MAKEINTRESOURCEW(32512), IMAGE_ICON, 32, 32, LR_DEFAULTCOLOR));
  EXPECT_NE(icon, nullptr);
  if (icon != nullptr) DestroyIcon(icon);
}

std::wstring version_string(const std::vector<char>& info, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\040904B0\\") + name;
  if (!VerQueryValueW(info.data(), path.c_str(), &value, &length) || length == 0) return L"<none>";
  // value points into info, which must outlive this call. The copy runs to the terminating NUL.
  return std::wstring(static_cast<const wchar_t*>(value));
}

TEST(VersionResource, NamesTheInstallerItsVersionAndItsMaker) {
  const std::wstring path = program_path();
  const DWORD size = GetFileVersionInfoSizeW(path.c_str(), nullptr);
  ASSERT_GT(size, 0U);
  std::vector<char> info(size);
  ASSERT_TRUE(GetFileVersionInfoW(path.c_str(), 0, size, info.data()));

  EXPECT_EQ(version_string(info, L"FileDescription"), L"Tarn Studio Installer");
  EXPECT_EQ(version_string(info, L"ProductName"), L"Tarn Studio Installer");
  EXPECT_EQ(version_string(info, L"CompanyName"), L"Velmora");
  EXPECT_EQ(version_string(info, L"FileVersion"), L"0.1.0.0");
  EXPECT_EQ(version_string(info, L"ProductVersion"), L"0.1.0.0");

  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(info.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // MAKELONG(1, 0) puts 1 in the low word, the minor part, and 0 in the high word, the major part:
  // version 0.1.
  EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(1, 0));  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0U);              // .0.0
  EXPECT_EQ(fixed->dwProductVersionMS, MAKELONG(1, 0));
  EXPECT_EQ(fixed->dwProductVersionLS, 0U);
}

TEST_F(ProgramResources, ManifestDeclaresOnlyTheCommonControls6Dependency) {
  // Copied into a std::string so that find can search it. A missing manifest gives an empty view
  // and so an empty string.
  const std::string manifest(resource(RT_MANIFEST, MAKEINTRESOURCEW(1)));
  ASSERT_FALSE(manifest.empty());
  EXPECT_NE(manifest.find("name=\"Microsoft.Windows.Common-Controls\" version=\"6.0.0.0\""),
            std::string::npos)
      << manifest;
  const auto count = [&](std::string_view what) {
    std::size_t n = 0;
    // Restarting at at + 1 would also count overlapping matches. For these tags that makes no
    // difference.
    for (std::size_t at = manifest.find(what); at != std::string::npos;
         at = manifest.find(what, at + 1)) {
      ++n;
    }
    return n;
  };
  EXPECT_EQ(count("<dependentAssembly>"), 1U);
  EXPECT_EQ(count("<assemblyIdentity"), 1U);
  // Nothing else: no trust level, compatibility, DPI or other settings.
  for (const char* absent : {"trustInfo", "compatibility", "application", "windowsSettings"}) {
    // A plain substring search: the word anywhere, even inside an attribute or a comment, fails
    // the test.
    EXPECT_EQ(manifest.find(absent), std::string::npos) << absent;
  }
}

}  // namespace
