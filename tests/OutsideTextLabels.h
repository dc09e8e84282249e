#pragma once

// Text from outside the program (a selection, a server's message or error page, a program's name,
// an e-mail address) must show as typed: a label that takes "<b>" or "<img src=...>" for markup
// loses the text and may even load a local file.
#include <QLabel>
#include <QTextDocument>
#include <QWidget>

namespace qm::test {

// Markup that a label guessing the format would render instead of showing.
inline const QString outsideMarkup = QStringLiteral("<b>Bold</b> and <img src=\"/etc/hostname\"> here");

struct LabelsShowing {
    int count = 0;    // visible labels whose text holds the outside text
    int asMarkup = 0; // of those, the ones that would read it as rich text
};

inline LabelsShowing labelsShowing(const QWidget& root, const QString& outside)
{
    LabelsShowing found;
    for (const QLabel* label : root.findChildren<QLabel*>()) {
        if (!label->isVisibleTo(&root) || !label->text().contains(outside)) continue;
        ++found.count;
        const Qt::TextFormat format = label->textFormat();
        if (format == Qt::RichText || format == Qt::MarkdownText ||
            (format == Qt::AutoText && Qt::mightBeRichText(label->text())))
            ++found.asMarkup;
    }
    return found;
}

} // namespace qm::test
