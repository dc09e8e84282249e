/*
 * Gives scroll areas an accessible interface whose child list is rebuilt on every query from the
 * viewport, the containers of shown scroll bars and a shown corner widget. create is the per-class
 * factory Qt consults, and install registers it. childCount, child and indexOfChild all go through
 * children(), so an index counted before a scroll bar hid is checked against the current list and
 * gets no child.
 */
#include "app/AccessibleScrollArea.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace qm {

AccessibleScrollArea::AccessibleScrollArea(QAbstractScrollArea* area) : QAccessibleWidget(area, QAccessible::Client) {}

QAccessibleInterface* AccessibleScrollArea::create(const QString& className, QObject* object)
{
    // Subclasses Qt describes better (text edits, item views) are answered at their own class name
    // before the lookup climbs to these two.
    if (className != QLatin1StringView("QScrollArea") && className != QLatin1StringView("QAbstractScrollArea"))
        return nullptr;
    auto* area = qobject_cast<QAbstractScrollArea*>(object);
    return area ? new AccessibleScrollArea(area) : nullptr;
}

void AccessibleScrollArea::install() { QAccessible::installFactory(&AccessibleScrollArea::create); }

QAbstractScrollArea* AccessibleScrollArea::area() const { return static_cast<QAbstractScrollArea*>(widget()); }

QList<QWidget*> AccessibleScrollArea::children() const
{
    QList<QWidget*> list;
    QAbstractScrollArea* scrollArea = area();
    if (!scrollArea) return list;
    // The viewport goes first, so when it exists it is always index 0.
    if (QWidget* viewport = scrollArea->viewport()) list.append(viewport);
    // The bar's parent container is listed, not the bar itself, and a hidden bar adds nothing, so
    // the count can shrink between two queries.
    for (QScrollBar* bar : {scrollArea->horizontalScrollBar(), scrollArea->verticalScrollBar()})
        if (bar && bar->isVisible() && bar->parentWidget()) list.append(bar->parentWidget());
    if (QWidget* corner = scrollArea->cornerWidget(); corner && corner->isVisible()) list.append(corner);
    return list;
}

bool AccessibleScrollArea::isValid() const { return QAccessibleWidget::isValid() && area()->viewport(); }

int AccessibleScrollArea::childCount() const { return int(children().size()); }

QAccessibleInterface* AccessibleScrollArea::child(int index) const
{
    const QList<QWidget*> list = children();
    // A stale index, say 3 after a bar hid and left three children, gets null here.
    if (index < 0 || index >= list.size()) return nullptr;
    return QAccessible::queryAccessibleInterface(list.at(index));
}

int AccessibleScrollArea::indexOfChild(const QAccessibleInterface* child) const
{
    if (!child || !child->object()) return -1;
    // A child that is not a widget or not listed gives -1, since the list never holds null.
    return int(children().indexOf(qobject_cast<QWidget*>(child->object())));
}

} // namespace qm
