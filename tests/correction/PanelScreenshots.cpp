// Renders the floating panel in every state it shows, in a light and a dark palette, to PNG files,
// so a person can look at them. Usage: qm_panel_screenshots DIR (run with the offscreen platform).
#include "PanelScene.h"

#include "correction/CorrectionPanelLayout.h"
#include "settings/CaptureHotkey.h"

#include <QApplication>
#include <QDir>
#include <QPainter>
#include <QStyle>
#include <QStyleFactory>

#include <cstdio>

namespace qm::test {
namespace {

using namespace Qt::Literals::StringLiterals;

// Starts from the Fusion standard palette and overrides three roles.
QPalette lightPalette()
{
    QPalette p = QStyleFactory::create(u"Fusion"_s)->standardPalette();
    p.setColor(QPalette::Window, QColor(0xF3, 0xF3, 0xF1));
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Highlight, QColor(0x25, 0x63, 0xEB));
    return p;
}

QPalette darkPalette()
{
    // Built from a default palette; roles not set here keep the defaults.
    QPalette p;
    p.setColor(QPalette::Window, QColor(0x2B, 0x2B, 0x2E));
    p.setColor(QPalette::WindowText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Base, QColor(0x1E, 0x1E, 0x21));
    p.setColor(QPalette::AlternateBase, QColor(0x33, 0x33, 0x36));
    p.setColor(QPalette::Text, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Button, QColor(0x3A, 0x3A, 0x3D));
    p.setColor(QPalette::ButtonText, QColor(0xEE, 0xEE, 0xEE));
    p.setColor(QPalette::Highlight, QColor(0x3B, 0x82, 0xF6));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::PlaceholderText, QColor(0x99, 0x99, 0x99));
    return p;
}

// Ends with a space, so repeated copies join into one text with single spaces, as wordAnnotations
// needs.
const QString longParagraph =
    u"Quillmate reads the selection, sends it to the backend and shows the answer in a small floating panel beside "
    "your work. When you ask to see changes, the original and the result are shown side by side with the changed "
    "passages marked, so you can check every edit before it goes back into your document. "_s;

