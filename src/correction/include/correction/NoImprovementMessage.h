#pragma once

#include "correction/CorrectionPanelState.h"

#include <QRandomGenerator>
#include <QString>
#include <QStringList>

namespace qm {

// The line shown when a result equals its original. A new such result draws a fresh line; drawing
// the same result again keeps it.
class NoImprovementMessage {
public:
    static const QStringList& messages();
    // The original, U+001F and the corrected text when the state shows no improvement; else "".
    static QString key(const CorrectionPanelState& state);

    explicit NoImprovementMessage(quint32 seed = QRandomGenerator::system()->generate());

    const QString& message() const { return m_message; }
    // Draws a new line when `key` names other texts than the current line was drawn for.
    void refresh(const QString& key);

private:
    QRandomGenerator m_random;
    QString m_message;
    QString m_key;
};

} // namespace qm
