#include "platform/fltk/fltk_dialogs.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Return_Button.H>
#include <FL/fl_draw.H>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "platform/dialog_driver.h"
#include "platform/dialog_layout.h"

namespace orvex::platform {

namespace {

// The X class of every helper window, so that a window manager or a test can
// tell them from the host's.
constexpr char kWindowClass[] = "orvex-dialogs";
constexpr char kMessageCaption[] = "Orvex GPU";
constexpr Fl_Font kFont = FL_HELVETICA;

// Text drawn as given: FLTK's label drawing would read '@' as a symbol.
void drawPlainText(const Fl_Widget& w, int x, int y, int width, int height, Fl_Align align) {
    fl_font(w.labelfont(), w.labelsize());
    fl_color(w.active_r() ? w.labelcolor() : fl_inactive(w.labelcolor()));
    fl_draw(w.label(), x, y, width, height, align, nullptr, 0);
}

// A group box: an etched frame whose top line runs through the middle of the
// caption, the caption on the dialog's background near the left end.
class GroupFrame final : public Fl_Widget {
public:
    GroupFrame(int x, int y, int w, int h, const char* text) : Fl_Widget(x, y, w, h, text) {}

protected:
    void draw() override {
        fl_font(labelfont(), labelsize());
        const int textHeight = fl_height();
        const int top = y() + textHeight / 2;
        draw_box(FL_ENGRAVED_FRAME, x(), top, w(), h() - (top - y()), color());
        int textWidth = 0, measuredHeight = 0;
        fl_measure(label(), textWidth, measuredHeight, 0);
        const int textX = x() + 8;
        fl_color(color());
        fl_rectf(textX - 2, y(), std::min(textWidth + 4, w() - 10), textHeight);
        drawPlainText(*this, textX, y(), w() - 10, textHeight, FL_ALIGN_LEFT | FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    }
};

// Static text, each line centred, from the top; with the sunken edge the
// templates ask for.
class CentredText final : public Fl_Widget {
public:
    CentredText(int x, int y, int w, int h, const char* text, bool sunken) : Fl_Widget(x, y, w, h, text) {
        box(sunken ? FL_THIN_DOWN_BOX : FL_NO_BOX);
    }

protected:
    void draw() override {
        draw_box();
        const int inset = Fl::box_dx(box());
        drawPlainText(*this, x() + inset, y() + inset, w() - 2 * inset, h() - 2 * inset,
                      FL_ALIGN_TOP | FL_ALIGN_INSIDE | FL_ALIGN_CLIP);
    }
};

struct Shown {
    const DialogControl* control;  // null for the message box's text
    Fl_Widget* widget;
};

struct Run {
    Fl_Double_Window* window = nullptr;
    int32_t pressed = kIdCancel;
    std::vector<Shown> shown;
};

// A button's user data is the run; its id is that of its control.
void pressButton(Fl_Widget* button, void* data) {
    auto* run = static_cast<Run*>(data);
    for (const Shown& s : run->shown)
        if (s.widget == button && s.control != nullptr) run->pressed = s.control->id;
    run->window->hide();
}

// The close box and the Escape key.
void closeWindow(Fl_Widget*, void* data) {
    auto* run = static_cast<Run*>(data);
    run->pressed = kIdCancel;
    run->window->hide();
}

std::string escaped(const char* text) {
    std::string out;
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        if (*c == '\n')
            out += "\\n";
        else if (*c == '\\')
            out += "\\\\";
        else if (*c == '\t')
            out += "\\t";
        else
            out += *c;
    }
    return out;
}

// ORVEX_DIALOG_DESCRIBE names a file that receives, once the window is on the
// screen, what it shows as read back from the toolkit's widgets: a line
// "window <caption> <width> <height>", then per control
// "<id> <kind> <x> <y> <width> <height> <active> <check state> <text>",
// tab-separated, the text with \n, \t and \\ escaped. For tests and for anyone
// checking a layout.
void describe(const Run& run) {
    const char* file = std::getenv("ORVEX_DIALOG_DESCRIBE");
    if (file == nullptr || *file == '\0') return;
    const std::string temporary = std::string(file) + ".part";
    std::FILE* out = std::fopen(temporary.c_str(), "w");
    if (out == nullptr) return;
    std::fprintf(out, "window\t%s\t%d\t%d\n", escaped(run.window->label()).c_str(), run.window->w(), run.window->h());
    for (const Shown& s : run.shown) {
        const Fl_Widget& w = *s.widget;
        int state = 0;
        if (const auto* check = dynamic_cast<const Fl_Check_Button*>(&w)) state = check->value() ? kChecked : kUnchecked;
        std::fprintf(out, "%d\t%s\t%d\t%d\t%d\t%d\t%d\t%d\t%s\n", s.control != nullptr ? s.control->id : kNoControlId,
                     s.control != nullptr ? controlKindName(s.control->kind) : "message", w.x(), w.y(), w.w(), w.h(),
                     w.active() ? 1 : 0, state, escaped(w.label()).c_str());
    }
    std::fclose(out);
    std::rename(temporary.c_str(), file);
}

Fl_Double_Window* newWindow(Run& run, int width, int height, const char* caption) {
    auto* window = new Fl_Double_Window(width, height, caption);
    window->xclass(kWindowClass);
    window->size_range(width, height, width, height);  // a fixed frame
    window->set_modal();
    window->callback(closeWindow, &run);
    run.window = window;
    return window;
}

void runWindow(Run& run) {
    Fl_Double_Window* window = run.window;
    window->end();
    window->position(std::max(0, (Fl::w() - window->w()) / 2), std::max(0, (Fl::h() - window->h()) / 2));
    window->show();
    Fl::flush();
    describe(run);
    while (window->shown()) Fl::wait();
}

void styleText(Fl_Widget* w) {
    w->labelfont(kFont);
    w->labelsize(kDialogFontPixels);
}

Fl_Widget* buildControl(const DialogControl& c, Run& run) {
    const PixelRect r = controlRect(c);
    Fl_Widget* w = nullptr;
    switch (c.kind) {
        case ControlKind::kDefaultPushButton:
        case ControlKind::kPushButton: {
            // The default button answers the Return key too.
            Fl_Button* button = c.kind == ControlKind::kDefaultPushButton ? new Fl_Return_Button(r.x, r.y, r.width, r.height, c.text)
                                                                          : new Fl_Button(r.x, r.y, r.width, r.height, c.text);
            button->callback(pressButton, &run);
            w = button;
            break;
        }
        case ControlKind::kGroupBox:
            w = new GroupFrame(r.x, r.y, r.width, r.height, c.text);
            break;
        case ControlKind::kAutoCheckBox:
            w = new Fl_Check_Button(r.x, r.y, r.width, r.height, c.text);
            break;
        case ControlKind::kCenteredText:
            w = new CentredText(r.x, r.y, r.width, r.height, c.text, c.sunkenEdge);
            break;
    }
    styleText(w);
    if (c.disabled) w->deactivate();
    return w;
}

}  // namespace

void showTemplateDialog(const DialogTemplate& dialog, DialogAnswer& answer) {
    Run run;
    const PixelRect client = clientRect(dialog);
    std::unique_ptr<Fl_Double_Window> window(newWindow(run, client.width, client.height, dialog.caption));
    for (const DialogControl& c : dialog.controls) {
        Fl_Widget* w = buildControl(c, run);
        if (auto* check = dynamic_cast<Fl_Check_Button*>(w)) {
            for (size_t i = 0; i < answer.checkCount; ++i)
                if (answer.checks[i].id == c.id) check->value(answer.checks[i].state == kChecked ? 1 : 0);
        }
        run.shown.push_back({&c, w});
    }
    runWindow(run);

    answer.pressed = run.pressed;
    answer.checkCount = 0;
    for (const Shown& s : run.shown) {
        const auto* check = dynamic_cast<const Fl_Check_Button*>(s.widget);
        if (check == nullptr || answer.checkCount == kMaxDialogChecks) continue;
        answer.checks[answer.checkCount++] = {s.control->id, check->value() ? kChecked : kUnchecked};
    }
}

void showMessageWindow(const char* text) {
    // Laid out as a message box without an icon: the text at the top left,
    // the OK button (a template-sized push button) centred below it.
    fl_font(kFont, kDialogFontPixels);
    int textWidth = 0, textHeight = 0;
    fl_measure(text, textWidth, textHeight, 0);
    constexpr int kMargin = 16;
    const int buttonWidth = dialogUnitsToPixelsX(50), buttonHeight = dialogUnitsToPixelsY(14);
    const int width = std::max(textWidth, buttonWidth) + 2 * kMargin;
    const int height = kMargin + textHeight + kMargin + buttonHeight + kMargin / 2;

    Run run;
    run.pressed = kIdOk;
    std::unique_ptr<Fl_Double_Window> window(newWindow(run, width, height, kMessageCaption));
    auto* message = new CentredText(kMargin, kMargin, textWidth, textHeight, text, false);
    styleText(message);
    run.shown.push_back({nullptr, message});
    auto* ok = new Fl_Return_Button((width - buttonWidth) / 2, height - kMargin / 2 - buttonHeight, buttonWidth,
                                    buttonHeight, "OK");
    styleText(ok);
    ok->callback(pressButton, &run);
    static constexpr DialogControl kOkControl{kIdOk, ControlKind::kDefaultPushButton, "OK", 0, 0, 50, 14, false, false};
    run.shown.push_back({&kOkControl, ok});
    runWindow(run);
}

}  // namespace orvex::platform
