// The resources compiled into gpu.dll: the two dialog templates read back from
// the DLL field by field and compared with the records every other dialog
// backend uses, and the version block as Windows reports it.
#if defined(_WIN32)
#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/dialogs.h"
#include "resources/version.h"

namespace orvex {
namespace {

// Reads a DLGTEMPLATEEX resource.
class TemplateReader {
public:
    // The reader borrows the bytes and never frees them, so the module they come from has to stay
    // loaded while it is in use.
    TemplateReader(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}
    bool ok() const { return ok_; }
    uint16_t word() {
        // A read that would pass the end returns 0 and leaves the cursor where it is. The failure
        // flag is never reset, so callers can read many fields and check ok() once at the end.
        if (p_ + 2 > end_) return fail(), 0;
        uint16_t v;
        std::memcpy(&v, p_, 2);
        p_ += 2;
        return v;
    }
    uint32_t dword() {
        // The low half is read in its own statement because the operands of | have no fixed
        // evaluation order. Words 0x0001 then 0x0002 give 0x00020001.
        const uint32_t low = word();
        return low | static_cast<uint32_t>(word()) << 16;
    }
    uint8_t byte() {
        if (p_ >= end_) return fail(), 0;
        return *p_++;
    }
    // A zero-terminated UTF-16 string, as ASCII (every text here is ASCII).
    std::string text() {
        std::string s;
        // A string cut off by the end of the data also stops here, since word() then returns 0 and
        // clears ok_.
        for (uint16_t c = word(); ok_ && c != 0; c = word()) s += c < 0x80 ? static_cast<char>(c) : '?';
        return s;
    }
    // A name or ordinal field: "" for none, "#n" for ordinal n, else the name.
    std::string nameOrOrdinal() {
        const uint16_t first = word();
        if (first == 0x0000) return {};
        // The words 0xFFFF, 0x0080 come back as "#128".
        if (first == 0xFFFF) return "#" + std::to_string(word());
        // This word was already the first character of a name, so step back and let text() read it
        // again. A failed read returned 0 and left above, so there are always two bytes to step
        // back over.
        p_ -= 2;
        return text();
    }
    // Alignment is counted from base, the start of the template, and not from the address itself:
    // offset 50 moves to 52, and offset 52 stays.
    void alignDword(const uint8_t* base) {
        while ((p_ - base) % 4 != 0) ++p_;
    }
    // A count that runs past the end clamps the cursor to end_ and records the failure.
    void skip(size_t n) { p_ = p_ + n <= end_ ? p_ + n : (fail(), end_); }

private:
    void fail() { ok_ = false; }
    const uint8_t* p_;
    const uint8_t* end_;
    bool ok_ = true;
};

class CompiledResources : public ::testing::Test {
protected:
    void SetUp() override {
        // Loading as a data file maps the DLL without running its entry point or resolving its
        // imports, which is enough for the resource calls.
        module_ = LoadLibraryExA(ORVEX_PLUGIN_PATH, nullptr, LOAD_LIBRARY_AS_DATAFILE);
        ASSERT_NE(module_, nullptr) << "cannot load " << ORVEX_PLUGIN_PATH;
    }
    void TearDown() override {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, so the handle can be null
        // here.
        if (module_ != nullptr) FreeLibrary(module_);
    }

