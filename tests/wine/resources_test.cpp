// The program's resource script, linked into this test executable: the icon group must give the
// pixels of resources/icons/ unchanged, and the version block must read back as written. The
// manifest is read from the built program itself, as Windows reads it when the program starts.
#include <windows.h>
// After windows.h, which they need; initguid.h makes xmllite.h define its interface ids here.
#include <initguid.h>
#include <shlwapi.h>
#include <xmllite.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bridge/context.hpp"
#include "shell/win32/com_ptr.hpp"

namespace zentik {
namespace {

// The tests ask for the icon group by this number through MAKEINTRESOURCEW, so it must equal the
// group's id in the linked resource script; otherwise LoadImageW finds nothing and load_icon_rgba
// returns an empty vector.
constexpr int kIconGroup = 32512;

// LoadImageW is called without LR_SHARED, so the icon belongs to the caller and must be destroyed.
struct IconDeleter {
  void operator()(HICON icon) const { ::DestroyIcon(icon); }
};
struct BitmapDeleter {
  void operator()(HBITMAP bitmap) const { ::DeleteObject(bitmap); }
};

// The icon of `size` pixels from this module's group, as straight RGBA rows from the top.
std::vector<std::uint8_t> load_icon_rgba(int size) {
  std::unique_ptr<std::remove_pointer_t<HICON>, IconDeleter> icon(
      static_cast<HICON>(::LoadImageW(::GetModuleHandleW(nullptr), MAKEINTRESOURCEW(kIconGroup),
                                      IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
  if (!icon) return {};
  ICONINFO info{};
  if (!::GetIconInfo(icon.get(), &info)) return {};
  // GetIconInfo makes new bitmaps that the caller must delete. The mask is not read, but it is
  // held here so that it is freed on each return path.
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter> colour(info.hbmColor);
  std::unique_ptr<std::remove_pointer_t<HBITMAP>, BitmapDeleter> mask(info.hbmMask);

  BITMAPINFO format{};
  format.bmiHeader.biSize = sizeof format.bmiHeader;
  format.bmiHeader.biWidth = size;
  format.bmiHeader.biHeight = -size;  // top-down rows
  format.bmiHeader.biPlanes = 1;
  format.bmiHeader.biBitCount = 32;
  format.bmiHeader.biCompression = BI_RGB;
  // Four bytes per pixel, so size 16 gives 1024 bytes. Rows of 32-bit pixels need no padding,
  // which lets the buffer be compared whole with the reference.
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(size) * size * 4);
  HDC screen = ::GetDC(nullptr);
  const int rows =
      ::GetDIBits(screen, colour.get(), 0, size, pixels.data(), &format, DIB_RGB_COLORS);
  ::ReleaseDC(nullptr, screen);
  // GetDIBits returns the number of rows it copied; a partial copy counts as a failure.
  if (rows != size) return {};
  // Swapping the first and third bytes turns 10 20 30 FF into 30 20 10 FF; green and alpha stay in
  // place.
  for (std::size_t i = 0; i < pixels.size(); i += 4) std::swap(pixels[i], pixels[i + 2]);  // BGRA
  return pixels;
}

// A file that cannot be opened gives an empty vector, not an error, so callers see it only through
// the size or the comparison.
std::vector<std::uint8_t> reference_rgba(int size) {
  const std::string path =
      std::string(ZENTIK_BINARY_DIR) + "/tests/wine/icon-" + std::to_string(size) + ".rgba";
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

TEST(Resources, IconGroupHasEveryImagePixelForPixel) {
  for (const int size : {16, 24, 32, 48, 64, 256}) {
    const auto expected = reference_rgba(size);
    // Without this check a missing reference and a failed icon load would both be empty and
    // compare equal.
    ASSERT_EQ(expected.size(), static_cast<std::size_t>(size) * size * 4) << size;
    EXPECT_EQ(load_icon_rgba(size), expected) << size;
  }
}

// The window's default icon: the group's image at the system's icon size (32 under Wine).
TEST(Resources, DefaultWindowIconIsTheGroupImage) {
  const auto icon = bridge::load_default_window_icon();
  ASSERT_TRUE(icon) << icon.error().message;
  // The size comes from the system, so a reference file must exist for whatever it reports.
  const int size = ::GetSystemMetrics(SM_CXICON);
  ASSERT_EQ(icon->width, static_cast<std::uint32_t>(size));
  ASSERT_EQ(icon->height, static_cast<std::uint32_t>(size));
  EXPECT_EQ(icon->rgba, reference_rgba(size));
}

// The eight hex digits in the path name the string table's language and code page, and must match
// the resource script. A missing name gives an empty string, which fails the comparison.
// VerQueryValueW returns a pointer into `block`; the text is copied out on return.
std::wstring version_string(const std::vector<std::uint8_t>& block, const wchar_t* name) {
  void* value = nullptr;
  UINT length = 0;
  const std::wstring path = std::wstring(L"\\StringFileInfo\\000004b0\\") + name;
  if (!::VerQueryValueW(block.data(), path.c_str(), &value, &length) || length == 0) return {};
  return static_cast<const wchar_t*>(value);
}

TEST(Resources, VersionBlockReadsBack) {
  wchar_t module[MAX_PATH];
  ASSERT_GT(::GetModuleFileNameW(nullptr, module, MAX_PATH), 0u);
  const DWORD size = ::GetFileVersionInfoSizeW(module, nullptr);
  ASSERT_GT(size, 0u);
  std::vector<std::uint8_t> block(size);
  ASSERT_TRUE(::GetFileVersionInfoW(module, 0, size, block.data()));

  // Points into `block` once the query succeeds, so it is valid only while the vector lives
  // unchanged.
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  ASSERT_TRUE(::VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length));
  // Each DWORD packs two 16-bit parts, high part first: 0x00000001 and 0x00010000 together read
  // 0.1.1.0. A version change must update these numbers and the strings below.
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00000001u);  // 0.1
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00010000u);  // .1.0
  EXPECT_EQ(fixed->dwProductVersionMS, 0x00000001u);
  EXPECT_EQ(fixed->dwProductVersionLS, 0x00010000u);

  EXPECT_EQ(version_string(block, L"CompanyName"), L"zentik");
  EXPECT_EQ(version_string(block, L"FileDescription"), L"Zentik");
  EXPECT_EQ(version_string(block, L"ProductName"), L"Zentik");
  EXPECT_EQ(version_string(block, L"FileVersion"), L"0.1.1");
  EXPECT_EQ(version_string(block, L"ProductVersion"), L"0.1.1");
}

// --- the manifest ---

using shell::win32::ComPtr;

constexpr wchar_t kAssemblyV1[] = L"urn:schemas-microsoft-com:asm.v1";
constexpr wchar_t kAssemblyV3[] = L"urn:schemas-microsoft-com:asm.v3";
constexpr wchar_t kCompatibility[] = L"urn:schemas-microsoft-com:compatibility.v1";
constexpr wchar_t kSettings2005[] = L"http://schemas.microsoft.com/SMI/2005/WindowsSettings";
constexpr wchar_t kSettings2016[] = L"http://schemas.microsoft.com/SMI/2016/WindowsSettings";

// An element as the loader sees it: its path of (namespace, name) from the root, its attributes
// and its text. Windows ignores a setting in the wrong namespace without a word, so the path
// carries namespaces, never prefixes.
struct Element {
  std::vector<std::pair<std::wstring, std::wstring>> path;
  std::map<std::wstring, std::wstring> attributes;
  std::wstring text;
};

struct LibraryDeleter {
  void operator()(HMODULE module) const { ::FreeLibrary(module); }
};
using Library = std::unique_ptr<std::remove_pointer_t<HMODULE>, LibraryDeleter>;

// The RT_MANIFEST resource 1 of `module`: the one a program's activation context is made from.
std::string manifest_resource(HMODULE module) {
  HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));  // RT_MANIFEST
  if (found == nullptr) return {};
  HGLOBAL loaded = ::LoadResource(module, found);
  const void* data = loaded != nullptr ? ::LockResource(loaded) : nullptr;
  if (data == nullptr) return {};
  return std::string(static_cast<const char*>(data), ::SizeofResource(module, found));
}

