// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class Dialogs;

// Addresses the window program hands to the desktop: build settings, empty unless the build
// names them.
inline constexpr char kMakerSiteAddress[] = OSTREVINE_MAKER_SITE;
inline constexpr char kViewerName[] = OSTREVINE_VIEWER_NAME;
inline constexpr char kViewerAddress[] = OSTREVINE_VIEWER_ADDRESS;

// The user's desktop folder with one separator appended. Throws Failure when the desktop
// cannot be determined.
QString DesktopFolder();

// Where results go on a first start, with one separator appended: the desktop folder when it
// exists, else the pictures folder, else the home folder. Throws Failure when none exists.
QString DefaultOutputFolder();

// Draws a whole number from 1 to 100; on 7 the maker's web site is opened, without waiting.
// drawPercent is the seam for the random source. Without an address nothing is drawn.
void OpenMakerSiteAtRandom(Dialogs& dialogs, const std::function<int()>& drawPercent,
                           const QString& address = QLatin1String(kMakerSiteAddress));

// A random whole number from 1 to 100 with equal chances.
int DrawPercent();

// The Help text: how to use the program, the viewer (when an address is given), and About.
QString HelpText(const QString& viewerAddress = QLatin1String(kViewerAddress));

// What --help and --version print.
QString CommandLineHelp();
QString VersionText();