    // Fields are consumed strictly in template order, so even values that are not compared must be
    // read to keep the cursor in step. A failed ASSERT leaves only this function, and the caller
    // goes on to its next dialog.
    void expectDialog(const DialogTemplate& want) {
        HRSRC found = FindResourceA(module_, MAKEINTRESOURCEA(want.id), MAKEINTRESOURCEA(5) /* RT_DIALOG */);
        ASSERT_NE(found, nullptr) << "no dialog resource " << want.id;
        const auto* data = static_cast<const uint8_t*>(LockResource(LoadResource(module_, found)));
        ASSERT_NE(data, nullptr);
        TemplateReader r(data, SizeofResource(module_, found));

        EXPECT_EQ(r.word(), 1);       // DLGTEMPLATEEX version
        EXPECT_EQ(r.word(), 0xFFFF);  // its signature
        r.dword();                    // help id
        EXPECT_EQ(r.dword(), 0u);     // extended style
        const uint32_t style = r.dword();
        EXPECT_EQ((style & DS_MODALFRAME) != 0, want.modalFrame);
        EXPECT_EQ((style & WS_SYSMENU) != 0, want.systemMenu);
        // WS_CAPTION is made of two bits, so the whole mask is compared; a nonzero test would
        // accept a border alone.
        EXPECT_EQ(style & WS_CAPTION, static_cast<uint32_t>(WS_CAPTION));
        // The font size, weight, italic, character set and face name are present only with this
        // style bit. Without it every later read would be out of step, hence the fatal check.
        ASSERT_TRUE(style & DS_SETFONT);
        const uint16_t items = r.word();
        r.word();
        r.word();  // position: the system places the dialog
        EXPECT_EQ(static_cast<int16_t>(r.word()), want.width);
        EXPECT_EQ(static_cast<int16_t>(r.word()), want.height);
        EXPECT_EQ(r.nameOrOrdinal(), "");  // no menu
        EXPECT_EQ(r.nameOrOrdinal(), "");  // the standard dialog class
        EXPECT_EQ(r.text(), want.caption);
        EXPECT_EQ(r.word(), want.fontPoints);
        r.word();  // weight
        r.byte();  // italic
        r.byte();  // character set
        EXPECT_EQ(r.text(), want.fontName);
        // The loop below takes one template item per expected record, so the counts must agree
        // before it starts.
        ASSERT_EQ(items, want.controls.size());

        for (const DialogControl& c : want.controls) {
            SCOPED_TRACE(std::string(c.text).substr(0, 24));
            // Each item starts on a four-byte boundary, while the strings and creation data before
            // it can end off one.
            r.alignDword(data);
            r.dword();  // help id
            const uint32_t exStyle = r.dword();
            const uint32_t controlStyle = r.dword();
            EXPECT_EQ(static_cast<int16_t>(r.word()), c.x);
            EXPECT_EQ(static_cast<int16_t>(r.word()), c.y);
            EXPECT_EQ(static_cast<int16_t>(r.word()), c.width);
            EXPECT_EQ(static_cast<int16_t>(r.word()), c.height);
            EXPECT_EQ(r.dword(), static_cast<uint32_t>(c.id));
            // The class comes before the text in the item, so it is kept until the kind is checked
            // below.
            const std::string windowClass = r.nameOrOrdinal();
            EXPECT_EQ(r.nameOrOrdinal(), c.text);
            // A count word comes first, then that many bytes; a count of 0 skips nothing more.
            r.skip(r.word());  // creation data

            EXPECT_EQ((controlStyle & WS_DISABLED) != 0, c.disabled);
            EXPECT_EQ((exStyle & WS_EX_CLIENTEDGE) != 0, c.sunkenEdge);
            EXPECT_TRUE(controlStyle & WS_VISIBLE);
            // The class may be stored as an ordinal or as a name; 128 is the predefined button
            // class and 130 the static one.
            const bool isButton = windowClass == "#128" || windowClass == "Button" || windowClass == "BUTTON";
            const bool isStatic = windowClass == "#130" || windowClass == "Static" || windowClass == "STATIC";
            switch (c.kind) {
                case ControlKind::kDefaultPushButton:
                    EXPECT_TRUE(isButton);
                    // The low four bits hold one button type as a number, not separate flags.
                    // BS_GROUPBOX (7) contains the bits of BS_AUTOCHECKBOX (3), so the masked
                    // value must be compared whole.
                    EXPECT_EQ(controlStyle & 0xF, static_cast<uint32_t>(BS_DEFPUSHBUTTON));
                    break;
                case ControlKind::kPushButton:
                    EXPECT_TRUE(isButton);
                    EXPECT_EQ(controlStyle & 0xF, static_cast<uint32_t>(BS_PUSHBUTTON));
                    break;
                case ControlKind::kGroupBox:
                    EXPECT_TRUE(isButton);
                    EXPECT_EQ(controlStyle & 0xF, static_cast<uint32_t>(BS_GROUPBOX));
                    break;
                case ControlKind::kAutoCheckBox:
                    EXPECT_TRUE(isButton);
                    EXPECT_EQ(controlStyle & 0xF, static_cast<uint32_t>(BS_AUTOCHECKBOX));
                    break;
                case ControlKind::kCenteredText:
                    EXPECT_TRUE(isStatic);
                    EXPECT_EQ(controlStyle & SS_TYPEMASK, static_cast<uint32_t>(SS_CENTER));
                    break;
            }
        }
        // Reads past the end yield zeros, which could match expected zeros, so the flag is checked
        // as well.
        EXPECT_TRUE(r.ok()) << "the template ends early";
    }

    HMODULE module_ = nullptr;
};

TEST_F(CompiledResources, DialogTemplatesMatchTheSharedRecords) {
    expectDialog(kConfigDialog);
    expectDialog(kAboutDialog);
}

TEST(CompiledVersionBlock, WindowsReportsTheVersionBlock) {
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeA(ORVEX_PLUGIN_PATH, &ignored);
    ASSERT_GT(size, 0u);
    std::vector<uint8_t> block(size);
    ASSERT_TRUE(GetFileVersionInfoA(ORVEX_PLUGIN_PATH, 0, size, block.data()));

    // VerQueryValueA hands back pointers into block, so block must outlive them and none of them
    // is freed.
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\", reinterpret_cast<void**>(&fixed), &length));
    const VersionBlock& v = kVersionBlock;
    EXPECT_EQ(fixed->dwFileVersionMS, static_cast<DWORD>(v.fileVersion[0]) << 16 | v.fileVersion[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, static_cast<DWORD>(v.fileVersion[2]) << 16 | v.fileVersion[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, static_cast<DWORD>(v.productVersion[0]) << 16 | v.productVersion[1]);
    EXPECT_EQ(fixed->dwProductVersionLS, static_cast<DWORD>(v.productVersion[2]) << 16 | v.productVersion[3]);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));

    WORD* translation = nullptr;
    ASSERT_TRUE(VerQueryValueA(block.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translation), &length));
    // The length is in bytes here, and one language and code page pair takes four.
    ASSERT_GE(length, 4u);
    EXPECT_EQ(translation[0], v.language);
    EXPECT_EQ(translation[1], v.codePage);

    const std::pair<const char*, const char*> strings[] = {
        {"FileDescription", v.fileDescription}, {"FileVersion", v.fileVersionText},
        {"ProductVersion", v.productVersionText}, {"CompanyName", v.companyName},
        {"ProductName", v.productName},         {"InternalName", v.internalName},
        {"OriginalFilename", v.originalFilename}, {"LegalCopyright", v.legalCopyright},
    };
    for (const auto& [name, want] : strings) {
        const std::string query = std::string("\\StringFileInfo\\") + ORVEX_STRING_TABLE + "\\" + name;
        char* got = nullptr;
        ASSERT_TRUE(VerQueryValueA(block.data(), query.c_str(), reinterpret_cast<void**>(&got), &length)) << name;
        EXPECT_STREQ(got, want) << name;
    }
}

}  // namespace
}  // namespace orvex
#endif  // _WIN32
