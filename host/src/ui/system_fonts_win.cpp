// GDI makes a font by face name and gives back the face it chose and that face's file.
#include <windows.h>

#include <optional>
#include <string>
#include <string_view>

#include "platform/gdi_win.h"
#include "platform/wide_win.h"
#include "ui/font_file.h"
#include "ui/system_fonts.h"

namespace ui {
namespace {

// More than any face the window asks for; a bigger one is no UI font.
constexpr DWORD MAX_FONT_FILE = 64u << 20;
// GetFontData's name for the whole collection file ('ttcf' as the bytes lie in memory).
constexpr DWORD COLLECTION = 0x66637474;

GdiObject make_font(const std::string& face, bool bold) {
  LOGFONTW wanted{};
  wanted.lfHeight = -32;
  wanted.lfWeight = bold ? FW_BOLD : FW_NORMAL;
  wanted.lfCharSet = DEFAULT_CHARSET;
  const std::wstring name = wide::to_utf16(face);
  name.copy(wanted.lfFaceName, LF_FACESIZE - 1);
  return GdiObject(CreateFontIndirectW(&wanted));
}

class GdiFonts final : public FontSource {
 public:
  GdiFonts() : dc_(CreateCompatibleDC(nullptr)) {}
  GdiFonts(const GdiFonts&) = delete;
  GdiFonts& operator=(const GdiFonts&) = delete;
  ~GdiFonts() override {
    if (dc_) DeleteDC(dc_);
  }

  std::optional<SystemFace> find(const std::string& name, bool bold) override {
    if (!dc_ || name.size() >= LF_FACESIZE) return std::nullopt;
    GdiObject font = make_font(name, bold);
    if (!font.get()) return std::nullopt;
    DcSelection selection(dc_);
    selection.select(font.get());
    wchar_t chosen[LF_FACESIZE]{};
    if (GetTextFaceW(dc_, LF_FACESIZE - 1, chosen) <= 0 || chosen[0] == L'\0') return std::nullopt;
    auto bytes = font_bytes();
    if (!bytes) return std::nullopt;
    return SystemFace{wide::to_utf8(chosen), bold, std::make_shared<const std::string>(std::move(*bytes))};
  }

  std::vector<bool> has_glyphs(const SystemFace& face, std::u32string_view characters) override {
    std::vector<bool> has(characters.size(), false);
    if (!dc_) return has;
    GdiObject font = make_font(face.name, face.bold);
    if (!font.get()) return has;
    DcSelection selection(dc_);
    selection.select(font.get());
    const font_file::CharacterMap map(face.bytes ? std::string_view(*face.bytes) : std::string_view());
    for (std::size_t i = 0; i < characters.size(); ++i) {
      const char32_t character = characters[i];
      if (character > 0xFFFF) {
        // GetGlyphIndicesW takes single UTF-16 units: beyond them the face's own character map tells.
        has[i] = map.has(character);
        continue;
      }
      const wchar_t unit = static_cast<wchar_t>(character);
      WORD glyph = 0xFFFF;
      has[i] = GetGlyphIndicesW(dc_, &unit, 1, &glyph, GGI_MARK_NONEXISTING_GLYPHS) == 1 && glyph != 0xFFFF;
    }
    return has;
  }

 private:
  // Table `table` from `offset` on of the font selected into the DC, all of it without a size.
  std::optional<std::string> data(DWORD table, DWORD offset = 0, DWORD size = 0) {
    if (size == 0) {
      const DWORD whole = GetFontData(dc_, table, 0, nullptr, 0);
      if (whole == GDI_ERROR || whole == 0 || whole > MAX_FONT_FILE) return std::nullopt;
      size = whole;
    }
    std::string bytes(size, '\0');
    if (GetFontData(dc_, table, offset, bytes.data(), size) != size) return std::nullopt;
    return bytes;
  }

  // The selected face as a single font. Table 0 is the whole file of a single font; of a
  // collection's face it is that face's table directory, whose offsets count from the start of the
  // collection: the face is taken out of the whole collection.
  std::optional<std::string> font_bytes() {
    auto collection = data(COLLECTION);
    if (!collection) return data(0);
    auto head = data(0, 0, 12);
    if (!head) return std::nullopt;
    const auto tables = static_cast<DWORD>(static_cast<unsigned char>((*head)[4]) << 8 |
                                           static_cast<unsigned char>((*head)[5]));
    auto directory = data(0, 0, 12 + tables * 16);
    if (!directory) return std::nullopt;
    return font_file::face_of_collection(*collection, *directory);
  }

  HDC dc_;
};

}  // namespace

std::unique_ptr<FontSource> system_fonts() { return std::make_unique<GdiFonts>(); }

}  // namespace ui
