// The window's fonts: the faces chosen from what the system has, the font files' character maps,
// the fonts built at the window's scale with their sizes in points, and the frame turned into pixels.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "font_tables.h"
#include "imgui.h"
#include "testenv.h"
#include "ui/dpi_scale.h"
#include "ui/font_file.h"
#include "ui/fonts.h"

namespace {

// Fonts of the test machine (scripts/setup.sh installs fonts-dejavu-core and fonts-symbola) stand in
// for the Windows ones.
const std::filesystem::path FONTS = "/usr/share/fonts/truetype";
const std::filesystem::path SANS = FONTS / "dejavu/DejaVuSans.ttf";
const std::filesystem::path SANS_BOLD = FONTS / "dejavu/DejaVuSans-Bold.ttf";
const std::filesystem::path MONO = FONTS / "dejavu/DejaVuSansMono.ttf";
const std::filesystem::path MONO_BOLD = FONTS / "dejavu/DejaVuSansMono-Bold.ttf";
const std::filesystem::path EMOJI = FONTS / "ancient-scripts/Symbola_hint.ttf";

ui::FontFile file(const std::filesystem::path& path) {
  auto bytes = testenv::read_bytes(path);
  EXPECT_TRUE(bytes) << path << " is missing: scripts/setup.sh installs it";
  return std::make_shared<const std::string>(bytes.value_or(""));
}

using font_tables::put;

// A font file with the tables the rasterizer needs; cmap holds the given character map, the other
// tables are filler (only their place in the file is looked at). marker makes files tell apart.
std::string sfnt(const std::string& cmap, const std::string& marker = "") {
  std::string head(54, '\0');
  head.replace(12, 4, "\x5F\x0F\x3C\xF5");  // the magic number that starts every 'head'
  const std::pair<const char*, std::string> tables[] = {{"cmap", cmap},   {"glyf", "...." + marker},
                                                        {"head", head},   {"hhea", "...."},
                                                        {"hmtx", "...."}, {"loca", "...."}};
  std::string out;
  put(out, 0x00010000, 4);
  put(out, 6, 2);
  put(out, 0, 6);
  std::uint32_t offset = 12 + 6 * 16;
  for (const auto& [tag, body] : tables) {
    out += tag;
    put(out, 0, 4);
    put(out, offset, 4);
    put(out, static_cast<std::uint32_t>(body.size()), 4);
    offset += static_cast<std::uint32_t>(body.size());
  }
  for (const auto& table : tables) out += table.second;
  return out;
}

using font_tables::get;

// A collection of single fonts; also gives where each face's directory starts.
std::string collection(const std::vector<std::string>& fonts,
                       std::vector<std::uint32_t>* directories = nullptr) {
  std::vector<font_tables::Tables> faces;
  for (const std::string& font : fonts) faces.push_back(font_tables::of(font));
  std::string made = font_tables::collection(faces);
  if (directories) {
    directories->clear();
    for (std::size_t i = 0; i < fonts.size(); ++i) directories->push_back(font_tables::directory_of(made, i));
  }
  return made;
}

// A character map holding one subtable, for Windows (platform 3) in the given encoding.
std::string windows_cmap(std::uint32_t encoding, const std::string& subtable) {
  std::string cmap;
  for (auto [value, width] : {std::pair{0u, 2}, {1u, 2}, {3u, 2}, {encoding, 2}, {12u, 4}})
    put(cmap, value, width);
  return cmap + subtable;
}

// A character map with one subtable: format 12 groups (first, last, first glyph) for Windows'
// full encoding, or format 4 segments for its basic plane (each segment maps through idDelta).
std::string cmap12(const std::vector<std::array<std::uint32_t, 3>>& groups) {
  std::string sub;
  put(sub, 12, 2);
  put(sub, 0, 2);
  put(sub, static_cast<std::uint32_t>(16 + groups.size() * 12), 4);
  put(sub, 0, 4);
  put(sub, static_cast<std::uint32_t>(groups.size()), 4);
  for (const auto& group : groups)
    for (std::uint32_t value : group) put(sub, value, 4);
  return windows_cmap(10, sub);
}

std::string cmap4(const std::vector<std::array<std::uint16_t, 3>>& segments) {  // start, end, delta
  auto all = segments;
  all.push_back({0xFFFF, 0xFFFF, 1});
  const auto count = static_cast<std::uint32_t>(all.size());
  std::string sub;
  put(sub, 4, 2);
  put(sub, 16 + count * 8, 2);
  put(sub, 0, 2);
  put(sub, count * 2, 2);
  put(sub, 0, 6);
  for (const auto& s : all) put(sub, s[1], 2);
  put(sub, 0, 2);
  for (const auto& s : all) put(sub, s[0], 2);
  for (const auto& s : all) put(sub, s[2], 2);
  for (std::size_t i = 0; i < all.size(); ++i) put(sub, 0, 2);
  return windows_cmap(1, sub);
}

TEST(FontFile, CharacterMapsAnswerForEveryPlane) {
  const std::string wide = sfnt(cmap12({{0x41, 0x5A, 3}, {0x1F512, 0x1F512, 40}}));
  const std::string basic = sfnt(cmap4({{0x41, 0x5A, 2}, {0x2714, 0x2716, 10}}));
  struct Case {
    const std::string& font;
    char32_t character;
    bool has;
  } cases[] = {
      {wide, U'A', true},          {wide, U'Z', true},           {wide, U'a', false},
      {wide, U'\U0001F512', true}, {wide, U'\U0001F511', false}, {basic, U'M', true},
      {basic, U'\u2715', true},    {basic, U'\u2717', false},    {basic, U'\U0001F512', false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(font_file::has_glyph(c.font, c.character), c.has)
        << std::hex << static_cast<std::uint32_t>(c.character);

  // The real faces the tests use: the emoji only in the emoji face.
  const auto sans = file(SANS);
  const auto emoji = file(EMOJI);
  EXPECT_TRUE(font_file::usable(*sans));
  EXPECT_TRUE(font_file::has_glyph(*sans, U'\u2014'));
  EXPECT_FALSE(font_file::has_glyph(*sans, U'\U0001F512'));
  EXPECT_TRUE(font_file::has_glyph(*emoji, U'\U0001F512'));
  EXPECT_TRUE(font_file::has_glyph(*emoji, U'\U0001F3A4'));
}

TEST(FontFile, BrokenFilesAreRefusedWithoutReadingPastTheirEnd) {
  const auto sans = file(SANS);
  std::string missing_table = *sans;
  missing_table.replace(missing_table.find("hmtx"), 4, "xxxx");
  std::string table_past_end = sfnt(cmap12({{0x41, 0x5A, 3}}));
  table_past_end[12 + 16 * 5 + 12] = '\x7F';  // the last table's length
  // The first face of a collection as the system gives it: from its table directory on, whose
  // offsets count from the start of the collection.
  std::vector<std::uint32_t> at;
  const std::string pair =
      collection({sfnt(cmap12({{0x41, 0x5A, 3}})), sfnt(cmap12({{0x61, 0x7A, 3}}))}, &at);
  const std::string behind_header = pair.substr(at[0]);
  const std::string real_pair = collection({*sans, *file(SANS_BOLD)}, &at);
  const std::string real_behind_header = real_pair.substr(at[0]);
  for (const std::string& bytes : {std::string(), std::string("OTTO"), missing_table, table_past_end,
                                   std::string(1000, '\xFF'), pair, behind_header, real_behind_header}) {
    EXPECT_FALSE(font_file::usable(bytes)) << bytes.size();
    EXPECT_FALSE(font_file::has_glyph(bytes, U'A')) << bytes.size();
  }
  // Every cut of a file: at worst not usable, never a read past the end (ASan watches).
  const std::string font = sfnt(cmap4({{0x41, 0x5A, 2}}));
  for (std::size_t length = 0; length < font.size(); ++length)
    (void)font_file::has_glyph(font.substr(0, length), U'A');
  for (std::size_t length = 0; length < sans->size(); length += 997)
    (void)font_file::has_glyph(sans->substr(0, length), U'A');
}

TEST(FontFile, AFaceOfACollectionBecomesAFontOfItsOwn) {
  std::vector<std::uint32_t> at;
  const std::string upper = sfnt(cmap12({{0x41, 0x5A, 3}})), lower = sfnt(cmap4({{0x61, 0x7A, 2}}));
  const std::string pair = collection({upper, lower}, &at);
  const struct {
    std::uint32_t directory;
    char32_t has, lacks;
  } faces[] = {{at[0], U'A', U'a'}, {at[1], U'a', U'A'}};
  for (const auto& face : faces) {
    const auto single = font_file::face_of_collection(pair, pair.substr(face.directory));
    ASSERT_TRUE(single) << face.directory;
    EXPECT_TRUE(font_file::usable(*single));
    EXPECT_TRUE(font_file::has_glyph(*single, face.has));
    EXPECT_FALSE(font_file::has_glyph(*single, face.lacks));
  }
  // A real face comes out whole, and the toolkit rasterizes it.
  const auto sans = file(SANS), bold = file(SANS_BOLD);
  const std::string real = collection({*sans, *bold}, &at);
  const auto real_bold = font_file::face_of_collection(real, real.substr(at[1], 12 + 16 * get(*bold, 4, 2)));
  ASSERT_TRUE(real_bold);
  EXPECT_TRUE(font_file::usable(*real_bold));
  EXPECT_EQ(real_bold->size(), collection({*bold}).size() - 16);
  EXPECT_TRUE(font_file::has_glyph(*real_bold, U'\u2014'));
  ImGuiContext* context = ImGui::CreateContext();
  ImFontConfig config;
  config.FontDataOwnedByAtlas = false;
  ImFont* font = ImGui::GetIO().Fonts->AddFontFromMemoryTTF(
      const_cast<char*>(real_bold->data()), static_cast<int>(real_bold->size()), 20.0f, &config);
  ASSERT_TRUE(ImGui::GetIO().Fonts->Build());
  const ImFontGlyph* w = font->FindGlyphNoFallback(U'W');
  ASSERT_NE(w, nullptr);
  EXPECT_GT(w->X1 - w->X0, 10.0f);
  ImGui::DestroyContext(context);

  // Nothing comes out of what is no collection, a directory it lacks or a table outside it.
  std::string cut = pair;
  cut.resize(cut.size() - 8);
  const std::pair<std::string, std::string> refused[] = {
      {upper, upper},           {pair, sfnt(cmap12({{0x30, 0x39, 3}}))},  {pair, pair.substr(at[0], 11)},
      {cut, cut.substr(at[1])}, {pair.substr(0, 14), pair.substr(at[0])},
  };
  for (const auto& [whole, face] : refused) EXPECT_FALSE(font_file::face_of_collection(whole, face));
}

// A hostile character map: 65,535 records that all name one format 12 subtable of a million groups.
// Read once and searched, it answers at once; read per record and scanned, it took hours.
TEST(FontFile, ACharacterMapIsReadOnceAndSearched) {
  constexpr std::uint32_t GROUPS = 1'000'000, RECORDS = 65535;
  std::string sub;
  put(sub, 12, 2);
  put(sub, 0, 2);
  put(sub, 16 + GROUPS * 12, 4);
  put(sub, 0, 4);
  put(sub, GROUPS, 4);
  for (std::uint32_t i = 0; i < GROUPS; ++i) {  // every other character from U+0020 on
    put(sub, 0x20 + 2 * i, 4);
    put(sub, 0x20 + 2 * i, 4);
    put(sub, 1 + i, 4);
  }
  std::string cmap;
  put(cmap, 0, 2);
  put(cmap, RECORDS, 2);
  for (std::uint32_t i = 0; i < RECORDS; ++i) {
    put(cmap, 3, 2);
    put(cmap, 10, 2);
    put(cmap, 4 + RECORDS * 8, 4);
  }
  const std::string font = sfnt(cmap + sub);
  const font_file::CharacterMap map(font);
  EXPECT_EQ(map.subtables(), 1u);
  // Every other character from U+0020 to the last group; the ones asked about beyond U+FFFF among them.
  const auto mapped = [](char32_t c) { return c >= 0x20 && c % 2 == 0 && c <= 0x20 + 2 * (GROUPS - 1); };
  for (char32_t c : {U'\x1F', U' ', U'A', U'B', U'\uFFFE', U'\U0001F3A4', U'\U0001F507', U'\U0001F512',
                     char32_t{0x20 + 2 * (GROUPS - 1)}, char32_t{0x20 + 2 * GROUPS}, U'\U0010FFFF'}) {
    EXPECT_EQ(map.has(c), mapped(c)) << std::hex << std::uint32_t{c};
    EXPECT_EQ(font_file::has_glyph(font, c), mapped(c)) << std::hex << std::uint32_t{c};
  }

  // Groups and segments out of order: a wrong answer at worst, never a read past the end (ASan).
  const std::string unsorted = sfnt(cmap12({{0x60, 0x7A, 3}, {0x41, 0x5A, 30}, {0x30, 0x39, 60}}));
  const std::string unsorted4 = sfnt(cmap4({{0x61, 0x7A, 2}, {0x41, 0x5A, 2}}));
  for (char32_t c = 0; c < 0x100; ++c) {
    (void)font_file::has_glyph(unsorted, c);
    (void)font_file::has_glyph(unsorted4, c);
  }
}

// Many groups and segments: the search finds each first, last and gap.
TEST(FontFile, EveryGroupAndSegmentIsFound) {
  std::vector<std::array<std::uint32_t, 3>> groups;
  std::vector<std::array<std::uint16_t, 3>> segments;
  for (std::uint32_t i = 0; i < 300; ++i) {
    groups.push_back({0x10000 + 10 * i, 0x10000 + 10 * i + 4, 1 + 5 * i});
    segments.push_back(
        {static_cast<std::uint16_t>(0x100 + 10 * i), static_cast<std::uint16_t>(0x100 + 10 * i + 4), 1});
  }
  const std::string wide = sfnt(cmap12(groups)), basic = sfnt(cmap4(segments));
  for (std::uint32_t i = 0; i < 300; ++i) {
    for (std::uint32_t k = 0; k < 10; ++k) {
      EXPECT_EQ(font_file::has_glyph(wide, 0x10000 + 10 * i + k), k <= 4) << i << " " << k;
      EXPECT_EQ(font_file::has_glyph(basic, 0x100 + 10 * i + k), k <= 4) << i << " " << k;
    }
  }
  EXPECT_FALSE(font_file::has_glyph(wide, 0xFFFF));
  EXPECT_FALSE(font_file::has_glyph(basic, 0xFF));
}

// The system's fonts as the test says: per name, the face it gives (or a stand-in) and its glyphs.
class FakeFonts final : public ui::FontSource {
 public:
  struct Installed {
    std::string regular;  // marker of the regular file; empty: not installed
    bool bold = true;     // a bold face of its own
    std::u32string glyphs;
  };

  explicit FakeFonts(std::map<std::string, Installed> installed, std::string stand_in = "DejaVu Sans")
      : installed_(std::move(installed)), stand_in_(std::move(stand_in)) {}

  std::optional<ui::SystemFace> find(const std::string& name, bool bold) override {
    auto found = installed_.find(name);
    if (found == installed_.end() || found->second.regular.empty()) {
      if (stand_in_.empty()) return std::nullopt;
      return ui::SystemFace{stand_in_, bold, bytes(stand_in_ + (bold ? "-bold" : ""))};
    }
    const bool own_bold = bold && found->second.bold;
    return ui::SystemFace{name, bold, bytes(found->second.regular + (own_bold ? "-bold" : ""))};
  }

  std::vector<bool> has_glyphs(const ui::SystemFace& face, std::u32string_view characters) override {
    auto found = installed_.find(face.name);
    const std::u32string glyphs = found == installed_.end() ? U"" : found->second.glyphs;
    std::vector<bool> has;
    for (char32_t c : characters) has.push_back(glyphs.find(c) != std::u32string::npos);
    return has;
  }

  // The file of a marker, the same bytes each time.
  static ui::FontFile bytes(const std::string& marker) {
    static std::map<std::string, ui::FontFile> made;
    auto& slot = made[marker];
    if (!slot)
      slot = std::make_shared<const std::string>(marker == "broken" ? "broken" : sfnt(cmap4({}), marker));
    return slot;
  }

 private:
  std::map<std::string, Installed> installed_;
  std::string stand_in_;
};

std::string marker_of(const ui::FontFile& face) {
  if (!face) return "none";
  for (const char* marker : {"segoe-bold", "segoe", "tahoma-bold", "tahoma", "consolas-bold", "consolas",
                             "courier-bold", "courier", "emoji", "symbol", "DejaVu Sans-bold", "DejaVu Sans"})
    if (*face == *FakeFonts::bytes(marker)) return marker;
  return "other";
}

const std::u32string ALL_SYMBOLS(ui::WINDOW_SYMBOLS);
const std::u32string TEXT_SYMBOLS = U"\u2014\u2026\u00B7\u2022";

TEST(FontChoice, NamedFacesWithTheirFallBacksKeepEveryWeight) {
  using Installed = FakeFonts::Installed;
  struct Case {
    const char* what;
    std::map<std::string, Installed> installed;
    std::string regular, bold, mono, mono_bold;
    std::vector<std::string> symbols;
  } cases[] = {
      {"everything",
       {{"Segoe UI", {"segoe", true, TEXT_SYMBOLS}},
        {"Consolas", {"consolas", true, U""}},
        {"Segoe UI Emoji", {"emoji", false, ALL_SYMBOLS}},
        {"Segoe UI Symbol", {"symbol", false, ALL_SYMBOLS}}},
       "segoe",
       "segoe-bold",
       "consolas",
       "consolas-bold",
       {"emoji"}},
      {"no Segoe UI, no Consolas",
       {{"Tahoma", {"tahoma", true, TEXT_SYMBOLS}}, {"Courier New", {"courier", true, U""}}},
       "tahoma",
       "tahoma-bold",
       "courier",
       "courier-bold",
       {}},
      {"Segoe UI without its bold: the weight from Tahoma",
       {{"Segoe UI", {"segoe", false, TEXT_SYMBOLS}}, {"Tahoma", {"tahoma", true, TEXT_SYMBOLS}}},
       "segoe",
       "tahoma-bold",
       "segoe",
       "tahoma-bold",
       {}},
      {"Consolas without its bold: Courier New's",
       {{"Segoe UI", {"segoe", true, U""}},
        {"Consolas", {"consolas", false, U""}},
        {"Courier New", {"courier", true, U""}}},
       "segoe",
       "segoe-bold",
       "consolas",
       "courier-bold",
       {}},
      {"no bold monospace at all: the UI bold",
       {{"Segoe UI", {"segoe", true, U""}}, {"Consolas", {"consolas", false, U""}}},
       "segoe",
       "segoe-bold",
       "consolas",
       "segoe-bold",
       {}},
      {"no bold anywhere: the regular faces",
       {{"Tahoma", {"tahoma", false, U""}}, {"Consolas", {"consolas", false, U""}}},
       "tahoma",
       "tahoma",
       "consolas",
       "consolas",
       {}},
      {"a broken Segoe UI counts as missing",
       {{"Segoe UI", {"broken", false, U""}}, {"Tahoma", {"tahoma", true, U""}}},
       "tahoma",
       "tahoma-bold",
       "tahoma",
       "tahoma-bold",
       {}},
      {"neither UI face: the system's stand-in",
       {{"Segoe UI Emoji", {"emoji", false, ALL_SYMBOLS}}},
       "DejaVu Sans",
       "DejaVu Sans-bold",
       "DejaVu Sans",
       "DejaVu Sans-bold",
       {"emoji"}},
      {"the symbol face for what the emoji face lacks, the emoji face for the rest",
       {{"Segoe UI", {"segoe", true, TEXT_SYMBOLS}},
        {"Segoe UI Emoji", {"emoji", false, U"\U0001F3A4\U0001F50A\U0001F507\U0001F4AC\U0001F512"}},
        {"Segoe UI Symbol", {"symbol", false, ALL_SYMBOLS}}},
       "segoe",
       "segoe-bold",
       "segoe",
       "segoe-bold",
       {"emoji", "symbol"}},
      {"a symbol face that adds nothing is left out",
       {{"Segoe UI", {"segoe", true, ALL_SYMBOLS}}, {"Segoe UI Emoji", {"emoji", false, ALL_SYMBOLS}}},
       "segoe",
       "segoe-bold",
       "segoe",
       "segoe-bold",
       {}},
  };
  for (const auto& c : cases) {
    FakeFonts fonts(c.installed);
    const ui::FontFaces faces = ui::choose_faces(fonts);
    EXPECT_EQ(marker_of(faces.regular), c.regular) << c.what;
    EXPECT_EQ(marker_of(faces.bold), c.bold) << c.what;
    EXPECT_EQ(marker_of(faces.mono), c.mono) << c.what;
    EXPECT_EQ(marker_of(faces.mono_bold), c.mono_bold) << c.what;
    std::vector<std::string> symbols;
    for (const auto& face : faces.symbols) symbols.push_back(marker_of(face));
    EXPECT_EQ(symbols, c.symbols) << c.what;
  }
}

TEST(FontChoice, StandInsForTheSymbolFacesAreNotMergedAndNoFaceMeansTheToolkitsFont) {
  // Asked for the emoji face, this system gives its UI face: that has none of the emoji.
  FakeFonts stand_ins({{"Segoe UI", {"segoe", true, TEXT_SYMBOLS}}}, "segoe");
  EXPECT_TRUE(ui::choose_faces(stand_ins).symbols.empty());
  FakeFonts nothing({}, "");
  EXPECT_EQ(ui::choose_faces(nothing).regular, nullptr);
}

TEST(FontChoice, AStrongFaceLackingASymbolBringsInTheSymbolFace) {
  // A symbol the regular face has but its bold lacks would show as a box in strong text.
  struct BoldLacks final : ui::FontSource {
    FakeFonts inner{
        {{"Segoe UI", {"segoe", true, ALL_SYMBOLS}}, {"Segoe UI Symbol", {"symbol", false, ALL_SYMBOLS}}}};
    std::optional<ui::SystemFace> find(const std::string& name, bool bold) override {
      return inner.find(name, bold);
    }
    std::vector<bool> has_glyphs(const ui::SystemFace& face, std::u32string_view characters) override {
      auto has = inner.has_glyphs(face, characters);
      if (face.bold) has[characters.find(U'\u2714')] = false;
      return has;
    }
  } fonts;
  const ui::FontFaces faces = ui::choose_faces(fonts);
  ASSERT_EQ(faces.symbols.size(), 1u);
  EXPECT_EQ(marker_of(faces.symbols[0]), "symbol");
}

class FontsTest : public testing::Test {
 protected:
  FontsTest() : context_(ImGui::CreateContext()) { ImGui::GetIO().IniFilename = nullptr; }
  ~FontsTest() override { ImGui::DestroyContext(context_); }

  // The faces of this machine under the Windows names, as wine's replacements give them.
  static ui::FontFaces test_faces() {
    struct Files final : ui::FontSource {
      std::map<std::string, std::pair<std::filesystem::path, std::filesystem::path>> names{
          {"Segoe UI", {SANS, SANS_BOLD}},
          {"Consolas", {MONO, MONO_BOLD}},
          {"Segoe UI Emoji", {EMOJI, EMOJI}}};
      std::optional<ui::SystemFace> find(const std::string& name, bool bold) override {
        auto found = names.find(name);
        if (found == names.end()) return std::nullopt;
        return ui::SystemFace{name, bold, file(bold ? found->second.second : found->second.first)};
      }
      std::vector<bool> has_glyphs(const ui::SystemFace& face, std::u32string_view characters) override {
        std::vector<bool> has;
        for (char32_t c : characters) has.push_back(font_file::has_glyph(*face.bytes, c));
        return has;
      }
    } files;
    return ui::choose_faces(files);
  }

  static int texture_height() {
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    EXPECT_NE(pixels, nullptr);
    return height;
  }

 private:
  ImGuiContext* context_;
};

// Every style of the window, with its size in points.
const std::pair<ImFont * ui::Fonts::*, float> SIZES[] = {
    {&ui::Fonts::body, 12.5f},        {&ui::Fonts::strong, 12.5f},       {&ui::Fonts::tiny, 11.0f},
    {&ui::Fonts::small, 12.0f},       {&ui::Fonts::small_strong, 12.0f}, {&ui::Fonts::note, 13.0f},
    {&ui::Fonts::note_strong, 13.0f}, {&ui::Fonts::heading, 14.0f},      {&ui::Fonts::large, 15.0f},
    {&ui::Fonts::title, 15.0f},       {&ui::Fonts::icon, 16.0f},         {&ui::Fonts::symbol, 18.0f},
    {&ui::Fonts::mono, 12.0f},        {&ui::Fonts::mono_strong, 12.0f},  {&ui::Fonts::code, 26.0f},
    {&ui::Fonts::id, 32.0f},
};

TEST_F(FontsTest, EveryStyleKeepsItsSizeInPointsAtEveryScaleWithOrWithoutFaces) {
  const ui::FontFaces faces = test_faces();
  for (const ui::FontFaces& each : {ui::FontFaces{}, faces}) {
    for (float scale : {1.0f, 1.5f, 2.0f}) {
      const ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), each, scale);
      EXPECT_EQ(fonts.scale, scale);
      for (const auto& [slot, points] : SIZES) {
        ASSERT_NE(fonts.*slot, nullptr);
        EXPECT_FLOAT_EQ((fonts.*slot)->FontSize, points) << points << " at " << scale;
      }
      // A digit of the ID is as tall in points at every scale.
      const ImFontGlyph* eight = fonts.id->FindGlyphNoFallback(U'8');
      ASSERT_NE(eight, nullptr);
      if (each.regular) {
        // The digit's height (0.73 em, the em 1/1.164 of the size), with the bitmap's edge pixels.
        EXPECT_NEAR(eight->Y1 - eight->Y0, 0.73f * 32.0f / 1.164f, 2.5f) << scale;
      }
    }
  }
}

TEST_F(FontsTest, TheAtlasHoldsTheGlyphsAtTheScreensPixels) {
  const ui::FontFaces faces = test_faces();
  ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), faces, 1.0f);
  const ImFontGlyph* eight = fonts.id->FindGlyphNoFallback(U'8');
  const float at_100 = (eight->V1 - eight->V0) * static_cast<float>(texture_height());
  fonts = ui::load_fonts(ImGui::GetIO(), faces, 1.5f);
  eight = fonts.id->FindGlyphNoFallback(U'8');
  const float at_150 = (eight->V1 - eight->V0) * static_cast<float>(texture_height());
  EXPECT_NEAR(at_150 / at_100, 1.5f, 0.1f);
  // Drawn, the glyph covers as many pixels as it has texels: Y1 - Y0 points at 1.5 pixels each.
  EXPECT_NEAR((eight->Y1 - eight->Y0) * 1.5f, at_150, 0.01f);
}

