#pragma once

#include "platform/DefaultsStore.h"
#include "settings/AppRuntimeConfiguration.h"

#include <QSet>
#include <QString>

namespace qm {

// Tidies the user defaults once per launch, before anything is read.
struct SettingsMigration {
    SettingsMigration() = delete;

    // The production and development backend URLs, scheme and host only.
    static const QSet<QString> firstPartyBackendDefaults;

    static void migrate(DefaultsStore& userDefaults, const AppRuntimeConfiguration& runtimeConfiguration);
};

} // namespace qm
