/*
 * Builds a marker string from the given prefix plus a new random UUID, written in upper case
 * without braces.
 */
#include "capture/ClipboardMarker.h"

#include <QUuid>

namespace qm {

QString ClipboardMarker::make(const QString& prefix)
{
    // The UUID part is always 36 characters, so a prefix "M-" gives a 38-character marker.
    return prefix + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

} // namespace qm