// Every element of `xml`, in document order; empty when it is not well-formed.
std::vector<Element> parse_xml(const std::string& xml) {
  // XmlLite has no import library in mingw-w64; it is a system DLL on Windows and in Wine.
  Library xmllite(::LoadLibraryW(L"xmllite.dll"));
  if (!xmllite) {
    ADD_FAILURE() << "xmllite.dll is missing";
    return {};
  }
  using Create = HRESULT(WINAPI*)(REFIID, void**, IMalloc*);
  auto create = reinterpret_cast<Create>(
      reinterpret_cast<void*>(::GetProcAddress(xmllite.get(), "CreateXmlReader")));
  ComPtr<IXmlReader> reader;
  ComPtr<IStream> stream = ComPtr<IStream>::adopt(::SHCreateMemStream(
      reinterpret_cast<const BYTE*>(xml.data()), static_cast<UINT>(xml.size())));
  if (create == nullptr || !stream ||
      FAILED(create(IID_IXmlReader, reinterpret_cast<void**>(reader.put()), nullptr)) ||
      FAILED(reader->SetInput(stream.get()))) {
    ADD_FAILURE() << "cannot start the XML reader";
    return {};
  }
  std::vector<Element> elements;
  std::vector<std::size_t> open;  // indices into `elements` of the elements not yet closed
  auto text_of = [&](auto getter) {
    const wchar_t* value = nullptr;
    UINT length = 0;
    return SUCCEEDED((reader.get()->*getter)(&value, &length)) ? std::wstring(value, length)
                                                               : std::wstring();
  };
  XmlNodeType type{};
  HRESULT status = S_OK;
  while ((status = reader->Read(&type)) == S_OK) {
    if (type == XmlNodeType_Element) {
      Element element;
      if (!open.empty()) element.path = elements[open.back()].path;
      element.path.emplace_back(text_of(&IXmlReader::GetNamespaceUri),
                                text_of(&IXmlReader::GetLocalName));
      const bool empty = reader->IsEmptyElement() != FALSE;
      for (HRESULT more = reader->MoveToFirstAttribute(); more == S_OK;
           more = reader->MoveToNextAttribute()) {
        if (reader->IsDefault()) continue;
        element.attributes[text_of(&IXmlReader::GetLocalName)] = text_of(&IXmlReader::GetValue);
      }
      elements.push_back(std::move(element));
      if (!empty) open.push_back(elements.size() - 1);
    } else if (type == XmlNodeType_EndElement) {
      if (!open.empty()) open.pop_back();
    } else if (type == XmlNodeType_Text && !open.empty()) {
      elements[open.back()].text += text_of(&IXmlReader::GetValue);
    }
  }
  if (FAILED(status)) {
    ADD_FAILURE() << "the manifest is not well-formed XML: 0x" << std::hex << status;
    return {};
  }
  return elements;
}