TEST_F(FontsTest, TheWindowsSymbolsAreInEveryTextFontAndTheOnePurposeFontsHoldWhatTheyDraw) {
  const ui::FontFaces faces = test_faces();
  EXPECT_EQ(faces.symbols.size(), 1u);  // the emoji face; the UI face has the rest
  const ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), faces, 1.25f);
  texture_height();
  for (ImFont* font : {fonts.body, fonts.strong, fonts.tiny, fonts.small, fonts.small_strong, fonts.note,
                       fonts.note_strong, fonts.heading, fonts.large, fonts.mono, fonts.mono_strong}) {
    for (char32_t symbol : ui::WINDOW_SYMBOLS)
      EXPECT_NE(font->FindGlyphNoFallback(static_cast<ImWchar>(symbol)), nullptr)
          << std::hex << static_cast<std::uint32_t>(symbol) << " in the " << font->FontSize << "-point font";
    EXPECT_NE(font->FindGlyphNoFallback(U'\u0416'), nullptr) << "Cyrillic in the " << font->FontSize;
  }
  // The ID and the code, the banner's title, the icon buttons, the cards' and cells' icons.
  const struct {
    ImFont* font;
    std::u32string draws, lacks;
  } one_purpose[] = {
      {fonts.id, U"0123456789 AZaz\u00E9\u0416", U"\U0001F3A4\U0001F512"},
      {fonts.code, U"0123456789 ", U"A\u2714"},
      {fonts.title, U"\u25CF Your screen is being shared and recorded", U"\u00E9\u0416\U0001F512"},
      {fonts.icon, U"\u21BB", U"A\u25CF"},
      {fonts.symbol, U"\U0001F3A4\U0001F50A\U0001F507\U0001F4AC\U0001F512\u2728", U"A\u21BB"},
  };
  for (const auto& style : one_purpose) {
    for (char32_t c : style.draws)
      EXPECT_NE(style.font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << std::hex << static_cast<std::uint32_t>(c) << " in the " << style.font->FontSize << "-point font";
    for (char32_t c : style.lacks)
      EXPECT_EQ(style.font->FindGlyphNoFallback(static_cast<ImWchar>(c)), nullptr)
          << std::hex << static_cast<std::uint32_t>(c) << " in the " << style.font->FontSize << "-point font";
  }
}

