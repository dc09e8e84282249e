/*
 * Picks a light-hearted message for the no-improvement panel state from a fixed list, using a
 * seeded random generator. key identifies the shown original and corrected pair. refresh draws a
 * new message only when that key changes, so repeated refreshes of the same result keep the same
 * message.
 */
#include "correction/NoImprovementMessage.h"

namespace qm {

const QStringList& NoImprovementMessage::messages()
{
    static const QStringList list{
        QStringLiteral("Nothing to fix! Annoyingly well written..."),
        QStringLiteral("Clean copy. Honestly, well played!"),
        QStringLiteral("No edits from me. You nailed it :)"),
        QStringLiteral("This one already knows what it wants to say..,"),
        QStringLiteral("Looks good as-is! (I’ll try not to take it personally)"),
    };
    return list;
}

QString NoImprovementMessage::key(const CorrectionPanelState& state)
{
    if (!state.showsNoImprovementMessage()) return QString();
    // The 0x1F character sits between the two texts, so the same characters split differently
    // between original and corrected give different keys.
    return state.originalText + QChar(0x1F) + state.correctedText;
}

NoImprovementMessage::NoImprovementMessage(quint32 seed) : m_random(seed)
{
    m_message = messages().at(int(m_random.bounded(quint32(messages().size()))));
}

void NoImprovementMessage::refresh(const QString& key)
{
    // An empty key forgets the last pair, so the same pair shown again later draws a fresh
    // message.
    if (key.isEmpty()) {
        m_key.clear();
        return;
    }
    if (key == m_key) return;
    m_message = messages().at(int(m_random.bounded(quint32(messages().size()))));
    m_key = key;
}

} // namespace qm
