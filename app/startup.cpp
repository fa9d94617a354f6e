// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/startup.h"

#include "core/dialogs.h"
#include "core/failure.h"

#include <QDateTime>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QUrl>
#include <QtGlobal>

// Returns the writable desktop location with one '/' appended, without checking that the folder
// exists or already ends in a separator; an empty answer from QStandardPaths becomes a Failure
// rather than a bare "/" path.
QString DesktopFolder() {
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    if (desktop.isEmpty()) {
        throw Failure(FailureNumber::InvalidProcedureCall,
                      QStringLiteral("The desktop folder cannot be determined"));
    }
    return desktop + QLatin1Char('/');
}

// Tries the desktop, pictures and home locations in that order and returns the first one that is
// both named and an existing directory.
QString DefaultOutputFolder() {
    // Many desktops have no Desktop folder: offering one that is not there only makes the
    // first run fail.
    for (const auto location : {QStandardPaths::DesktopLocation, QStandardPaths::PicturesLocation,
                                QStandardPaths::HomeLocation}) {
        const QString folder = QStandardPaths::writableLocation(location);
        if (!folder.isEmpty() && QFileInfo(folder).isDir()) {
            // The separator is added only when missing: "/home/u/Pictures" becomes
            // "/home/u/Pictures/", while "/" stays "/".
            return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
        }
    }
    // Reached only when all three locations are empty or are not directories.
    throw Failure(FailureNumber::InvalidProcedureCall,
                  QStringLiteral("No desktop, pictures or home folder exists"));
}

int DrawPercent() {
    // Seeded from the time of day, as the program always did; no secret depends on it.
    static QRandomGenerator generator(static_cast<quint32>(QDateTime::currentMSecsSinceEpoch()));
    // The upper bound of bounded() is exclusive, so this yields 1 to 100 inclusive, each equally
    // likely.
    return generator.bounded(1, 101);
}

void OpenMakerSiteAtRandom(Dialogs& dialogs, const std::function<int()>& drawPercent,
                           const QString& address) {
    // An empty address short-circuits before drawPercent is called, so no number is drawn. With
    // DrawPercent the site opens on about one call in a hundred.
    if (!address.isEmpty() && drawPercent() == 7) {
        dialogs.openUrl(QUrl(address));
    }
}

// Builds the usage steps, then the viewer paragraph only when an address is given, then the About
// section.
QString HelpText(const QString& viewerAddress) {
    QString text = QStringLiteral(
        "How to use Ostrevine\n\n"
        "1. Put JBIG files (.jbg, .jbig, .jb2, .jb2e) or scanned PDFs in the list: \"Add JBIG "
        "File(s)\", \"Add All JBIG "
        "File(s) In Folder\" (the extensions you type, separated by ; or blanks, in a folder and "
        "all its sub-folders), drag and drop, or \"Load Sample/Example Files\".\n"
        "2. Choose where the JPEG files go: one folder, or the folder of each original file. "
        "Set the JPEG quality.\n"
        "3. Press \"Start Converting\". \"Stop Converting\" or Esc stops the run.\n\n"
        "Each result is named after its file, with \".jpg\". When results already exist, you are "
        "asked once whether to replace them; No keeps them. A tick or a cross in the list shows "
        "what became of each file: point at it for its full path and the reason.\n\n"
        "Delete or a double-click removes the selected file; drag a file up or down to change "
        "the order.");
    if (!viewerAddress.isEmpty()) {
        text += QStringLiteral("\n\nYou can use '") + QLatin1String(kViewerName) +
                QStringLiteral("' software to view JBIG files.\n\n") + viewerAddress;
    }
    text +=
        QStringLiteral("\n\nAbout\n\n") + VersionText() +
        QStringLiteral(
            "\nLicence: GNU Affero General Public License, version 3 or later "
            "(AGPL-3.0-or-later).\nBuilt with Qt %1 (LGPL-3.0), our own JBIG1 and JBIG2 decoders "
            "and libjpeg-turbo (IJG and BSD-3-Clause licences).")
            .arg(QLatin1String(qVersion()));
    return text;
}

QString VersionText() {
    // The version comes from a macro that the build must define; without it this does not compile.
    return QStringLiteral("Ostrevine ") + QLatin1String(OSTREVINE_VERSION) +
           QStringLiteral(", JBIG to JPEG batch converter");
}

QString CommandLineHelp() {
    return QStringLiteral(
        "Usage: ostrevine [OPTION]... [FILE or FOLDER]...\n"
        "Converts JBIG images (.jbg, .jbig, .jb2, .jb2e) and the JBIG2 pages of scanned PDFs to\n"
        "JPEG files in a window.\n\n"
        "Files given are put in the list at start; a folder adds every file of it and of all\n"
        "its sub-folders. Converting starts when you press \"Start Converting\".\n\n"
        "  -h, --help     show this help and exit\n"
        "  -v, --version  show the version and exit\n"
        "  --             end of options: every later argument is a file or folder\n\n"
        "Qt's own options (such as -platform or -style) are accepted too.\n"
        "For converting without a window, see ostrevine-convert --help.\n");
}
