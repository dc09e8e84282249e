#include "settings/SettingsOnboardingPolicy.h"

namespace qm {

const QStringList& SettingsOnboardingPolicy::translationPickerOptions()
{
    // Kept in alphabetical order here; never sorted at run time.
    static const QStringList options = [] {
        const QStringList first{QStringLiteral("Preserve original language")};
        const QStringList languages{
            QStringLiteral("Arabic"),     QStringLiteral("Armenian"),        QStringLiteral("Azerbaijani"),
            QStringLiteral("Belarusian"), QStringLiteral("Bengali"),         QStringLiteral("English"),
            QStringLiteral("Estonian"),   QStringLiteral("French"),          QStringLiteral("Georgian"),
            QStringLiteral("German"),     QStringLiteral("Hindi"),           QStringLiteral("Indonesian"),
            QStringLiteral("Japanese"),   QStringLiteral("Kazakh"),          QStringLiteral("Korean"),
            QStringLiteral("Latvian"),    QStringLiteral("Lithuanian"),      QStringLiteral("Mandarin Chinese"),
            QStringLiteral("Marathi"),    QStringLiteral("Nigerian Pidgin"), QStringLiteral("Portuguese"),
            QStringLiteral("Russian"),    QStringLiteral("Spanish"),         QStringLiteral("Tamil"),
            QStringLiteral("Telugu"),     QStringLiteral("Turkish"),         QStringLiteral("Ukrainian"),
            QStringLiteral("Urdu"),       QStringLiteral("Uzbek"),           QStringLiteral("Vietnamese"),
        };
        const QStringList last{QStringLiteral("Other")};
        return first + languages + last;
    }();
    return options;
}

} // namespace qm
