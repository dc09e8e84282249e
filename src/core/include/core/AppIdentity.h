#pragma once

namespace qm {

// Who we are and where our deployment lives. The one place the deployment constants are spelled.
struct AppIdentity {
    AppIdentity() = delete;

    // The product's name as windows, the tray and the updater show it.
    static constexpr const char* productName = "Quillmate";
    // Our own reverse-DNS identifier: the keychain service, the desktop file id, the application id,
    // the single-instance bus name.
    static constexpr const char* bundleIdentifier = "org.quillmate.Quillmate";
    // The running program's object on the session bus (under the bundle identifier's name and
    // interface), and its call that runs the shortcut's trigger.
    static constexpr const char* busObjectPath = "/org/quillmate/Quillmate";
    static constexpr const char* busTriggerMethod = "Trigger";
    static constexpr const char* productionBackendURL = "https://api.quillmate.example";
    static constexpr const char* developmentBackendURL = "https://api-dev.quillmate.example";
    static constexpr const char* webSiteDomain = "quillmate.example";
    static constexpr const char* webSiteURL = "https://quillmate.example";
    // What a development build talks to: the reference backend on this computer.
    static constexpr const char* localBackendURL = "http://127.0.0.1:8787";
};

} // namespace qm
