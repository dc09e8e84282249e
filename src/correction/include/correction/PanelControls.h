#pragma once

#include <QLabel>
#include <QPushButton>
#include <QTextEdit>

#include <functional>

namespace qm {

// A push button in the panel's two looks: primary (gold fill, darker gold border, dark brown
// semibold title) and secondary (borderless, secondary text colour). Never takes the focus.
class NativeActionButton final : public QPushButton {
    Q_OBJECT
public:
    NativeActionButton(const QString& title, bool isPrimary, int minimumHeight, int fontSize,
                       std::function<void()> action, QWidget* parent = nullptr);

    bool isPrimary() const { return m_isPrimary; }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool m_isPrimary;
    int m_minimumHeight;
    std::function<void()> m_action;
};

// Read-only, selectable, scrolling styled text: wraps at its width, scrolls vertically, no frame or
// background of its own, 8 pixels of inset.
class AttributedTextScrollView final : public QTextEdit {
    Q_OBJECT
public:
    explicit AttributedTextScrollView(QWidget* parent = nullptr);
    // Line spacing added between lines, in pixels.
    void setLineSpacing(int pixels);

private:
    void applyLineSpacing();
    int m_lineSpacing = 0;
};

// One key of the shortcut hint.
class KeycapView final : public QLabel {
    Q_OBJECT
public:
    explicit KeycapView(const QString& text, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace qm