// The settings keep any nine bytes as the ID: it draws every character the text can, plain ASCII at
// the ID's full size, the rest smaller.
TEST_F(FontsTest, TheIdDrawsEveryCharacterOfTheText) {
  const ui::FontFaces faces = test_faces();
  for (float scale : {1.0f, 2.0f}) {
    const ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), faces, scale);
    const ImFontGlyph* eight = fonts.id->FindGlyphNoFallback(U'8');
    ASSERT_NE(eight, nullptr);
    std::size_t text = 0;
    for (const ImFontGlyph& glyph : fonts.strong->Glyphs) {
      if (ui::WINDOW_SYMBOLS.find(static_cast<char32_t>(glyph.Codepoint)) != std::u32string_view::npos) continue;
      ++text;
      const ImFontGlyph* drawn = fonts.id->FindGlyphNoFallback(static_cast<ImWchar>(glyph.Codepoint));
      ASSERT_NE(drawn, nullptr) << std::hex << glyph.Codepoint << " at " << scale;
      if (glyph.Codepoint >= U'!' && glyph.Codepoint <= U'~') {
        EXPECT_EQ(drawn->AdvanceX, eight->AdvanceX) << std::hex << glyph.Codepoint << ": monospace at full size";
      } else if (glyph.Codepoint == U'\u0416') {
        EXPECT_LT(drawn->Y1 - drawn->Y0, (eight->Y1 - eight->Y0) * 0.75f) << "at half the size";
        EXPECT_GT(drawn->Y1 - drawn->Y0, (eight->Y1 - eight->Y0) * 0.3f) << "at half the size";
      }
    }
    EXPECT_GT(text, 900u) << "Latin, Greek and Cyrillic";
  }
}

