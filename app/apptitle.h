// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

// The product name: the window caption and the settings section.
inline constexpr char kProductName[] = "Ostrevine";

// The title for a product name: the last word goes, then more words from the end until at
// most 40 characters remain. A name without a blank has no word to cut and stays whole.
QString ApplicationTitleFor(const QString& productName);

// The program-wide application title: the caption of every message box that names none.
QString ApplicationTitle();
void SetApplicationTitle();