std::vector<const Element*> elements_at(
    const std::vector<Element>& elements,
    const std::vector<std::pair<std::wstring, std::wstring>>& path) {
  std::vector<const Element*> found;
  for (const auto& element : elements) {
    if (element.path == path) found.push_back(&element);
  }
  return found;
}

std::wstring trimmed(std::wstring text) {
  const auto first = text.find_first_not_of(L" \t\r\n");
  if (first == std::wstring::npos) return {};
  return text.substr(first, text.find_last_not_of(L" \t\r\n") - first + 1);
}

// The built program's manifest, as Windows finds it in the file.
class ProgramManifest : public ::testing::Test {
 protected:
  void SetUp() override {
    program_.reset(::LoadLibraryExW(kProgram, nullptr,
                                    LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(program_) << "cannot open the program " << ZENTIK_PROGRAM;
    text_ = manifest_resource(program_.get());
    ASSERT_FALSE(text_.empty()) << "the program has no RT_MANIFEST resource 1";
    elements_ = parse_xml(text_);
    ASSERT_FALSE(elements_.empty());
  }

  static constexpr wchar_t kProgram[] = L"" ZENTIK_PROGRAM;
  Library program_;
  std::string text_;
  std::vector<Element> elements_;
};

// Per-monitor v2 where Windows has it (10, version 1703 on), per-monitor v1 before it: either way
// Windows leaves the scaling to the program instead of stretching its window as a bitmap, and
// the program's coordinates are the monitor's physical pixels.
TEST_F(ProgramManifest, DeclaresPerMonitorAwareness) {
  const std::pair<std::wstring, std::wstring> assembly{kAssemblyV1, L"assembly"};
  const std::pair<std::wstring, std::wstring> application{kAssemblyV3, L"application"};
  const std::pair<std::wstring, std::wstring> settings{kAssemblyV3, L"windowsSettings"};

  const auto awareness =
      elements_at(elements_, {assembly, application, settings, {kSettings2016, L"dpiAwareness"}});
  ASSERT_EQ(awareness.size(), 1u) << text_;
  // Windows takes the first value of the list that it knows.
  std::wstring values = awareness.front()->text;
  EXPECT_EQ(trimmed(values.substr(0, values.find(L','))), L"PerMonitorV2") << text_;

  // Windows 8.1 up to 10 version 1607 read only the older element.
  const auto aware =
      elements_at(elements_, {assembly, application, settings, {kSettings2005, L"dpiAware"}});
  ASSERT_EQ(aware.size(), 1u) << text_;
  EXPECT_EQ(trimmed(aware.front()->text), L"true/pm") << text_;
}

// Without its supportedOS entry, Windows runs a program as one written for an older version and
// withholds that version's behaviour (its window and DPI messages among it).
TEST_F(ProgramManifest, DeclaresWindows7To11AsSupported) {
  const auto entries = elements_at(elements_, {{kAssemblyV1, L"assembly"},
                                               {kCompatibility, L"compatibility"},
                                               {kCompatibility, L"application"},
                                               {kCompatibility, L"supportedOS"}});
  std::set<std::wstring> ids;
  for (const auto* entry : entries) {
    auto id = entry->attributes.find(L"Id");
    if (id != entry->attributes.end()) ids.insert(id->second);
  }
  const std::set<std::wstring> expected = {
      L"{35138b9a-5d96-4fbd-8e2d-a2440225f93a}",  // Windows 7
      L"{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}",  // Windows 8
      L"{1f676c76-80e1-4239-95bb-83d0f6d0da78}",  // Windows 8.1
      L"{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}",  // Windows 10 and 11
  };
  EXPECT_EQ(ids, expected) << text_;
}

TEST_F(ProgramManifest, KeepsTheCommonControls6Dependency) {
  const auto identities = elements_at(elements_, {{kAssemblyV1, L"assembly"},
                                                  {kAssemblyV1, L"dependency"},
                                                  {kAssemblyV1, L"dependentAssembly"},
                                                  {kAssemblyV1, L"assemblyIdentity"}});
  ASSERT_EQ(identities.size(), 1u) << text_;
  EXPECT_EQ(identities.front()->attributes.at(L"name"), L"Microsoft.Windows.Common-Controls");
  EXPECT_EQ(identities.front()->attributes.at(L"version"), L"6.0.0.0");
}

// The loader refuses to start a program whose manifest it cannot make an activation context of.
TEST_F(ProgramManifest, MakesAnActivationContext) {
  ACTCTXW context{};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = kProgram;
  context.lpResourceName = MAKEINTRESOURCEW(1);
  HANDLE made = ::CreateActCtxW(&context);
  ASSERT_NE(made, INVALID_HANDLE_VALUE) << "error " << ::GetLastError();
  ::ReleaseActCtx(made);
}

}  // namespace
}  // namespace zentik
