// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "convert/conversionrun.h"
#include "convert/progresssink.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// A bar that records every text and value it is given.
class RecordingBar : public ProgressSink {
public:
    QStringList texts;
    QList<double> values;
    // Called after each new text, with the text.
    std::function<void(const QString&)> onText;

    QString text() const override { return m_text; }
    void setText(const QString& text) override {
        m_text = text;
        texts << text;
        if (onText) {
            onText(text);
        }
    }
    double value() const override { return m_value; }
    void setValue(double percent) override {
        m_value = percent;
        values << percent;
    }

private:
    QString m_text;
    double m_value = 0.0;
};

// A conversion run's surroundings without a window: a list, the output options and the
// quality as plain values (changeable during the run), a recording bar, and every outcome
// the run reports.
struct RunFixture : RunSource, RunSink {
    QStringList entries;
    bool toFolder = true;
    bool beside = false;
    QString folder;
    int qualityValue = 85;

    RecordingBar recordingBar;
    QList<bool> pointerBusy;
    QList<EntryResult> done;
    // Called with each outcome as the run reports it.
    std::function<void(const EntryResult&)> onDone;
    // Answers the question about existing outputs; without it nothing is replaced.
    std::function<bool(int existing, int total)> onQuestion;

    int entryCount() const override { return static_cast<int>(entries.size()); }
    QString entryText(int position) const override { return entries.value(position - 1); }
    bool toChosenFolder() const override { return toFolder; }
    bool besideInput() const override { return beside; }
    QString chosenFolder() const override { return folder; }
    int quality() const override { return qualityValue; }

    ProgressSink& bar() override { return recordingBar; }
    void setBusyPointer(bool busy) override { pointerBusy.append(busy); }
    bool replaceExisting(int existing, int total) override {
        return onQuestion ? onQuestion(existing, total) : false;
    }
    void entryDone(const EntryResult& result) override {
        done.append(result);
        if (onDone) {
            onDone(result);
        }
    }
};

// Tools for a run that take the embedded plug-in and, in place of the converter, a shell
// script: `script` is its body after "#!/bin/sh".
Main::ToolLoader ScriptAsConverter(const QByteArray& script);

// The folders that runs made for their tools in base (TEMP or the runtime folder), while
// they run; none once every run has ended.
QStringList RunToolFolders(const QString& base = qEnvironmentVariable("TEMP"));
