// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

#include <functional>

class Dialogs;

// Addresses the window program hands to the desktop.
inline constexpr char kMakerSiteAddress[] = "https://ostrevine.example/";
inline constexpr char kViewerName[] = "Glassmere";
inline constexpr char kViewerAddress[] = "https://glassmere.example/";

// The user's desktop folder with one separator appended. Throws Failure when the desktop
// cannot be determined.
QString DesktopFolder();

// Draws a whole number from 1 to 100; on 7 the maker's web site is opened, without waiting.
// drawPercent is the seam for the random source.
void OpenMakerSiteAtRandom(Dialogs& dialogs, const std::function<int()>& drawPercent);

// A random whole number from 1 to 100 with equal chances.
int DrawPercent();
