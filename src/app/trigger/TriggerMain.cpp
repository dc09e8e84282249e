// quillmate-trigger: what a desktop's own shortcut runs where no program may grab keys. It asks the
// running Quillmate for the shortcut's trigger and does nothing else, linking only libdbus, so it is
// running within milliseconds where `quillmate --trigger` first loads the whole windowed program.
#include "core/AppIdentity.h"

#include <dbus/dbus.h>

#include <cstdio>
#include <cstring>

namespace {

using qm::AppIdentity;

int notRunning(const char* why)
{
    std::fprintf(stderr, "quillmate-trigger: Quillmate is not running (%s). Start it with `quillmate` first.\n", why);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1) {
        const bool help = !std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h");
        std::fprintf(help ? stdout : stderr,
                     "Usage: quillmate-trigger\n\n"
                     "Corrects the current selection now, exactly as Quillmate's shortcut does.\n"
                     "Bind your desktop's own keyboard shortcut to it where Quillmate cannot grab\n"
                     "a global key (Wayland). Quillmate must be running.\n");
        return help ? 0 : 2;
    }
    DBusError error;
    dbus_error_init(&error);
    // A private connection: closed here, so nothing of libdbus's shared one outlives the call.
    DBusConnection* bus = dbus_bus_get_private(DBUS_BUS_SESSION, &error);
    if (!bus) {
        const int rc = notRunning(dbus_error_is_set(&error) ? error.message : "no session bus");
        dbus_error_free(&error);
        return rc;
    }
    dbus_connection_set_exit_on_disconnect(bus, FALSE);
    DBusMessage* call = dbus_message_new_method_call(AppIdentity::bundleIdentifier, AppIdentity::busObjectPath,
                                                     AppIdentity::bundleIdentifier, AppIdentity::busTriggerMethod);
    int rc = 0;
    if (!call) {
        std::fputs("quillmate-trigger: out of memory\n", stderr);
        rc = 1;
    } else {
        // A request goes to a running Quillmate or nowhere: never start one through bus activation.
        dbus_message_set_auto_start(call, FALSE);
        // The answer comes once the trigger has arrived; waiting for it tells a missing Quillmate apart.
        DBusMessage* reply = dbus_connection_send_with_reply_and_block(bus, call, 5000, &error);
        if (reply) {
            dbus_message_unref(reply);
        } else {
            rc = notRunning(dbus_error_is_set(&error) ? error.message : "no answer");
            dbus_error_free(&error);
        }
        dbus_message_unref(call);
    }
    dbus_connection_close(bus);
    dbus_connection_unref(bus);
    return rc;
}
