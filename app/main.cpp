// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/form1.h"
#include "app/qtdialogs.h"

#include <QApplication>

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrevine"));
    QApplication::setOrganizationName(QLatin1String(SettingsStore::kApplication));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTREVINE_APP_ID));

    QtDialogs dialogs;
    Form1 form(dialogs, SettingsStore());
    form.centerOnScreen();
    form.show();
    return QApplication::exec();
}