bool save(PanelScene& s, const QString& dir, const QString& name, const QPalette& palette)
{
    // Each flush is a one-millisecond event-loop turn. Two turns give a resize queued during the
    // first one a chance to run before the grab.
    s.flush();
    s.flush();
    CorrectionPanel& panel = *s.panels.panel();
    const QPixmap card = panel.grab();
    // A backdrop like a desktop, so the card's corners and shadow show.
    QImage image(card.size() + QSize(40, 40), QImage::Format_ARGB32);
    // The backdrop's colour follows the Window role's lightness. The dark palette falls below 0.5
    // and gets the dark backdrop. A 360×200 card yields a 400×240 image with the card drawn at
    // (20, 20).
    image.fill(palette.color(QPalette::Window).lightnessF() < 0.5 ? QColor(0x10, 0x14, 0x1C) : QColor(0xC9, 0xD2, 0xDE));
    QPainter painter(&image);
    painter.drawPixmap(20, 20, card);
    painter.end();
    const QString path = dir + u'/' + name + u".png"_s;
    if (!image.save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    // Prints the panel's size, not the larger image's.
    std::printf("%s  %dx%d\n", qPrintable(path), panel.width(), panel.height());
    return true;
}

bool renderAll(const QString& dir, const QString& theme, const QPalette& palette)
{
    // Set before any scene exists, so every panel built below picks up this palette.
    QApplication::setPalette(palette);
    bool ok = true;
    auto shot = [&](const QString& state, const std::function<void(PanelScene&)>& setUp) {
        // A fresh scene per shot keeps settings, server script and panel state from leaking
        // between images. The panel is shown before setUp, so each state is reached on a visible
        // panel.
        PanelScene s;
        s.panels.show(false);
        setUp(s);
        // save runs before ok is read, so every shot is still written after an earlier failure.
        ok = save(s, dir, theme + u'-' + state, palette) && ok;
    };

    shot(u"01-empty"_s, [](PanelScene& s) { s.empty(); });
    shot(u"02-capturing"_s, [](PanelScene& s) { s.capturing(); });
    // The "slow" prefix holds the answer until the scene is destroyed, which happens after the
    // image is saved.
    shot(u"03-waiting"_s, [](PanelScene& s) { s.waiting(u"slow: Ths is a tset of the wrold, waiting for its answer."_s); });
    shot(u"04-result"_s, [](PanelScene& s) { s.correct(u"Ths is a tset of the panel."_s); });
    shot(u"05-comparison"_s, [](PanelScene& s) {
        s.settings.setShowChanges(true);
        s.answerWith([](const QString& text) {
            // proofread swaps one word for one word, so both texts keep the same word count that
            // wordAnnotations requires.
            return ScriptedAnswer{200, rewriteAnswer(proofread(text), wordAnnotations(text, proofread(text)))};
        });
        s.correct(u"Ths is a tset: I recieve teh wrold's letters."_s);
    });
    // Contains none of the misspellings, so the answer equals the input.
    shot(u"06-no-improvement"_s, [](PanelScene& s) { s.correct(u"This sentence needs nothing at all."_s); });
    shot(u"07-error-accessibility"_s, [](PanelScene& s) {
        s.desktop.accessibilityTrusted = false;
        // Accessibility is withdrawn before triggering, so the correction fails at that step.
        s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), s.select(u"x"_s)});
    });
    shot(u"08-error-sign-in"_s, [](PanelScene& s) {
        // Clears the session the constructor stored.
        s.settings.setAccountSession(std::nullopt);
        s.correct(u"Ths is a tset."_s);
    });
    shot(u"09-error-subscribe"_s, [](PanelScene& s) {
        s.settings.setSubscriptionStatusRaw(u"expired"_s);
        // The raw status is set first, so the 403 is shown alongside an expired subscription. The
        // next shot shows it alongside a past-due one.
        s.failWith(403, R"({"error":"An active subscription is required for rewrites.","code":"other"})");
    });
    shot(u"10-error-manage-billing"_s, [](PanelScene& s) {
        s.settings.setSubscriptionStatusRaw(u"past_due"_s);
        s.failWith(403, R"({"error":"Your last payment failed. Update your billing details.","code":"other"})");
    });
    shot(u"11-error-capture-failure"_s, [](PanelScene& s) {
        // No capture target is given, and the field was never filled or selected.
        s.dispatch.triggerCorrection(TriggerCorrectionContext{s.editorApp(), std::nullopt});
    });
    shot(u"12-error-server"_s, [](PanelScene& s) { s.failWith(429, "{}"); });
    shot(u"13-apply-failed"_s, [](PanelScene& s) {
        s.correct(u"Ths is a tset."_s);
        // Quits the editor after the result arrives, so the apply has no target; settle waits
        // until applying ends.
        s.desktop.quit(s.editor);
        s.viewModel.applyCorrection();
        s.settle([&] { return !s.viewModel.isApplying(); });
    });
    shot(u"14-long-result"_s, [](PanelScene& s) { s.correct(u"Ths is "_s + longParagraph.repeated(3)); });
    shot(u"15-long-comparison"_s, [](PanelScene& s) {
        s.settings.setShowChanges(true);
        s.answerWith([](const QString& text) {
            return ScriptedAnswer{200, rewriteAnswer(proofread(text), wordAnnotations(text, proofread(text)))};
        });
        s.correct(u"Ths is a tset. "_s + longParagraph.repeated(3));
    });
    shot(u"16-long-error-limit"_s, [](PanelScene& s) {
        s.settings.setShowChanges(true);
        s.answerWith([](const QString& text) {
            return ScriptedAnswer{200, rewriteAnswer(proofread(text), wordAnnotations(text, proofread(text)))};
        });
        s.correct(u"Ths is a tset. "_s + longParagraph.repeated(3));
        s.desktop.quit(s.editor);
        s.viewModel.applyCorrection();
        s.settle([&] { return !s.viewModel.isApplying(); });
        // Stacks a long comparison, a failed apply and then a 500 with a long JSON error onto one
        // panel.
        s.failWith(500, QJsonDocument(QJsonObject{{"error", u"The server could not finish: "_s + longParagraph.repeated(2)}})
                            .toJson(QJsonDocument::Compact)
                            .toStdString(),
                   u"Ths is a tset. "_s + longParagraph);
    });
    shot(u"17-no-shortcut"_s, [](PanelScene& s) {
        CaptureHotkey::store(s.desktop.platform().defaults, std::nullopt);
        // Stores no shortcut, then refreshes so the view rereads it.
        s.panels.view()->refresh();
    });
    shot(u"18-error-markup"_s, [](PanelScene& s) {
        // The body is HTML rather than JSON, which shows how a markup error page appears in the
        // panel.
        s.failWith(502, "<html><body><h1>502 Bad Gateway</h1><b>nginx</b> <img src=\"/etc/hostname\"></body></html>");
    });
    return ok;
}

} // namespace
} // namespace qm::test

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setStyle(u"Fusion"_qs);
    // With no argument, images go to build/screenshots relative to the working directory.
    const QString dir = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("build/screenshots");
    if (!QDir().mkpath(dir)) {
        std::fprintf(stderr, "cannot make %s\n", qPrintable(dir));
        return 1;
    }
    bool ok = qm::test::renderAll(dir, QStringLiteral("light"), qm::test::lightPalette());
    // The dark theme is rendered even when the light one failed; either failure makes the exit
    // code 1.
    ok = qm::test::renderAll(dir, QStringLiteral("dark"), qm::test::darkPalette()) && ok;
    return ok ? 0 : 1;
}