// The glyphs as the panels measure them and as the texture holds them.
std::vector<std::vector<float>> glyph_table(const ImFontAtlas& atlas) {
  std::vector<std::vector<float>> table;
  for (const ImFont* font : atlas.Fonts) {
    table.push_back({font->FontSize, font->Ascent, font->Descent, font->FallbackAdvanceX});
    for (const ImFontGlyph& g : font->Glyphs)
      table.push_back(
          {static_cast<float>(g.Codepoint), g.AdvanceX, g.X0, g.Y0, g.X1, g.Y1, g.U0, g.V0, g.U1, g.V1});
  }
  return table;
}

TEST_F(FontsTest, TheTexturesPixelsGoOnceItIsMadeAndComeBackTheSameForANewRenderer) {
  ImFontAtlas& atlas = *ImGui::GetIO().Fonts;
  const ui::FontFaces faces = test_faces();
  for (const ui::FontFaces& each : {ui::FontFaces{}, faces}) {
    ui::load_fonts(ImGui::GetIO(), each, 1.5f);
    const auto built = glyph_table(atlas);
    const ImVec2 white = atlas.TexUvWhitePixel;
    ui::FontTexture renderer;
    ASSERT_TRUE(renderer.due(atlas));
    texture_height();  // the renderer's upload
    renderer.made(atlas);
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(atlas.TexPixelsRGBA32, nullptr);
    EXPECT_FALSE(renderer.due(atlas)) << "made once";
    EXPECT_EQ(atlas.TexPixelsAlpha8, nullptr);

    // The frame goes on without the pixels.
    ImGui::GetIO().DisplaySize = ImVec2(100.0f, 100.0f);
    ImGui::NewFrame();
    ImGui::TextUnformatted("Hg 8");
    ImGui::Render();
    EXPECT_EQ(glyph_table(atlas), built);

    // A renderer made again gets the same atlas once more; so does one whose fonts were built anew.
    ui::FontTexture again;
    ASSERT_TRUE(again.due(atlas));
    EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
    EXPECT_EQ(glyph_table(atlas), built);
    EXPECT_EQ(atlas.TexUvWhitePixel.x, white.x);
    EXPECT_EQ(atlas.TexUvWhitePixel.y, white.y);
    again.made(atlas);
    ui::load_fonts(ImGui::GetIO(), each, 2.0f);
    again.stale();
    EXPECT_TRUE(again.due(atlas));
    EXPECT_NE(atlas.TexPixelsAlpha8, nullptr);
  }
}

