// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/form1.h"
#include "app/qtdialogs.h"
#include "app/startup.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <cstring>

namespace {

// --help and --version are answered before the window system is touched, so they work
// without a display. Anything else is left to Qt and then to the file list.
bool answeredWithoutWindow(int argc, char* argv[], int& status) {
    for (int i = 1; i < argc; ++i) {
        const char* argument = argv[i];
        if (std::strcmp(argument, "--") == 0) {
            return false;
        }
        if (std::strcmp(argument, "-h") == 0 || std::strcmp(argument, "--help") == 0) {
            std::fputs(CommandLineHelp().toUtf8().constData(), stdout);
            status = 0;
            return true;
        }
        if (std::strcmp(argument, "-v") == 0 || std::strcmp(argument, "--version") == 0) {
            std::fputs((VersionText() + QLatin1Char('\n')).toUtf8().constData(), stdout);
            status = 0;
            return true;
        }
    }
    return false;
}

// The files and folders among the arguments that Qt left; an unknown option is refused.
bool startFiles(const QStringList& arguments, QStringList& files) {
    bool options = true;
    for (const QString& argument : arguments.mid(1)) {
        if (options && argument == QLatin1String("--")) {
            options = false;
        } else if (options && argument.startsWith(QLatin1Char('-')) && argument.size() > 1) {
            std::fprintf(stderr,
                         "ostrevine: unknown option %s (a file of that name: put -- before it)\n"
                         "Try 'ostrevine --help'.\n",
                         argument.toLocal8Bit().constData());
            return false;
        } else {
            files.append(argument);
        }
    }
    return true;
}

}  // namespace

int main(int argc, char* argv[]) {
    int status = 0;
    if (answeredWithoutWindow(argc, argv, status)) {
        return status;
    }
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Ostrevine"));
    QApplication::setApplicationVersion(QStringLiteral(OSTREVINE_VERSION));
    QApplication::setOrganizationName(QLatin1String(SettingsStore::kApplication));
    // Lets the desktop match the window to its menu entry and icon.
    QGuiApplication::setDesktopFileName(QStringLiteral(OSTREVINE_APP_ID));

    QStringList files;
    if (!startFiles(QApplication::arguments(), files)) {
        return 2;
    }
    QtDialogs dialogs;
    Form1 form(dialogs, SettingsStore());
    form.centerOnScreen();
    form.show();
    if (!files.isEmpty()) {
        // Once the window shows, so that a large folder fills the list in view.
        QTimer::singleShot(0, &form, [&form, files] { form.addStartFiles(files); });
    }
    return QApplication::exec();
}
