// The dialog templates and the version block, field by field.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "resources/dialogs.h"
#include "resources/version.h"

namespace orvex {
namespace {

// One row of an expected template, in the order the braces in the tests fill it. The text is a
// std::string, so it compares by content.
struct ExpectedControl {
    int32_t id;
    ControlKind kind;
    std::string text;
    int x, y, width, height;
    bool disabled;
    bool sunkenEdge;
};

// Checks the frame first and then each control against its row. Controls are matched by position,
// so their order in the template is part of what the tests fix.
void expectTemplate(const DialogTemplate& t, int32_t id, const char* caption, int width, int height,
                    const std::vector<ExpectedControl>& controls) {
    EXPECT_EQ(t.id, id);
    EXPECT_STREQ(t.caption, caption);
    EXPECT_EQ(t.width, width);
    EXPECT_EQ(t.height, height);
    EXPECT_STREQ(t.fontName, "MS Sans Serif");
    EXPECT_EQ(t.fontPoints, 8);
    EXPECT_TRUE(t.modalFrame);
    EXPECT_TRUE(t.systemMenu);
    // Stops this helper on a count mismatch, since the loop indexes both lists with one counter.
    ASSERT_EQ(t.controls.size(), controls.size());
    for (size_t i = 0; i < controls.size(); ++i) {
        const DialogControl& got = t.controls[i];
        const ExpectedControl& want = controls[i];
        // Names the control in a failure; the cut at 24 characters keeps the long about text out
        // of the message.
        SCOPED_TRACE(want.text.substr(0, 24));
        EXPECT_EQ(got.id, want.id);
        EXPECT_EQ(got.kind, want.kind);
        EXPECT_EQ(std::string(got.text), want.text);
        EXPECT_EQ(got.x, want.x);
        EXPECT_EQ(got.y, want.y);
        EXPECT_EQ(got.width, want.width);
        EXPECT_EQ(got.height, want.height);
        EXPECT_EQ(got.disabled, want.disabled);
        EXPECT_EQ(got.sunkenEdge, want.sunkenEdge);
    }
}

TEST(DialogTemplates, ConfigurationDialog) {
    // In each row the first flag marks a control disabled and the second gives it a sunken edge:
    // all three check boxes are disabled here, the buttons are not.
    expectTemplate(kConfigDialog, 129, "Dialog", 317, 186,
                   {
                       {1, ControlKind::kDefaultPushButton, "OK", 205, 165, 50, 14, false, false},
                       {2, ControlKind::kPushButton, "Cancel", 260, 165, 50, 14, false, false},
                       {-1, ControlKind::kGroupBox, "Software Renderer", 5, 0, 305, 160, false, false},
                       {1000, ControlKind::kAutoCheckBox, "Horizontal Scan Lines", 15, 18, 105, 15, true, false},
                       {1001, ControlKind::kAutoCheckBox, "Vertical Scan Lines", 15, 33, 111, 16, true, false},
                       {1004, ControlKind::kAutoCheckBox, "Create Snapshot at close", 15, 117, 114, 12, true, false},
                   });
}

TEST(DialogTemplates, AboutDialog) {
    // The text control is compared with kAboutText itself, so this proves only that the template
    // uses it; how the text begins is checked below.
    expectTemplate(kAboutDialog, 133, "About", 271, 119,
                   {
                       {1, ControlKind::kDefaultPushButton, "OK", 110, 99, 50, 14, false, false},
                       {-1, ControlKind::kCenteredText, kAboutText, 23, 18, 225, 57, false, true},
                       {-1, ControlKind::kGroupBox, "GPU Software Renderer", 3, 6, 264, 84, false, false},
                   });
    // An empty first line, the title, then at least one credit line.
    const std::string text = kAboutText;
    const std::string head = "\nGPU Software Renderer (using DirectX Surface)\n";
    // Only the beginning is fixed, so credit lines can change without touching this test.
    ASSERT_EQ(text.compare(0, head.size(), head), 0);
    EXPECT_GT(text.size(), head.size());
}

TEST(VersionBlock, Fields) {
    const VersionBlock& v = kVersionBlock;
    for (const uint16_t* version : {v.fileVersion, v.productVersion}) {
        EXPECT_EQ(version[0], 1);
        EXPECT_EQ(version[1], 0);
        EXPECT_EQ(version[2], 0);
        EXPECT_EQ(version[3], 1);
    }
    EXPECT_STREQ(v.fileVersionText, "1, 0, 0, 1");
    EXPECT_STREQ(v.productVersionText, "1, 0, 0, 1");
    EXPECT_STREQ(v.fileDescription, "GPU.DLL (CPU only driver + LFB obtained from DirectX)");
    EXPECT_EQ(v.language, 0x0409);
    EXPECT_EQ(v.codePage, 1200);
    EXPECT_STREQ(ORVEX_STRING_TABLE, "040904b0");  // 0x0409, 1200 = 0x04B0
    EXPECT_STREQ(v.companyName, "Tolvane");
    EXPECT_STREQ(v.productName, "Orvex GPU Software Renderer");
    for (const char* s : {v.internalName, v.originalFilename, v.legalCopyright}) {
        // Must come before strlen, which cannot take a null pointer. These three texts are only
        // required to exist, not to have a fixed wording.
        ASSERT_NE(s, nullptr);
        EXPECT_GT(std::strlen(s), 0u);
    }
}

}  // namespace
}  // namespace orvex