// The texture grows with the square of the scale: at 300 % it still fits 4096 x 4096.
TEST_F(FontsTest, TheTextureFitsAtThreeTimesTheScale) {
  const ui::FontFaces faces = test_faces();
  for (float scale : {1.0f, 1.5f, 2.0f, 3.0f}) {
    ui::load_fonts(ImGui::GetIO(), faces, scale);
    unsigned char* pixels = nullptr;
    int width = 0, height = 0;
    ImGui::GetIO().Fonts->GetTexDataAsAlpha8(&pixels, &width, &height);
    EXPECT_LE(width, 4096) << scale;
    EXPECT_LE(height, 4096) << scale;
  }
}

TEST(DpiScale, PixelsPerPoint) {
  const std::pair<unsigned, float> cases[] = {{96, 1.0f}, {120, 1.25f}, {144, 1.5f}, {192, 2.0f}, {0, 1.0f}};
  for (auto [dpi, scale] : cases) EXPECT_FLOAT_EQ(ui::dpi_scale(dpi), scale) << dpi;
}

class FrameToPixels : public FontsTest {
 protected:
  // One frame on a 300 x 200 point display: a rectangle, the window's border (anti-aliased lines,
  // which sample the atlas too), and text at a height that lands between pixel rows at 1.5. The
  // text's vertices are [text_from, text_to).
  int text_from = 0, text_to = 0;
  ImDrawData& draw(const ui::Fonts& fonts) {
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = ImVec2(300.0f, 200.0f);
    io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos(ImVec2(0, 0));
    ImGui::SetNextWindowSize(io.DisplaySize);
    ImGui::Begin("w", nullptr, ImGuiWindowFlags_NoDecoration);
    ImDrawList* list = ImGui::GetWindowDrawList();
    list->AddRectFilled(ImVec2(10.0f, 20.0f), ImVec2(50.0f, 41.0f), IM_COL32(1, 2, 3, 255));
    text_from = list->VtxBuffer.Size;
    list->AddText(fonts.body, 12.5f, ImVec2(20.0f, 51.0f), IM_COL32_WHITE, "Hg 8");
    text_to = list->VtxBuffer.Size;
    ImGui::End();
    ImGui::Render();
    return *ImGui::GetDrawData();
  }
};

