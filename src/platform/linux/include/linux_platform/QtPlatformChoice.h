#pragma once

namespace qm {

// Called before the QApplication exists. In a Wayland session that runs Xwayland, our windows are X11
// windows: there the panel can be placed where we put it, kept above and shown without taking the
// keyboard focus, which a Wayland compositor grants a plain client none of (and GNOME's clipboard can
// be used without the focus only from Xwayland). A platform the user chose stays.
void chooseQtPlatform();

} // namespace qm
