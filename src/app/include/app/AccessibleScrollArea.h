#pragma once

#include <QAccessibleWidget>
#include <QList>

class QAbstractScrollArea;

namespace qm {

// What screen readers (and the accessibility bus's other clients) see of a scroll area: its
// viewport, the containers of its shown scroll bars and its shown corner widget, as Qt lists them.
// Qt 6.4's own interface takes any index on trust: a reader that counted the children a moment
// before a scroll bar hid (the settings window's content changes on linking; a tab or the window
// hides) asks for one past the end, Qt reads beyond its list and the program dies in the
// accessibility cache. This one answers such an index with no child.
class AccessibleScrollArea final : public QAccessibleWidget {
public:
    explicit AccessibleScrollArea(QAbstractScrollArea* area);

    // Ours for the classes Qt would give its scroll-area interface; nothing for any other.
    static QAccessibleInterface* create(const QString& className, QObject* object);
    // Once the QApplication exists: factories installed later are asked first, so ours wins over Qt's.
    static void install();

    bool isValid() const override;
    int childCount() const override;
    QAccessibleInterface* child(int index) const override;
    int indexOfChild(const QAccessibleInterface* child) const override;

private:
    QAbstractScrollArea* area() const;
    QList<QWidget*> children() const;
};

} // namespace qm