TEST_F(FrameToPixels, PositionsAndClipsGrowAndEveryGlyphSitsOnAPixelRow) {
  const ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), test_faces(), 1.5f);
  ImDrawData& frame = draw(fonts);
  const ImVec2 white = ImGui::GetIO().Fonts->TexUvWhitePixel;
  std::vector<ImDrawVert> before(frame.CmdLists[0]->VtxBuffer.begin(), frame.CmdLists[0]->VtxBuffer.end());
  const ImVec4 clip = frame.CmdLists[0]->CmdBuffer[0].ClipRect;
  ui::frame_to_pixels(frame, 1.5f, white);

  EXPECT_FLOAT_EQ(frame.DisplaySize.x, 450.0f);
  EXPECT_FLOAT_EQ(frame.DisplaySize.y, 300.0f);
  EXPECT_FLOAT_EQ(frame.CmdLists[0]->CmdBuffer[0].ClipRect.z, clip.z * 1.5f);
  const auto& after = frame.CmdLists[0]->VtxBuffer;
  ASSERT_EQ(text_to - text_from, 4 * 3);  // H, g and 8; the blank has no quad
  for (int i = 0; i < after.Size; ++i) {
    EXPECT_FLOAT_EQ(after[i].pos.x, before[i].pos.x * 1.5f);
    if (i < text_from || i >= text_to) {
      EXPECT_FLOAT_EQ(after[i].pos.y, before[i].pos.y * 1.5f) << i;
      continue;
    }
    // On a whole row, within half a pixel of where it was; every corner of a glyph moved alike.
    EXPECT_NEAR(after[i].pos.y, std::round(after[i].pos.y), 1e-3f) << i;
    EXPECT_NEAR(after[i].pos.y, before[i].pos.y * 1.5f, 0.5f) << i;
    const int first = text_from + (i - text_from) / 4 * 4;
    EXPECT_NEAR(after[i].pos.y - before[i].pos.y * 1.5f, after[first].pos.y - before[first].pos.y * 1.5f,
                1e-3f);
  }
}

TEST_F(FrameToPixels, AtOneToOneNothingMoves) {
  const ui::Fonts fonts = ui::load_fonts(ImGui::GetIO(), test_faces(), 1.0f);
  ImDrawData& frame = draw(fonts);
  std::vector<ImDrawVert> before(frame.CmdLists[0]->VtxBuffer.begin(), frame.CmdLists[0]->VtxBuffer.end());
  ui::frame_to_pixels(frame, 1.0f, ImGui::GetIO().Fonts->TexUvWhitePixel);
  for (int i = 0; i < frame.CmdLists[0]->VtxBuffer.Size; ++i) {
    EXPECT_EQ(frame.CmdLists[0]->VtxBuffer[i].pos.x, before[i].pos.x);
    EXPECT_EQ(frame.CmdLists[0]->VtxBuffer[i].pos.y, before[i].pos.y);
  }
  EXPECT_FLOAT_EQ(frame.DisplaySize.x, 300.0f);
}

}  // namespace
