// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <QString>

// A progress bar with a writable text and a real-valued percentage, as the run and the
// process wait drive it. The widget and the tests' recorder both implement it.
class ProgressSink {
public:
    virtual ~ProgressSink() = default;
    virtual QString text() const = 0;
    virtual void setText(const QString& text) = 0;
    virtual double value() const = 0;
    virtual void setValue(double percent) = 0;
};
